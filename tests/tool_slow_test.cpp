// tool_slow_test.cpp: the qelt command on the shared corpus: round trips at
// several levels, its output read by every independent gzip decoder, their
// output read by it, and an interrupted run that leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tool_support.h"

using namespace qelt_test;

namespace {

// Each corpus file at one level (the levels rotate over the files), so the
// grid is sampled rather than run whole; man.txt gets all three.
std::vector<std::pair<std::string, int>> sampled_grid() {
    const int levels[] = {1, 6, 9};
    std::vector<std::pair<std::string, int>> grid;
    std::vector<std::string> files = corpus_files();
    for (size_t i = 0; i < files.size(); ++i) grid.push_back({files[i], levels[i % 3]});
    for (int level : levels) grid.push_back({std::string(QELT_CORPUS_DIR) + "/man.txt", level});
    return grid;
}

TEST(tool_corpus, RoundTripsReadByEveryPeer) {
    auto grid = sampled_grid();
    auto peers = peer_decoders();
    for (const auto &[file, level] : grid) {
        SCOPED_TRACE(file + " at -" + std::to_string(level));
        bytes data = read_file(file);
        run_result packed = run_tool({"-c", "-" + std::to_string(level), file});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_LT(packed.out.size(), data.size() + data.size() / 1000 + 64);
        run_result unpacked = run_tool({"-d"}, packed.out);
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_TRUE(unpacked.out == data);
        for (const auto &peer : peers) {
            run_result theirs = run_program(peer, packed.out);
            EXPECT_EQ(theirs.status, 0) << peer[0] << ": " << theirs.err;
            EXPECT_TRUE(theirs.out == data) << peer[0];
        }
    }
}

TEST(tool_corpus, ReadsWhatEveryPeerWrites) {
    auto files = corpus_files();
    auto peers = peer_encoders();
    ASSERT_FALSE(peers.empty());
    // One stream of members from every peer in a row, then each alone.
    bytes all_members, all_data;
    for (size_t i = 0; i < peers.size(); ++i) {
        const std::string &file = files[i % files.size()];
        SCOPED_TRACE(peers[i][0] + " on " + file);
        bytes data = read_file(file);
        run_result theirs = run_program(peers[i], data);
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        run_result ours = run_tool({"-d"}, theirs.out);
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_TRUE(ours.out == data);
        run_result tested = run_tool({"-t"}, theirs.out);
        EXPECT_EQ(tested.status, 0) << tested.err;
        all_members.insert(all_members.end(), theirs.out.begin(), theirs.out.end());
        all_data.insert(all_data.end(), data.begin(), data.end());
    }
    run_result joined = run_tool({"-d"}, all_members);
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_TRUE(joined.out == all_data);
    // -l decodes the whole stream, so its sizes hold over every member.
    run_result listed = run_tool({"-l"}, all_members);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::string row = text(listed.out).substr(text(listed.out).find('\n') + 1);
    unsigned long long compressed = 0, uncompressed = 0;
    ASSERT_EQ(std::sscanf(row.c_str(), "%llu %llu", &compressed, &uncompressed), 2) << row;
    EXPECT_EQ(compressed, all_members.size());
    EXPECT_EQ(uncompressed, all_data.size());
}

// A run stopped by a signal either finished or left the input as it was
// and no output, under its own name or a private one.
TEST(tool_corpus, InterruptedRunLeavesNoPartialOutput) {
    temp_dir dir;
    std::string file = dir.file("big");
    bytes data = corpus_sample("source.tar");
    write_file(file, data);
    for (int sig : {SIGINT, SIGTERM}) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(tool_path.c_str(), tool_path.c_str(), "-9", file.c_str(), (char *)nullptr);
            _exit(127);
        }
        usleep(100000);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{"big"});
            EXPECT_TRUE(read_file(file) == data);
        } else {
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{"big.gz"});
            ASSERT_EQ(run_tool({"-d", file + ".gz"}).status, 0);
        }
    }
}

}  // namespace
