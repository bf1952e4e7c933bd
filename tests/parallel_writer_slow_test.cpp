// parallel_writer_slow_test.cpp: the qelt command compressing the whole shared
// corpus on threads: one file for every -p, read back by every peer and by
// qelt itself, at levels 1, 6 and 9.
#include <gtest/gtest.h>

#include "tool_support.h"

using namespace qelt_test;

namespace {

TEST(parallel_writer_corpus, SameFileForEveryProcessCountReadByEveryPeer) {
    auto files = corpus_files();
    auto peers = peer_decoders();
    // The whole corpus as one input, so that blocks cross from file to file.
    bytes corpus;
    for (const std::string &file : files) {
        bytes data = read_file(file);
        corpus.insert(corpus.end(), data.begin(), data.end());
    }
    temp_dir dir;
    std::string input = dir.file("corpus");
    write_file(input, corpus);
    for (const char *level : {"-1", "-6", "-9"}) {
        SCOPED_TRACE(level);
        run_result one = run_tool({"-c", level, "-p1", input});
        ASSERT_EQ(one.status, 0) << one.err;
        // Every count at the default level; the default count at the others.
        std::vector<std::string> counts = {"-c"};  // -c again: the default count
        if (std::string(level) == "-6") counts = {"-p2", "-p7", "-c"};
        for (const std::string &p : counts) {
            run_result many = run_tool({"-c", level, p, input});
            ASSERT_EQ(many.status, 0) << many.err;
            EXPECT_TRUE(many.out == one.out) << p;
        }
        require_peer("gzip");
        EXPECT_EQ(run_program({"gzip", "-t"}, one.out).status, 0);
        run_result ours = run_tool({"-d"}, one.out);
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_TRUE(ours.out == corpus);
        for (const auto &peer : peers) {
            run_result theirs = run_program(peer, one.out);
            EXPECT_EQ(theirs.status, 0) << peer[0] << ": " << theirs.err;
            EXPECT_TRUE(theirs.out == corpus) << peer[0];
        }
    }
}

}  // namespace
