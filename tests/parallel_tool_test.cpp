// parallel_tool_test.cpp: qelt -d, -t and -l on several threads against the
// same commands on one: the same exit status, messages and bytes, on clean
// files of several members and on damaged files (a table of damage and a
// fixed seed), with nothing left behind.  The tool's test setting cuts the
// files into pieces of 64 KiB, so that the parallel path is taken.
#include <gtest/gtest.h>

#include <algorithm>

#include "tool_support.h"

using namespace qelt_test;

namespace {

// The tool takes the parallel path for files of three pieces of work or
// more; these pieces are small.
const bool small_pieces = (setenv("QELT_TEST_PARALLEL_CHUNK", "65536", 1), true);

// Two members, 1.3 MB in all: text (dynamic blocks), then random bytes
// (stored blocks).
const bytes &two_members() {
    static const bytes file = [] {
        bytes text = corpus_sample("man.txt", 3200000);
        if (text.empty()) text = text_like(3200000, 3);
        bytes binary = random_bytes(400000, 4);
        return concatenated({run_tool({"-6", "-c", "-p", "1"}, text).out,
                             run_tool({"-6", "-c", "-p", "1"}, binary).out});
    }();
    return file;
}

struct tool_run {
    int status;
    std::string err;
    bytes out;
};

void expect_same_runs(const run_result &a, const run_result &b) {
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.err, a.err);
    EXPECT_EQ(b.out.size(), a.out.size());
    EXPECT_TRUE(b.out == a.out);
}

// The command on `path` with -p 1 and -p 4; both runs must agree.
void expect_same_as_one_thread(const std::vector<std::string> &args, const std::string &path,
                               const std::string &what) {
    SCOPED_TRACE(what);
    std::vector<std::string> one = args, four = args;
    one.insert(one.end(), {"-p", "1", path});
    four.insert(four.end(), {"-p", "4", path});
    expect_same_runs(run_tool(one), run_tool(four));
}

// The same with `file` read from a pipe, which the parallel reader cannot
// go back in: it reads the pipe in pieces, holds a few of them and hands the
// single-threaded path the place it stopped at.  How many bytes the
// single-threaded path writes before a block it cannot decode depends, read
// from a pipe, on how the input arrives (where its reads end), on one thread
// as on several; there the runs agree on status and message, and the bytes
// of one start those of the other.
void expect_same_through_a_pipe(const std::vector<std::string> &args, const bytes &file,
                                const std::string &what) {
    SCOPED_TRACE(what + " (through a pipe)");
    std::vector<std::string> one = args, four = args;
    one.insert(one.end(), {"-p", "1"});
    four.insert(four.end(), {"-p", "4"});
    run_result a = run_tool(one, file), b = run_tool(four, file);
    if (a.err.find("invalid compressed data") == std::string::npos) {
        expect_same_runs(a, b);
        return;
    }
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.err, a.err);
    size_t common = std::min(a.out.size(), b.out.size());
    EXPECT_TRUE(
        std::equal(a.out.begin(), a.out.begin() + static_cast<ptrdiff_t>(common), b.out.begin()));
}

TEST(ParallelTool, CleanFilesDecodeAsWithOneThread) {
    temp_dir dir;
    const bytes &gz = two_members();
    ASSERT_GT(gz.size(), size_t{3} << 16);  // three pieces of the parallel reader and more
    std::string path = dir.file("two.gz");
    struct variant {
        const char *what;
        bytes file;
    };
    const variant variants[] = {
        {"two members", gz},
        {"zero padding after", concatenated({gz, bytes(3000, 0)})},
        {"trailing garbage", concatenated({gz, bytes{'j', 'u', 'n', 'k'}})},
        {"trailing 1f", concatenated({gz, bytes{0x1f}})},
        {"an empty member after", concatenated({gz, run_tool({"-c"}, {}).out})},
    };
    for (const variant &v : variants) {
        write_file(path, v.file);
        for (const char *action : {"-dc", "-t", "-l", "-lv"})
            expect_same_as_one_thread({action}, path, std::string(v.what) + ", " + action);
        for (const char *action : {"-dc", "-t"})
            expect_same_through_a_pipe({action}, v.file, std::string(v.what) + ", " + action);
    }
    // Data that is not gzip at all: refused, or copied with -f.
    write_file(path, random_bytes(1500000, 8));
    for (const char *action : {"-dc", "-dcf", "-t"})
        expect_same_as_one_thread({action}, path, std::string("not gzip, ") + action);
    if (have_tool("gzip")) {
        write_file(path, gz);
        run_result ours = run_tool({"-dc", "-p", "4", path});
        run_result peer = run_program({"gzip", "-dc", path});
        EXPECT_EQ(ours.status, peer.status);
        EXPECT_TRUE(ours.out == peer.out);
        // Several inputs in one call: what one parallel read leaves to the
        // next (its buffers, its mapping), with a small input between them
        // that takes the single-threaded path.
        std::string small = dir.file("small.gz");
        write_file(small, run_tool({"-c"}, text_like(5000, 3)).out);
        ours = run_tool({"-dc", "-p", "4", path, path, small, path});
        peer = run_program({"gzip", "-dc", path, path, small, path});
        EXPECT_EQ(ours.status, peer.status);
        EXPECT_TRUE(ours.out == peer.out);
    }
}

TEST(ParallelTool, DamagedFilesFailAsWithOneThread) {
    temp_dir dir;
    const bytes &gz = two_members();
    std::string path = dir.file("damaged.gz");
    std::mt19937 random(1230);
    enum kind { flip, truncate, trail };
    const struct {
        kind k;
        int count;
    } table[] = {{flip, 30}, {truncate, 10}, {trail, 4}};
    for (const auto &row : table) {
        for (int n = 0; n < row.count; ++n) {
            bytes damaged = gz;
            size_t at = random() % gz.size();
            std::string what;
            if (row.k == flip) {
                damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                what = "bit flipped in byte " + std::to_string(at);
            } else if (row.k == truncate) {
                damaged.resize(at);
                what = "cut to " + std::to_string(at);
            } else {
                bytes tail = random_bytes(1 + n * 7, static_cast<uint32_t>(n));
                tail[0] = n % 2 ? 0x1f : tail[0];
                damaged.insert(damaged.end(), tail.begin(), tail.end());
                what = std::to_string(tail.size()) + " bytes appended";
            }
            write_file(path, damaged);
            expect_same_as_one_thread({"-dc"}, path, what + ", -dc");
            expect_same_as_one_thread({"-t"}, path, what + ", -t");
            expect_same_through_a_pipe({"-dc"}, damaged, what + ", -dc");
        }
    }
}

// In place: the output file exists only after a clean decode, and the input
// goes only then.
TEST(ParallelTool, InPlaceDecodingLeavesNothingBehindOnDamage) {
    temp_dir dir;
    bytes damaged = two_members();
    damaged[damaged.size() / 3] ^= 0x10;
    for (bytes file : {two_members(), damaged}) {
        std::string path = dir.file("x.gz");
        write_file(path, file);
        run_result one = run_tool({"-d", "-k", "-p", "1", path});
        bytes one_out = exists(dir.file("x")) ? read_file(dir.file("x")) : bytes{};
        std::vector<std::string> one_entries = entries(dir.path);
        std::filesystem::remove(dir.file("x"));
        run_result four = run_tool({"-d", "-k", "-p", "4", path});
        EXPECT_EQ(four.status, one.status);
        EXPECT_EQ(four.err, one.err);
        EXPECT_EQ(entries(dir.path), one_entries);
        if (exists(dir.file("x"))) {
            EXPECT_TRUE(read_file(dir.file("x")) == one_out);
        }
        std::filesystem::remove(dir.file("x"));
    }
}

}  // namespace
