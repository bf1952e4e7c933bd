// qelt.cpp: the qelt command, a gzip-compatible compressor and decompressor
// built on the QELT104 library: option handling and the walk over operands.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "listing.h"
#include "operands.h"
#include "options.h"
#include "report.h"

using namespace qelt_tool;

namespace {

// Descriptors 0 to 2 closed by the caller are opened on /dev/null before
// anything else is opened, so that no file of ours can take their place
// (a message meant for standard error would land in an output file).  They
// are opened the other way round (standard input for writing, the outputs
// for reading), so that using them fails as using a closed one does.
void occupy_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool writes_standard_output(const options &opts) {
    if (opts.what != action::compress) return false;
    if (opts.to_stdout || opts.file_count == 0) return true;
    for (int i = 0; i < opts.file_count; ++i)
        if (std::strcmp(opts.files[i], "-") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    occupy_standard_descriptors();
    options opts;
    int done = parse_options(argc, argv, opts);
    if (done >= 0) return done;
    set_quiet(opts.quiet);
    set_verbose(opts.verbose > 0);
    if (writes_standard_output(opts) && isatty(STDOUT_FILENO) && !opts.force) {
        report_error(nullptr,
                     "compressed data not written to a terminal. Use -f to force compression.\n"
                     "For help, type: qelt -h");
        return exit_status();
    }
    install_signal_cleanup();
    listing table;
    table.verbose = opts.verbose;
    table.quiet = opts.quiet;
    table.operands = opts.file_count;
    if (opts.file_count == 0) {
        process_standard_streams(opts, table);
    } else {
        for (int i = 0; i < opts.file_count; ++i) {
            if (std::strcmp(opts.files[i], "-") == 0)
                process_standard_streams(opts, table);
            else
                process_file(opts, opts.files[i], table);
        }
    }
    if (opts.what == action::list) list_totals(table);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        report_error("stdout", "%s", std::strerror(errno));
    return exit_status();
}
