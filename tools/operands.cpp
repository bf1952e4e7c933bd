// operands.cpp: per-file work of the qelt tool: checks on the input, a
// private output file renamed into place only when complete, the input's
// permissions and times carried over, the input removed last, and the walk
// over directories with -r.
#define _FILE_OFFSET_BITS 64  // files over 2 GiB on 32-bit builds too

#include "operands.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec.h"
#include "report.h"
#include "stream_io.h"

namespace qelt_tool {

namespace {

// The output being written under its private name, for the signal handler.
char pending_output[PATH_MAX + 16];
volatile sig_atomic_t pending_armed = 0;

// Set once a named file has been compressed with its name stored: standard
// input compressed after it then stores the name "stdin", as the classic
// tool does (its name flag outlives the file), so that the bytes agree.
bool names_stored = false;

// Every signal whose default action ends the process; the handler removes
// the private output first.  SIGXFSZ is ignored instead (see below), and
// SIGKILL cannot be caught.
sigset_t fatal_signals;

void on_fatal_signal(int sig) {
    if (pending_armed) unlink(pending_output);
    pending_armed = 0;
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // delivered once the handler returns
}

// Holds off the fatal signals while the private output comes into being or
// goes into place, so that the handler always knows whether it exists.
struct signals_held {
    sigset_t before;
    signals_held() { sigprocmask(SIG_BLOCK, &fatal_signals, &before); }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before, nullptr); }
};

// Suffixes match in any case, as on systems whose names ignore case.
bool has_suffix(const char *name, const char *suffix) {
    size_t n = std::strlen(name), s = std::strlen(suffix);
    return n > s && strcasecmp(name + n - s, suffix) == 0 && name[n - s - 1] != '/';
}

// The suffix of a compressed file that ends `name`: the one of -S or a
// known one; null when none does.
const char *compressed_suffix(const char *name, const char *suffix) {
    static const char *const known[] = {".gz", "-gz", ".z", "-z", "_z", ".tgz", ".taz"};
    if (has_suffix(name, suffix)) return suffix;
    for (const char *candidate : known)
        if (has_suffix(name, candidate)) return candidate;
    return nullptr;
}

// The name a compressed file decompresses to: its suffix removed (".tgz"
// and ".taz" become ".tar"); false when no known suffix ends it.
bool decompressed_name(const char *name, const char *suffix, char *out, size_t size) {
    const char *found = compressed_suffix(name, suffix);
    if (found == nullptr) return false;
    size_t keep = std::strlen(name) - std::strlen(found);
    bool tar = std::strcmp(found, ".tgz") == 0 || std::strcmp(found, ".taz") == 0;
    if (keep + (tar ? 5 : 1) > size) return false;
    std::memcpy(out, name, keep);
    std::memcpy(out + keep, tar ? ".tar" : "", tar ? 5 : 1);
    return true;
}

bool joined(char *out, size_t size, const char *a, const char *b) {
    int used = std::snprintf(out, size, "%s%s", a, b);
    return used >= 0 && static_cast<size_t>(used) < size;
}

size_t directory_length(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// With -N: the output beside the input under the last path component of
// the stored name; false when the header holds no usable name.  A stored
// path never leads anywhere else: "../x", "/etc/x" and "a/b" give "x", "x"
// and "b"; names that end in "/" are not used, and "." and ".." name
// directories that exist, so they are never replaced.
bool stored_output_name(const char *input, const std::string &stored, char *out, size_t size) {
    size_t slash = stored.find_last_of('/');
    std::string base = slash == std::string::npos ? stored : stored.substr(slash + 1);
    if (base.empty()) return false;
    size_t dir = directory_length(input);
    if (dir + base.size() + 1 > size) return false;
    std::memcpy(out, input, dir);
    std::memcpy(out + dir, base.c_str(), base.size() + 1);
    return true;
}

// An output name whose last component is longer than the file system
// allows is shortened as the classic tool shortens it: "x.tar" becomes
// "x.tgz", or else the last part (between dots) of more than three
// characters (two, one) loses its last character, again and again, before
// the suffix goes on.  False when `output` (`input` and `suffix`) fits.
bool shorten_to_fit(char *output, const char *input, const char *suffix) {
    size_t dir = directory_length(input);
    long limit = pathconf(dir ? std::string(input, dir).c_str() : ".", _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    std::string base = input + dir, end = suffix;
    if (base.size() + end.size() <= static_cast<size_t>(limit)) return false;
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".tar") == 0) {
        base.resize(base.size() - 4);
        end = ".tgz";
    }
    while (base.size() + end.size() > static_cast<size_t>(limit)) {
        // The last character of the last part longer than `shortest`.
        size_t cut = std::string::npos;
        for (size_t shortest = 3; cut == std::string::npos; --shortest) {
            for (size_t start = 0; start <= base.size();) {
                size_t stop = std::min(base.find('.', start), base.size());
                if (stop - start > shortest) cut = stop - 1;
                start = stop + 1;
            }
            if (shortest == 0) break;
        }
        if (cut == std::string::npos) return false;  // nothing left to take
        base.erase(cut, 1);
    }
    std::snprintf(output + dir, PATH_MAX - dir, "%s%s", base.c_str(), end.c_str());
    return true;
}

// A private file in the directory of `target`, opened for writing, with
// permissions for its owner only until the input's are copied.
int create_private_beside(const char *target) {
    size_t dir = directory_length(target);
    if (dir + sizeof ".qelt-XXXXXX" > sizeof pending_output) {
        errno = ENAMETOOLONG;
        return -1;
    }
    signals_held held;
    std::memcpy(pending_output, target, dir);
    std::memcpy(pending_output + dir, ".qelt-XXXXXX", sizeof ".qelt-XXXXXX");
    int fd = mkstemp(pending_output);
    if (fd >= 0) pending_armed = 1;
    return fd;
}

void discard_private() {
    signals_held held;
    if (pending_armed) unlink(pending_output);
    pending_armed = 0;
}

// Permission bits, owner and times of the input, as the classic tools keep
// them.  A file whose owner cannot be kept loses its set-id bits.
void copy_metadata(int fd, const struct stat &from, const timespec &mtime) {
    mode_t mode = from.st_mode & 07777;
    if (fchown(fd, from.st_uid, from.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (fchmod(fd, mode) != 0) { /* the data is complete; the bits are a courtesy */
    }
    struct timespec times[2] = {from.st_atim, mtime};
    futimens(fd, times);
}

// The directory entry of a renamed output reaches the disk too.
int sync_directory_of(const char *name) {
    size_t dir = directory_length(name);
    std::string path = dir ? std::string(name, dir) : std::string(".");
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -1;
    int result = fsync(fd);
    int cause = errno;
    close(fd);
    errno = cause;
    // Some file systems cannot sync a directory; that loses nothing.
    return result == 0 || errno == EINVAL || errno == EBADF ? 0 : -1;
}

// Completes an output written under its private name: the metadata, the
// close (whose failure can be the first sign of a full disk) and the rename
// into place; on any failure the private file goes.
int place_output(const options &opts, int status, int fd, const struct stat &input,
                 const timespec &mtime, const char *output_name, bool replacing) {
    if (status != STATUS_ERROR) {
        copy_metadata(fd, input, mtime);
        if (opts.synchronous && fsync(fd) != 0)
            status = report_error(output_name, "%s", std::strerror(errno));
        if (close(fd) != 0 && status != STATUS_ERROR)
            status = report_error(output_name, "%s", std::strerror(errno));
    } else {
        close(fd);
    }
    if (status != STATUS_ERROR) {
        signals_held held;
        // Without -f an output that appeared meanwhile is not replaced.
        int moved = replacing ? rename(pending_output, output_name)
                              : renameat2(AT_FDCWD, pending_output, AT_FDCWD, output_name,
                                          RENAME_NOREPLACE);
        if (moved != 0 && !replacing && errno == EINVAL)
            moved = rename(pending_output, output_name);
        if (moved != 0)
            status = report_error(output_name, "%s", std::strerror(errno));
        else
            pending_armed = 0;
    }
    if (status == STATUS_ERROR) discard_private();
    if (status != STATUS_ERROR && opts.synchronous && sync_directory_of(output_name) != 0)
        status = report_error(output_name, "%s", std::strerror(errno));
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

// Saved space as a percentage of the data, the member headers and
// trailers left out: "foo:\t 72.9% (11999204 => 3252193 bytes, 212.3 MB/s)
// -- replaced with foo.gz"
void summary(const char *name, const transfer_totals &totals, double seconds, bool compressing,
             const char *tail, const char *output) {
    uint64_t plain = totals.plain_bytes;
    uint64_t packed = compressing ? totals.bytes_out : totals.bytes_in;
    double data = static_cast<double>(packed) - static_cast<double>(totals.framing);
    double ratio =
        plain ? 100.0 * (static_cast<double>(plain) - data) / static_cast<double>(plain) : 0.0;
    double speed = seconds > 0 ? static_cast<double>(plain) / seconds / 1e6 : 0.0;
    std::fprintf(stderr, "%s:\t%5.1f%% (%llu => %llu bytes, %.1f MB/s)%s%s\n", name, ratio,
                 static_cast<unsigned long long>(compressing ? plain : packed),
                 static_cast<unsigned long long>(compressing ? packed : plain), speed, tail,
                 output ? output : "");
}

// Runs the action over an open input and a sink; reports failures itself.
int transfer(const options &opts, input_source &in, output_sink &out, const char *stored_name,
             uint32_t mtime, uint64_t size, transfer_totals &totals,
             const first_header *first = nullptr) {
    progress line;
    progress_start(line, opts.verbose > 0 && isatty(STDERR_FILENO), in.name, size);
    compress_settings settings{opts.level, opts.rsyncable, opts.processes,
                               size_t{opts.block_kib} * 1024};
    // Data that is not gzip passes through only on its way to standard
    // output (zcat -f) or when testing; a file is never replaced by a copy
    // of itself.
    bool pass_through =
        opts.force &&
        (opts.what == action::test || (opts.what == action::decompress && out.fd == STDOUT_FILENO));
    int status = opts.what == action::compress
                     ? compress_stream(in, out, settings, stored_name, mtime, line, totals)
                     : decompress_stream(in, out, pass_through, opts.processes, line,
                                         totals, first);
    progress_finish(line);
    return status;
}

size_t input_buffer_size(const options &opts) {
    return opts.what == action::compress ? COMPRESS_INPUT_SIZE : DECOMPRESS_INPUT_SIZE;
}

// The MTIME of a new member: the input's time, or 0 with -n.  A time the
// field cannot hold (before 1970, 0 itself, after 2106) is stored as 0
// with a warning.
uint32_t stored_mtime(const options &opts, const struct stat &st, const char *name) {
    if (opts.no_time || !S_ISREG(st.st_mode)) return 0;
    if (st.st_mtime <= 0 || static_cast<uint64_t>(st.st_mtime) > UINT32_MAX) {
        report_warning(name, "warning: file timestamp out of range for gzip format");
        return 0;
    }
    return static_cast<uint32_t>(st.st_mtime);
}

int process_path(const options &opts, const char *name, listing &table);

// -r: every entry of a directory, all read before any is worked on (new
// outputs are not walked), in the directory's own order, as the classic
// tool takes them.
int walk_directory(const options &opts, const char *name, listing &table) {
    DIR *dir = opendir(name);
    if (dir == nullptr) return report_error(name, "%s", std::strerror(errno));
    std::vector<std::string> children;
    errno = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        children.push_back(entry->d_name);
    }
    int cause = errno;
    closedir(dir);
    if (cause != 0) report_error(name, "%s", std::strerror(cause));
    std::string prefix = name;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (const std::string &child : children) {
        std::string path = prefix + child;
        if (path.size() >= PATH_MAX) {
            report_error(path.c_str(), "%s", std::strerror(ENAMETOOLONG));
            continue;
        }
        process_path(opts, path.c_str(), table);
    }
    return exit_status();
}

int process_path(const options &opts, const char *name, listing &table) {
    const bool compressing = opts.what == action::compress;
    const bool writes_file = !opts.to_stdout && (compressing || opts.what == action::decompress);
    // Links are followed only where nothing is replaced, or when forced.
    const bool follow_links = !writes_file || opts.force;
    // Files passed over for their suffix are named unless -q or -r (then
    // only with -v), as the classic tool does for operands and walks alike.
    const bool tell_skips = opts.verbose || (!opts.recursive && !opts.quiet);
    // Testing and listing take any file named on the command line, but only
    // compressed names with -r; writing a file needs the suffix.
    const bool needs_suffix =
        writes_file || (opts.recursive && (opts.what == action::test || opts.what == action::list));
    char found_name[PATH_MAX];
    struct stat st;
    int (*inspect)(const char *, struct stat *) = follow_links ? stat : lstat;
    if (inspect(name, &st) != 0) {
        int cause = errno;
        // "qelt -d foo" finds foo.gz (or foo.z, foo-z, foo.Z), as the
        // classic tools do.
        const char *const tried[] = {opts.suffix, ".gz", ".z", "-z", ".Z"};
        bool found = false;
        const bool look = cause == ENOENT && !compressing && !compressed_suffix(name, opts.suffix);
        for (const char *suffix : tried)
            if (!found && look && joined(found_name, sizeof found_name, name, suffix))
                found = inspect(found_name, &st) == 0;
        if (!found) {
            // Named with the suffix that was looked for first.
            if (look && joined(found_name, sizeof found_name, name, opts.suffix)) name = found_name;
            return report_error(name, "%s", std::strerror(cause));
        }
        name = found_name;
    }
    if (S_ISDIR(st.st_mode)) {
        if (opts.recursive) return walk_directory(opts, name, table);
        return report_warning(name, "is a directory -- ignored");
    }
    if (S_ISLNK(st.st_mode)) return report_error(name, "%s", std::strerror(ELOOP));
    if (writes_file && !S_ISREG(st.st_mode))
        return report_warning(name, "is not a regular file -- ignored");

    char output_name[PATH_MAX];
    if (compressing) {
        // Files already compressed are left alone; the classic tools
        // count that as success.
        const char *suffix = compressed_suffix(name, opts.suffix);
        if (suffix && !opts.force && writes_file) {
            if (tell_skips) report_note(name, "already has %s suffix -- unchanged", suffix);
            return STATUS_OK;
        }
        if (writes_file && !joined(output_name, sizeof output_name, name, opts.suffix))
            return report_error(name, "%s", std::strerror(ENAMETOOLONG));
        if (writes_file && shorten_to_fit(output_name, name, opts.suffix))
            report_note(name, "compressed to %s", output_name);
    } else if (needs_suffix &&
               !decompressed_name(name, opts.suffix, output_name, sizeof output_name)) {
        if (!tell_skips) return STATUS_OK;
        return report_warning(name, "unknown suffix -- ignored");
    }
    if (writes_file && st.st_nlink > 1 && !opts.force)
        return report_warning(name, "has %lu other link%s -- unchanged",
                              static_cast<unsigned long>(st.st_nlink - 1),
                              st.st_nlink > 2 ? "s" : "");

    int fd = open(name, O_RDONLY | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return report_error(name, "%s", std::strerror(errno));
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    input_source in;
    if (fstat(fd, &st) != 0 || !source_open(in, fd, name, input_buffer_size(opts))) {
        int cause = errno;
        close(fd);
        source_close(in);
        return report_error(name, "%s", std::strerror(cause));
    }
    auto give_up = [&](int status) {
        source_close(in);
        close(fd);
        return status;
    };

    // -N: the stored name (its last component) and time when decompressing
    // or listing; -M: the time alone.
    first_header first;
    const first_header *read_first = nullptr;
    timespec output_mtime = st.st_mtim;
    bool restores = opts.restore_name || (opts.restore_time && writes_file);
    if (restores && (opts.what == action::decompress || opts.what == action::list)) {
        first.outcome = read_member_header(in, first.header);
        read_first = &first;
        if (first.outcome == header_outcome::member) {
            if (writes_file && opts.restore_name)
                stored_output_name(name, first.header.name, output_name, sizeof output_name);
            if (opts.restore_time && first.header.mtime != 0)
                output_mtime = {static_cast<time_t>(first.header.mtime), 0};
        }
    }

    bool replacing = false;
    output_sink out;
    out.name = writes_file ? output_name : "stdout";
    if (writes_file) {
        if (std::strcmp(output_name, name) == 0)
            return give_up(report_warning(name, "would be replaced by itself -- unchanged"));
        struct stat existing;
        if (lstat(output_name, &existing) == 0) {
            if (!opts.force && !(isatty(STDIN_FILENO) && ask_overwrite(output_name)))
                return give_up(
                    report_warning_always(output_name, "already exists; not overwritten"));
            replacing = true;
        }
        out.fd = create_private_beside(output_name);
        if (out.fd < 0) return give_up(report_error(output_name, "%s", std::strerror(errno)));
    } else if (opts.what == action::compress || opts.what == action::decompress) {
        out.fd = STDOUT_FILENO;
    }

    transfer_totals totals;
    timespec start = clock_now();
    const char *stored_name = opts.no_name ? nullptr : name;
    if (compressing && stored_name) names_stored = true;
    uint32_t mtime = compressing ? stored_mtime(opts, st, name) : 0;
    int status = transfer(opts, in, out, stored_name, mtime, static_cast<uint64_t>(st.st_size),
                          totals, read_first);
    double seconds = seconds_between(start, clock_now());
    give_up(status);

    if (writes_file) {
        status = place_output(opts, status, out.fd, st, output_mtime, output_name, replacing);
        if (status == STATUS_ERROR) return status;
        if (!opts.keep && unlink(name) != 0)
            status = report_error(name, "%s", std::strerror(errno));
    }
    if (status == STATUS_ERROR) return status;

    switch (opts.what) {
        case action::list: {
            char shown[PATH_MAX];
            bool stored = opts.restore_name && first.outcome == header_outcome::member &&
                          stored_output_name(name, first.header.name, shown, sizeof shown);
            if (!stored && !decompressed_name(name, opts.suffix, shown, sizeof shown))
                std::snprintf(shown, sizeof shown, "%s", name);
            list_row(table, totals, st.st_mtime, shown);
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

}  // namespace

void install_signal_cleanup() {
    sigemptyset(&fatal_signals);
    static const int fatal[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    std::vector<int> all(std::begin(fatal), std::end(fatal));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
    for (int sig : all) sigaddset(&fatal_signals, sig);
    for (int sig : all) {
        // A signal ignored when the tool started (nohup, background jobs)
        // stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        action.sa_mask = fatal_signals;
        sigaction(sig, &action, nullptr);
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
    bool regular = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    uint64_t size = regular ? st.st_size : 0;
    input_source in;
    if (!source_open(in, STDIN_FILENO, "stdin", input_buffer_size(opts)))
        return report_error("stdin", "out of memory");
    output_sink out;
    out.name = "stdout";
    bool writes = opts.what == action::compress || opts.what == action::decompress;
    out.fd = writes ? STDOUT_FILENO : -1;
    transfer_totals totals;
    timespec start = clock_now();
    // A regular file on standard input gives its time, as a named one does.
    uint32_t mtime = opts.what == action::compress && regular ? stored_mtime(opts, st, "stdin") : 0;
    const char *stored_name = names_stored && !opts.no_name ? "stdin" : nullptr;
    int status = transfer(opts, in, out, stored_name, mtime, size, totals);
    source_close(in);
    if (status == STATUS_ERROR) return status;
    if (opts.what == action::list) list_row(table, totals, st.st_mtime, "stdout");
    if (opts.verbose && opts.what == action::test) std::fprintf(stderr, "stdin:\t OK\n");
    if (opts.verbose && writes)
        summary("stdin", totals, seconds_between(start, clock_now()), opts.what == action::compress,
                "", nullptr);
    return status;
}

int process_file(const options &opts, const char *name, listing &table) {
    return process_path(opts, name, table);
}

}  // namespace qelt_tool
