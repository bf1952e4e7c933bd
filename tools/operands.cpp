// operands.cpp: per-file work of the qelt tool: checks on the input, a
// private output file renamed into place only when complete, the input's
// permissions and times carried over, and the input removed last.
#define _FILE_OFFSET_BITS 64  // files over 2 GiB on 32-bit builds too

#include "operands.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "report.h"
#include "stream_io.h"

namespace qelt_tool {

namespace {

// The output being written under its private name, for the signal handler.
char pending_output[PATH_MAX + 16];
volatile sig_atomic_t pending_armed = 0;

void on_fatal_signal(int sig) {
    if (pending_armed) unlink(pending_output);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool has_suffix(const char *name, const char *suffix) {
    size_t n = std::strlen(name), s = std::strlen(suffix);
    return n > s && std::strcmp(name + n - s, suffix) == 0 && name[n - s - 1] != '/';
}

// The name a compressed file decompresses to: its suffix removed (".tgz"
// and ".taz" become ".tar"); false when no known suffix ends it.
bool decompressed_name(const char *name, const char *suffix, char *out, size_t size) {
    static const char *const known[] = {".gz", "-gz", ".z", "-z", "_z"};
    size_t n = std::strlen(name);
    const char *found = nullptr;
    if (has_suffix(name, suffix)) found = suffix;
    for (const char *candidate : known)
        if (!found && has_suffix(name, candidate)) found = candidate;
    if (found) {
        size_t keep = n - std::strlen(found);
        if (keep + 1 > size) return false;
        std::memcpy(out, name, keep);
        out[keep] = 0;
        return true;
    }
    static const char *const tar_short[] = {".tgz", ".taz"};
    for (const char *tar : tar_short)
        if (has_suffix(name, tar)) {
            if (n + 1 > size) return false;
            std::memcpy(out, name, n - 4);
            std::memcpy(out + n - 4, ".tar", 5);
            return true;
        }
    return false;
}

bool joined(char *out, size_t size, const char *a, const char *b) {
    int used = std::snprintf(out, size, "%s%s", a, b);
    return used >= 0 && static_cast<size_t>(used) < size;
}

// A private file in the directory of `target`, opened for writing, with
// permissions for its owner only until the input's are copied.
int create_private_beside(const char *target) {
    const char *slash = std::strrchr(target, '/');
    size_t dir = slash ? static_cast<size_t>(slash - target) + 1 : 0;
    if (dir + sizeof ".qelt-XXXXXX" > sizeof pending_output) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(pending_output, target, dir);
    std::memcpy(pending_output + dir, ".qelt-XXXXXX", sizeof ".qelt-XXXXXX");
    int fd = mkstemp(pending_output);
    if (fd >= 0) pending_armed = 1;
    return fd;
}

void discard_private() {
    if (pending_armed) unlink(pending_output);
    pending_armed = 0;
}

// Permission bits, owner and times of the input, as the classic tools keep
// them.  A file whose owner cannot be kept loses its set-id bits.
void copy_metadata(int fd, const struct stat &from) {
    mode_t mode = from.st_mode & 07777;
    if (fchown(fd, from.st_uid, from.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (fchmod(fd, mode) != 0) { /* the data is complete; the bits are a courtesy */
    }
    struct timespec times[2] = {from.st_atim, from.st_mtim};
    futimens(fd, times);
}

// Completes an output written under its private name: the input's
// metadata, the close (whose failure can be the first sign of a full disk)
// and the rename into place; on any failure the private file goes.
int place_output(int status, int fd, const struct stat &input, const char *output_name,
                 bool replacing) {
    if (status != STATUS_ERROR) {
        copy_metadata(fd, input);
        if (close(fd) != 0) status = report_error(output_name, "%s", std::strerror(errno));
    } else {
        close(fd);
    }
    if (status != STATUS_ERROR) {
        // Without -f an output that appeared meanwhile is not replaced.
        int moved = replacing ? rename(pending_output, output_name)
                              : renameat2(AT_FDCWD, pending_output, AT_FDCWD, output_name,
                                          RENAME_NOREPLACE);
        if (moved != 0 && !replacing && errno == EINVAL)
            moved = rename(pending_output, output_name);
        if (moved != 0) status = report_error(output_name, "%s", std::strerror(errno));
    }
    if (status == STATUS_ERROR) discard_private();
    pending_armed = 0;
    return status;
}

bool ask_overwrite(const char *name) {
    char prompt[PATH_MAX + 96];
    int length =
        std::snprintf(prompt, sizeof prompt,
                      "qelt: %s already exists; do you wish to overwrite (y or n)? ", name);
    if (length > 0) {
        ssize_t ignored = write(STDERR_FILENO, prompt, static_cast<size_t>(length));
        (void)ignored;
    }
    char answer = 0, c;
    bool first = true;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        if (first) answer = c;
        first = false;
    }
    return answer == 'y' || answer == 'Y';
}

// "foo:\t 72.9% (11999204 => 3252193 bytes, 212.3 MB/s) -- replaced with foo.gz"
void summary(const char *name, const transfer_totals &totals, double seconds, bool compressing,
             const char *tail, const char *output) {
    uint64_t plain = totals.plain_bytes;
    uint64_t packed = compressing ? totals.bytes_out : totals.bytes_in;
    double ratio = plain ? 100.0 * (static_cast<double>(plain) - static_cast<double>(packed)) /
                               static_cast<double>(plain)
                         : 0.0;
    double speed = seconds > 0 ? static_cast<double>(plain) / seconds / 1e6 : 0.0;
    std::fprintf(stderr, "%s:\t%5.1f%% (%llu => %llu bytes, %.1f MB/s)%s%s\n", name, ratio,
                 static_cast<unsigned long long>(compressing ? plain : packed),
                 static_cast<unsigned long long>(compressing ? packed : plain), speed, tail,
                 output ? output : "");
}

// Runs the action over an open input and a sink; reports failures itself.
int transfer(const options &opts, input_source &in, output_sink &out, const char *stored_name,
             uint32_t mtime, uint64_t size, transfer_totals &totals) {
    progress line;
    progress_start(line, opts.verbose > 0 && isatty(STDERR_FILENO), in.name, size);
    int status = opts.what == action::compress
                     ? compress_stream(in, out, opts.level, stored_name, mtime, line, totals)
                     : decompress_stream(in, out, opts.force && opts.what == action::decompress,
                                         opts.processes, line, totals);
    progress_finish(line);
    return status;
}

size_t input_buffer_size(const options &opts) {
    return opts.what == action::compress ? COMPRESS_INPUT_SIZE : DECOMPRESS_INPUT_SIZE;
}

uint32_t stored_mtime(const options &opts, const struct stat &st) {
    if (opts.no_name || st.st_mtime <= 0 || st.st_mtime > static_cast<time_t>(UINT32_MAX)) return 0;
    return static_cast<uint32_t>(st.st_mtime);
}

}  // namespace

void install_signal_cleanup() {
    static const int fatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : fatal) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        // A signal ignored when the tool started (nohup, background jobs)
        // stays ignored.
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
    // Past a file size limit, a write should fail (and the output be
    // removed) rather than kill the process with a partial file left.
    std::signal(SIGXFSZ, SIG_IGN);
}

int process_standard_streams(const options &opts, listing &table) {
    if (opts.what != action::compress && isatty(STDIN_FILENO) && !opts.force)
        return report_error(nullptr,
                            "compressed data not read from a terminal. "
                            "Use -f to force decompression.");
    struct stat st;
    uint64_t size = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    input_source in;
    if (!source_open(in, STDIN_FILENO, "stdin", input_buffer_size(opts)))
        return report_error("stdin", "out of memory");
    output_sink out;
    out.name = "stdout";
    bool writes = opts.what == action::compress || opts.what == action::decompress;
    out.fd = writes ? STDOUT_FILENO : -1;
    transfer_totals totals;
    timespec start = clock_now();
    int status = transfer(opts, in, out, nullptr, 0, size, totals);
    source_close(in);
    if (status == STATUS_ERROR) return status;
    if (opts.what == action::list) list_row(table, totals, "stdout");
    if (opts.verbose && opts.what == action::test) std::fprintf(stderr, "stdin:\t OK\n");
    if (opts.verbose && writes)
        summary("stdin", totals, seconds_between(start, clock_now()), opts.what == action::compress,
                "", nullptr);
    return status;
}

int process_file(const options &opts, const char *name, listing &table) {
    const bool compressing = opts.what == action::compress;
    const bool writes_file = !opts.to_stdout && (compressing || opts.what == action::decompress);
    // Links are followed only where nothing is replaced, or when forced.
    const bool follow_links = !writes_file || opts.force;
    char found_name[PATH_MAX];
    struct stat st;
    int (*inspect)(const char *, struct stat *) = follow_links ? stat : lstat;
    if (inspect(name, &st) != 0) {
        int cause = errno;
        // "qelt -d foo" finds foo.gz, as the classic tools do.
        if (cause != ENOENT || compressing ||
            !joined(found_name, sizeof found_name, name, opts.suffix) ||
            inspect(found_name, &st) != 0)
            return report_error(name, "%s", std::strerror(cause));
        name = found_name;
    }
    if (S_ISDIR(st.st_mode)) return report_warning(name, "is a directory -- ignored");
    if (S_ISLNK(st.st_mode)) return report_warning(name, "is a symbolic link -- ignored");
    if (writes_file && !S_ISREG(st.st_mode))
        return report_warning(name, "is not a regular file -- ignored");

    char output_name[PATH_MAX];
    if (writes_file) {
        if (compressing) {
            if (has_suffix(name, opts.suffix) && !opts.force)
                return report_warning(name, "already has %s suffix -- unchanged", opts.suffix);
            if (!joined(output_name, sizeof output_name, name, opts.suffix))
                return report_error(name, "%s", std::strerror(ENAMETOOLONG));
        } else if (!decompressed_name(name, opts.suffix, output_name, sizeof output_name)) {
            return report_warning(name, "unknown suffix -- ignored");
        }
        if (st.st_nlink > 1 && !opts.keep && !opts.force)
            return report_warning(name, "has %lu other link%s -- unchanged",
                                  static_cast<unsigned long>(st.st_nlink - 1),
                                  st.st_nlink > 2 ? "s" : "");
    }

    int fd = open(name, O_RDONLY | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return report_error(name, "%s", std::strerror(errno));
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (fstat(fd, &st) != 0) {
        int cause = errno;
        close(fd);
        return report_error(name, "%s", std::strerror(cause));
    }

    bool replacing = false;
    output_sink out;
    out.name = writes_file ? output_name : "stdout";
    if (writes_file) {
        struct stat existing;
        if (lstat(output_name, &existing) == 0) {
            if (!opts.force && !(isatty(STDIN_FILENO) && ask_overwrite(output_name))) {
                close(fd);
                return report_warning(output_name, "already exists; not overwritten");
            }
            replacing = true;
        }
        out.fd = create_private_beside(output_name);
        if (out.fd < 0) {
            int cause = errno;
            close(fd);
            return report_error(output_name, "%s", std::strerror(cause));
        }
    } else if (opts.what == action::compress || opts.what == action::decompress) {
        out.fd = STDOUT_FILENO;
    }

    input_source in;
    if (!source_open(in, fd, name, input_buffer_size(opts))) {
        close(fd);
        if (writes_file) {
            close(out.fd);
            discard_private();
        }
        return report_error(name, "out of memory");
    }
    transfer_totals totals;
    timespec start = clock_now();
    int status = transfer(opts, in, out, opts.no_name ? nullptr : name, stored_mtime(opts, st),
                          static_cast<uint64_t>(st.st_size), totals);
    double seconds = seconds_between(start, clock_now());
    source_close(in);
    close(fd);

    if (writes_file) {
        status = place_output(status, out.fd, st, output_name, replacing);
        if (status == STATUS_ERROR) return status;
        if (!opts.keep && unlink(name) != 0)
            status = report_error(name, "%s", std::strerror(errno));
    }
    if (status == STATUS_ERROR) return status;

    switch (opts.what) {
        case action::list: {
            char shown[PATH_MAX];
            if (!decompressed_name(name, opts.suffix, shown, sizeof shown))
                std::snprintf(shown, sizeof shown, "%s", name);
            list_row(table, totals, shown);
            break;
        }
        case action::test:
            if (opts.verbose) std::fprintf(stderr, "%s:\t OK\n", name);
            break;
        default:
            if (opts.verbose)
                summary(name, totals, seconds, compressing,
                        !writes_file ? ""
                        : opts.keep  ? " -- created "
                                     : " -- replaced with ",
                        writes_file ? output_name : nullptr);
    }
    return status;
}

}  // namespace qelt_tool
