// test_support.h: shared helpers of the test programs: the shared corpus,
// reproducible synthetic data, running the independent peer tools on bytes,
// wrapping raw DEFLATE data in a gzip member for them, and decoding a whole
// stream in one call. A missing corpus file or peer tool is an error (see
// missing_fixture), never an empty input or a check left out.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qelt.h"

namespace qelt_test {

using bytes = std::vector<uint8_t>;

inline bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Thrown when the shared corpus or a peer tool that a check needs is not
// there. The test framework reports it as the test's failure, with this
// text; a benchmark stops with it. The README's commands and CI always
// provide both, so a test never passes on nothing.
struct missing_fixture : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string corpus_advice() {
    return " (the shared corpus belongs in ../shared/corpus beside the clone; "
           "configure with -DQELT_CORPUS_DIR=DIR to read it from elsewhere)";
}

inline std::string corpus_dir() {
    return std::filesystem::path(QELT_CORPUS_DIR).lexically_normal().string();
}

// The files of the shared corpus, sorted by name.
inline std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(QELT_CORPUS_DIR, ec))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    if (files.empty())
        throw missing_fixture("the shared corpus is missing: " + corpus_dir() +
                              (ec ? ": " + ec.message() : std::string(" holds no files")) +
                              corpus_advice());
    std::sort(files.begin(), files.end());
    return files;
}

// The first `limit` bytes of a corpus file by its base name ("man.txt" ...).
inline bytes corpus_sample(const std::string &name, size_t limit = SIZE_MAX) {
    std::string path = std::string(QELT_CORPUS_DIR) + "/" + name;
    if (!std::filesystem::is_regular_file(path))
        throw missing_fixture("the shared corpus file " + corpus_dir() + "/" + name +
                              " is missing" + corpus_advice());
    bytes data = read_file(path);
    if (data.size() > limit) data.resize(limit);
    return data;
}

// Reproducible synthetic inputs.
inline bytes random_bytes(size_t n, uint32_t seed = 1) {
    std::mt19937 gen(seed);
    bytes out(n);
    for (auto &b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// Text-like data over a small alphabet with repeats: compresses well.
inline bytes text_like(size_t n, uint32_t seed = 1) {
    static const char *words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                  "dog ", "and ", "runs ", "away\n", "compression ", "stream ",
                                  "window ", "match ", "block "};
    std::mt19937 gen(seed);
    bytes out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const char *w = words[gen() % 16];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

inline bytes run_of(size_t n, uint8_t value) { return bytes(n, value); }

// A unique temporary directory, removed with the object.
struct temp_dir {
    std::string path;
    temp_dir() {
        char name[] = "/tmp/qelt-test-XXXXXX";
        path = mkdtemp(name) ? name : "/tmp";
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// The independent tools the tests compare against, with the Debian package
// of each; null for any other program.
inline const char *peer_package(const std::string &name) {
    static const std::pair<const char *, const char *> peers[] = {
        {"gzip", "gzip"},  {"busybox", "busybox"}, {"libdeflate-gzip", "libdeflate-tools"},
        {"igzip", "isal"}, {"7zz", "7zip"},
    };
    for (const auto &[tool, package] : peers)
        if (name == tool) return package;
    return nullptr;
}

// Whether a program is on PATH. The peers are not optional: asking after a
// missing one throws missing_fixture, so that no check against a peer is
// skipped or left out on a machine that lacks it.
inline bool have_tool(const std::string &name) {
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return true;
    if (const char *package = peer_package(name))
        throw missing_fixture("the peer tool " + name + " is not on PATH (Debian package " +
                              package + "; bash scripts/setup.sh installs every peer)");
    return false;
}

// A peer tool a check needs: present, or missing_fixture (see have_tool).
inline void require_peer(const std::string &name) {
    if (!have_tool(name)) throw missing_fixture(name + " is not on PATH");
}

// Each command line's tool, required as above.
inline std::vector<std::vector<std::string>> required_peers(
    std::vector<std::vector<std::string>> commands) {
    for (const auto &command : commands) require_peer(command[0]);
    return commands;
}

struct run_result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    bytes out;
    std::string err;
};

// Runs argv[0] (looked up on PATH) with `input` on standard input and returns
// its exit status, standard output and standard error.
inline run_result run_program(const std::vector<std::string> &argv, const bytes &input = {}) {
    run_result result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        dprintf(2, "%s: cannot run: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(in_pipe[1]);
    });
    std::thread err_reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) result.err.append(buf, static_cast<size_t>(n));
    });
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) result.out.insert(result.out.end(), buf, buf + n);
    writer.join();
    err_reader.join();
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Wraps raw DEFLATE data in a gzip member whose trailer describes `original`.
inline bytes gzip_member(const bytes &raw, const bytes &original) {
    static const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    bytes out(raw.size() + 18);
    std::memcpy(out.data(), header, sizeof header);
    if (!raw.empty()) std::memcpy(out.data() + 10, raw.data(), raw.size());
    uint32_t crc = crc32(0, original.data(), static_cast<uint32_t>(original.size()));
    uint32_t size = static_cast<uint32_t>(original.size());
    uint8_t *trailer = out.data() + 10 + raw.size();
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<uint8_t>(crc >> (8 * i));
        trailer[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    return out;
}

// The offset of the compressed data of the gzip member whose header is at
// `at` (optional fields skipped), or SIZE_MAX when the header is not
// understood or the data would be empty.
inline size_t member_data_offset(const bytes &gz, size_t at) {
    if (at > gz.size() || gz.size() - at < 10 || gz[at] != 0x1f || gz[at + 1] != 0x8b ||
        gz[at + 2] != 8)
        return SIZE_MAX;
    size_t pos = at + 10;
    uint8_t flags = gz[at + 3];
    if (flags & 4) {
        if (gz.size() - pos < 2) return SIZE_MAX;
        pos += 2 + (gz[pos] | (gz[pos + 1] << 8));
    }
    for (uint8_t bit : {8, 16})
        if (flags & bit) {
            while (pos < gz.size() && gz[pos] != 0) ++pos;
            ++pos;
        }
    if (flags & 2) pos += 2;
    return pos < gz.size() ? pos : SIZE_MAX;
}

// The raw DEFLATE data of a single-member gzip file (header fields skipped,
// trailer dropped); empty when the header is not understood.
inline bytes gzip_body(const bytes &gz) {
    size_t pos = member_data_offset(gz, 0);
    if (gz.size() < 18 || pos == SIZE_MAX || pos + 8 > gz.size()) return {};
    return bytes(gz.begin() + static_cast<std::ptrdiff_t>(pos), gz.end() - 8);
}

// The parts one after the other.
inline bytes concatenated(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The independent gzip decoders, each as a command line that reads a gzip
// member on standard input and writes the data to standard output.
inline std::vector<std::vector<std::string>> peer_decoders() {
    return required_peers({
        {"gzip", "-dc"},
        {"busybox", "gzip", "-dc"},
        {"libdeflate-gzip", "-dc"},
        {"igzip", "-dc"},
        {"7zz", "e", "-si", "-so", "-tgzip", "-bso0", "-bsp0"},
    });
}

// One inflate call over the whole of `compressed` into `room` bytes, with
// `dictionary` set and the call repeated when the stream asks for one.
struct whole_inflate {
    int init = RESULT_OK;        // inflateInit2's result
    int dictionary = RESULT_OK;  // inflateSetDictionary's, when it was called
    int result = RESULT_OK;      // the last inflate result
    int end = RESULT_OK;         // inflateEnd's
    uint32_t input_total = 0;
    bytes output;  // the bytes delivered
};

inline whole_inflate inflate_whole(const bytes &compressed, int window_bits, size_t room,
                                   int flush = FLUSH_NONE, const bytes *dictionary = nullptr) {
    whole_inflate w;
    codec_stream s{};
    w.init = inflateInit2(&s, window_bits);
    if (w.init != RESULT_OK) return w;
    w.output.resize(room);
    s.input_next = compressed.data();
    s.input_available = static_cast<uint32_t>(compressed.size());
    s.output_next = w.output.data();
    s.output_available = static_cast<uint32_t>(room);
    w.result = inflate(&s, flush);
    if (w.result == RESULT_NEED_DICTIONARY && dictionary != nullptr) {
        w.dictionary = inflateSetDictionary(&s, dictionary->data(),
                                            static_cast<uint32_t>(dictionary->size()));
        w.result = inflate(&s, flush);
    }
    w.output.resize(s.output_total);
    w.input_total = s.input_total;
    w.end = inflateEnd(&s);
    return w;
}

}  // namespace qelt_test
