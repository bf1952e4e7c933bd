// parallel_encode.h: the compression of one input into one gzip member on
// several threads, through the library's parallel gzip writer.
#pragma once

#include <cstdint>

#include "codec.h"

namespace qelt_tool {

// Reads all of `in` straight into the writer's blocks while they are
// compressed and `out` is written on threads of their own; `stored_name`
// goes into FNAME unless null.  Returns a status and reports any failure,
// from whichever thread, itself; the writer's threads are gone on return.
int compress_parallel(input_source &in, output_sink &out, const compress_settings &settings,
                      const char *stored_name, uint32_t mtime, progress &line,
                      transfer_totals &totals);

}  // namespace qelt_tool
