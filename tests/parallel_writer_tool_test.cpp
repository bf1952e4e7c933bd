// parallel_writer_tool_test.cpp: the qelt command compressing on several threads:
// the same file for every -p and the C++ writer's bytes, the -p and -b
// options, and failures on any thread (a read error, a full disk, a signal)
// ending the run with the message and status and nothing left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>

#include "qelt.hpp"
#include "tool_support.h"

using namespace qelt_test;

namespace {

constexpr size_t BLOCK = 32 * 1024;

bytes mixed(size_t n, uint32_t seed) {
    bytes out = text_like(n / 2, seed);
    bytes noise = random_bytes(n - out.size(), seed + 1);
    out.insert(out.end(), noise.begin(), noise.end());
    return out;
}

bytes cpp_writer(const bytes &data, const qelt::ParallelCompressOptions &options) {
    std::vector<std::byte> gz = qelt::parallel_compress(std::as_bytes(std::span(data)), options);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(gz.data());
    return bytes(p, p + gz.size());
}

struct parallel_writer_tool : ::testing::Test {
    temp_dir dir;
    std::string make(const std::string &name, const bytes &data) const {
        write_file(dir.file(name), data);
        return dir.file(name);
    }
};

// The preloaded library that spoils the tool's reads, with its settings.
std::vector<std::string> with_read_fault(const std::string &fault, size_t after) {
    return {"env",
            "LD_PRELOAD=" QELT_READ_FAULT,
            "ASAN_OPTIONS=verify_asan_link_order=0",
            "QELT_FAULT=" + fault,
            "QELT_FAULT_AFTER=" + std::to_string(after),
            tool_path};
}

TEST_F(parallel_writer_tool, SameFileForEveryProcessCountAndTheCppWriter) {
    require_peer("gzip");
    const size_t sizes[] = {0, 1, BLOCK, BLOCK + 1, 12 * BLOCK + 3};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const bytes data = mixed(size, 2);
        const bytes expected = cpp_writer(data, {.block_size = BLOCK});
        for (const char *p : {"-p1", "-p2", "-p7", static_cast<const char *>(nullptr)}) {
            std::vector<std::string> args = {"-c", "-n", "-b", "32"};
            if (p) args.push_back(p);
            run_result r = run_tool(args, data);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == expected) << (p ? p : "default");
        }
        EXPECT_TRUE(run_program({"gzip", "-dc"}, expected).out == data);
    }
    // The other levels, whose headers differ in XFL too.
    const bytes many = mixed(9 * BLOCK, 8);
    for (int level : {1, 9}) {
        run_result r = run_tool({"-c", "-n", "-b32", "-p3", "-" + std::to_string(level)}, many);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == cpp_writer(many, {.level = qelt::Level{level}, .block_size = BLOCK}))
            << level;
    }
    // The default block size, and a file replaced by its compressed form.
    const bytes data = mixed(5 * qelt::parallel_default_block_size, 6);
    std::string file = make("f", data);
    run_result r = run_tool({"-n", "-p", "3", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(file + ".gz") == cpp_writer(data, {}));
    EXPECT_EQ(run_tool({"-d", file + ".gz"}).status, 0);
    EXPECT_TRUE(read_file(file) == data);
}

TEST(parallel_writer_options, ProcessesAndBlockSizeForms) {
    struct form {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const form forms[] = {
        {{"-p4"}, 0, ""},
        {{"-p", "4"}, 0, ""},
        {{"--processes=4"}, 0, ""},
        {{"--processes", "4", "-b32"}, 0, ""},
        {{"-9p2", "--blocksize=64"}, 0, ""},
        {{"-b", "32", "-p", "1024"}, 0, ""},
        {{"-p0"}, 1, "qelt: invalid number of processes '0' (1 to 1024)\n"},
        {{"-p", "x"}, 1, "qelt: invalid number of processes 'x' (1 to 1024)\n"},
        {{"--processes=-3"}, 1, "qelt: invalid number of processes '-3' (1 to 1024)\n"},
        {{"-b", "31"}, 1, "qelt: invalid block size '31' (32 to 1048576)\n"},
        {{"-p"}, 1, "qelt: option requires an argument -- 'p'\n"},
        {{"--blocksize"}, 1, "qelt: option '--blocksize' requires an argument\n"},
    };
    const bytes data = text_like(100000, 3);
    for (const form &f : forms) {
        SCOPED_TRACE(f.args[0]);
        std::vector<std::string> args = {"-c"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        run_result r = run_tool(args, data);
        EXPECT_EQ(r.status, f.status);
        if (f.status == 0) {
            EXPECT_TRUE(run_tool({"-d"}, r.out).out == data);
        } else {
            EXPECT_EQ(r.err, f.err + "Try 'qelt --help' for more information.\n");
        }
    }
}

// The threads read a regular file at any position themselves; from a
// descriptor shared with other commands, from where those left it to its
// end, where they find it afterwards, as if it had been read through.
TEST_F(parallel_writer_tool, RegularFileReadFromWhereItsDescriptorStands) {
    const bytes data = mixed(9 * BLOCK + 11, 12);
    std::string file = make("f", data);
    std::string out = dir.file("out.gz");
    run_result r = run_shell("{ dd bs=1000 count=1 of=/dev/null 2>/dev/null; " +
                             shell_word(tool_path) + " -c -n -b32 -p4 > " + shell_word(out) +
                             "; cat; } < " + shell_word(file));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    const bytes rest(data.begin() + 1000, data.end());
    EXPECT_TRUE(read_file(out) == run_tool({"-c", "-n", "-b32", "-p1"}, rest).out);
}

TEST_F(parallel_writer_tool, ReadErrorPartWayLeavesNoOutput) {
    const bytes data = mixed(20 * BLOCK, 4);
    std::string file = make("f", data);
    std::vector<std::string> argv = with_read_fault("error", 7 * BLOCK + 100);
    for (const char *arg : {"-p4", "-b32", file.c_str()}) argv.push_back(arg);
    run_result r = run_program(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qelt: " + file + ": Input/output error\n");
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"f"});
    EXPECT_TRUE(read_file(file) == data);
}

TEST_F(parallel_writer_tool, FullDiskLeavesNoOutput) {
    const bytes data = random_bytes(40 * BLOCK, 5);
    std::string file = make("f", data);
    run_result full =
        run_shell(shell_word(tool_path) + " -c -p4 -b32 " + shell_word(file) + " > /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "qelt: stdout: No space left on device\n");

    // A file system with room for the input but not for its compressed copy.
    std::string small = dir.file("small");
    std::filesystem::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2M") != 0)
        GTEST_SKIP() << "mounting a small tmpfs was refused: " << std::strerror(errno);
    std::string inside = small + "/f";
    write_file(inside, data);
    run_result r = run_tool({"-p4", "-b32", inside});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qelt: " + inside + ".gz: No space left on device\n");
    EXPECT_EQ(entries(small), std::vector<std::string>{"f"});
    EXPECT_TRUE(read_file(inside) == data);
    umount(small.c_str());
}

// The input stalls with blocks on every thread; the signal ends the process
// with the input kept and the private output removed.
TEST_F(parallel_writer_tool, SignalDuringARunLeavesNoOutput) {
    const bytes data = mixed(30 * BLOCK, 7);
    std::string file = make("f", data);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::vector<std::string> argv = with_read_fault("stall", 12 * BLOCK);
        for (const char *arg : {"-p4", "-b32", file.c_str()}) argv.push_back(arg);
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> args;
            for (auto &a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        // Wait until compressed blocks reach the private output.
        bool written = false;
        for (int i = 0; i < 500 && !written; ++i) {
            for (const std::string &name : entries(dir.path))
                if (name != "f" && stat_of(dir.file(name)).st_size > 0) written = true;
            if (!written) usleep(10000);
        }
        EXPECT_TRUE(written);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"f"});
        EXPECT_TRUE(read_file(file) == data);
    }
}

}  // namespace
