// tool_support.h: helpers of the tests that run the built qelt command: its
// path, running it (directly or through a shell), file metadata, and the
// peer tools as gzip encoders.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "test_support.h"

namespace qelt_test {

inline const std::string tool_path = QELT_TOOL;

// A tool that stops reading early (a refusal) must not kill the test
// program that is still feeding it.
inline const bool sigpipe_ignored = (std::signal(SIGPIPE, SIG_IGN), true);

inline run_result run_tool(const std::vector<std::string> &args, const bytes &input = {}) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(tool_path);
    for (const std::string &arg : args) argv.push_back(arg);
    return run_program(argv, input);
}

inline run_result run_shell(const std::string &command, const bytes &input = {}) {
    return run_program({"sh", "-c", command}, input);
}

// Single quotes for a shell word.
inline std::string shell_word(const std::string &word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline struct stat stat_of(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// Names in a directory, so that tests can say that nothing was left behind.
inline std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string text(const bytes &data) { return std::string(data.begin(), data.end()); }

// The independent gzip encoders, each reading data on standard input and
// writing one gzip file on standard output.
inline std::vector<std::vector<std::string>> peer_encoders() {
    return required_peers({
        {"gzip", "-c", "-6"},
        {"busybox", "gzip", "-c"},
        {"libdeflate-gzip", "-c", "-9"},
        {"igzip", "-c", "-3"},
        {"7zz", "a", "-tgzip", "-si", "-so", "-an", "-bso0", "-bsp0"},
    });
}

}  // namespace qelt_test
