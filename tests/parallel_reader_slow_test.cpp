// parallel_reader_slow_test.cpp: every file of the shared corpus, written by
// the peers and by our own writers, read in parallel and held against
// single-threaded decoding; and the tool on the whole corpus against gzip.
#include <gtest/gtest.h>

#include "parallel_reader_support.h"
#include "tool_support.h"

using namespace qelt_test;

namespace {

TEST(ParallelReaderCorpus, EveryFileFromEveryWriterMatchesSingleThreaded) {
    std::vector<std::string> files = corpus_files();
    if (files.empty()) GTEST_FAIL() << "the shared corpus is missing: " << QELT_CORPUS_DIR;
    const std::vector<std::vector<std::string>> writers = {
        {"gzip", "-6", "-c"},
        {"gzip", "-9", "-c"},
        {"libdeflate-gzip", "-12", "-c"},
        {"igzip", "-3", "-c"},
        {"busybox", "gzip", "-c"},
        {"7zz", "a", "-tgzip", "-si", "-so", "-an"},
        {QELT_TOOL, "-c", "-p", "1"},
        {QELT_TOOL, "-c", "-p", "4"},
    };
    std::string missing;
    for (const auto &writer : writers) {
        if (writer[0] != QELT_TOOL && !have_tool(writer[0])) {
            missing += " " + writer[0];
            continue;
        }
        for (const std::string &file : files) {
            run_result gz = run_program(writer, read_file(file));
            ASSERT_EQ(gz.status, 0) << writer[0] << " " << file;
            parallel_outcome p = expect_prefix_of_serial(gz.out, 8, 262144,
                                                         writer[0] + " " + writer[1] + " " + file);
            EXPECT_TRUE(p.result.finished) << writer[0] << " " << file;
        }
    }
    if (!missing.empty()) GTEST_SKIP() << "writers not installed:" << missing;
}

// The whole corpus in one gzip file, decoded by the tool on every core: the
// bytes gzip gives.
TEST(ParallelReaderCorpus, ToolDecodesTheWholeCorpusAsGzipDoes) {
    std::vector<std::string> files = corpus_files();
    if (files.empty()) GTEST_FAIL() << "the shared corpus is missing: " << QELT_CORPUS_DIR;
    if (!have_tool("gzip")) GTEST_SKIP() << "gzip is not installed";
    bytes all;
    for (const std::string &file : files) {
        bytes b = read_file(file);
        all.insert(all.end(), b.begin(), b.end());
    }
    temp_dir dir;
    std::string path = dir.file("corpus.gz");
    write_file(path, run_program({"gzip", "-6", "-c"}, all).out);
    run_result ours = run_tool({"-dc", path});
    run_result peer = run_program({"gzip", "-dc", path});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.status, peer.status);
    EXPECT_TRUE(ours.out == peer.out);
    EXPECT_TRUE(ours.out == all);
}

}  // namespace
