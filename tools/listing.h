// listing.h: the table that -l prints, one row per gzip file and a total.
#pragma once

#include <cstdint>

#include "codec.h"

namespace qelt_tool {

struct listing {
    int verbose = 0;
    unsigned rows = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
};

void list_row(listing &table, const transfer_totals &totals, const char *uncompressed_name);
// The totals line, printed when more than one file was listed.
void list_totals(listing &table);

}  // namespace qelt_tool
