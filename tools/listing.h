// listing.h: the table that -l prints, one row per gzip file and a total.
#pragma once

#include <cstdint>
#include <ctime>

#include "codec.h"

namespace qelt_tool {

struct listing {
    int verbose = 0;
    bool quiet = false;  // rows only: no heading, no totals
    int operands = 0;    // operands of the command line
    unsigned rows = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t framing = 0;
};

// One row; the date shown with -v is `file_time`, the compressed file's
// own, as the classic tool shows it.
void list_row(listing &table, const transfer_totals &totals, time_t file_time,
              const char *uncompressed_name);
// The totals line, printed when the command line named more than one
// operand and a row was printed, as the classic tool does (a walk with -r
// is one operand).
void list_totals(listing &table);

}  // namespace qelt_tool
