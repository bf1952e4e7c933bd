// parallel_reader_test.cpp: the parallel gzip reader against single-threaded
// decoding: files of the peers and of our own writers, inputs built to be
// hard for a reader that guesses where blocks start, and damaged files.
// Small chunk sizes make many chunks out of small inputs.
#include <gtest/gtest.h>

#include "parallel_reader_support.h"

using namespace qelt_test;

namespace {

bytes gzip_with(const std::vector<std::string> &command, const bytes &data) {
    run_result r = run_program(command, data);
    EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
    return r.out;
}

bytes concatenated(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Mixed data: text, a binary stretch and a long run, so that one file has
// dynamic, stored and fixed-looking stretches.
bytes mixed_sample() {
    bytes text = corpus_sample("man.txt", 600000);
    if (text.empty()) text = text_like(600000);
    return concatenated({text, random_bytes(70000, 3), run_of(50000, 'a'), text_like(200000, 5)});
}

TEST(ParallelReader, MatchesSingleThreadedOnGzipFiles) {
    if (!have_tool("gzip")) GTEST_SKIP() << "gzip is not installed";
    bytes data = mixed_sample();
    for (const char *level : {"-1", "-6", "-9"}) {
        bytes gz = gzip_with({"gzip", level, "-c"}, data);
        for (size_t chunk : {size_t{4096}, size_t{65536}, size_t{1} << 20}) {
            expect_prefix_of_serial(gz, 4, chunk, std::string("gzip ") + level);
            parallel_outcome p = read_parallel(gz, 4, chunk);
            EXPECT_TRUE(p.result.finished);
        }
    }
}

}  // namespace
