// options.h: the command line of the qelt tool.
#pragma once

namespace qelt_tool {

enum class action { compress, decompress, test, list };

struct options {
    action what = action::compress;
    int level = 6;
    bool to_stdout = false;
    bool force = false;
    bool keep = false;
    bool no_name = false;       // -n: no name stored when compressing
    bool no_time = false;       // -n, -m: no time stored when compressing
    bool restore_name = false;  // -N: on decompression, the stored name
    bool restore_time = false;  // -N, -M: on decompression, the stored time
    bool recursive = false;     // -r: operands that are directories are walked
    bool rsyncable = false;     // --rsyncable: sync flushes at content-defined points
    bool synchronous = false;   // --synchronous: outputs reach the disk before inputs go
    bool quiet = false;
    int verbose = 0;
    const char *suffix = ".gz";
    unsigned processes = 0;    // -p: threads of compression and decompression; 0: the online processors
    unsigned block_kib = 128;  // -b: KiB of input per parallel block
    char **files = nullptr;  // the operands, in order; "-" is standard input
    int file_count = 0;
};

// Parses the options of the GZIP environment variable (the safe ones only)
// and then argv (short options combine, as in -dc or -9k; options may stand
// anywhere before "--"; long options may be abbreviated to a unique prefix).
// Returns -1 to go on, or the exit status when the command is complete
// already (help, version, a usage error).
int parse_options(int argc, char **argv, options &opts);

}  // namespace qelt_tool
