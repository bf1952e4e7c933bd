// operands.h: what the tool does with one operand: a named file, replaced
// by (or copied to) its compressed or decompressed form, or the standard
// streams.
#pragma once

#include "listing.h"
#include "options.h"

namespace qelt_tool {

// Removes a half-written output when the process is interrupted.
void install_signal_cleanup();

int process_standard_streams(const options &opts, listing &table);
int process_file(const options &opts, const char *name, listing &table);

}  // namespace qelt_tool
