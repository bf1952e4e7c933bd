// gzio_bench.cpp: gzip files against the same engine work in memory: gzwrite
// of the shared corpus beside one raw deflate call over each whole file, and
// gzread of those files beside one raw inflate call over each whole member.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qelt_test::bytes;

// The name is the last path component only, since gz_path builds a file name in the scratch
// directory from it.
struct corpus_file {
    std::string name;
    bytes data;
};

const std::vector<corpus_file> &corpus() {
    // Read once and kept for the whole run; the benchmarks, the buffer size and the byte count all
    // rely on this list staying the same.
    static const std::vector<corpus_file> files = [] {
        std::vector<corpus_file> all;
        for (const std::string &path : qelt_test::corpus_files())
            all.push_back({path.substr(path.find_last_of('/') + 1), qelt_test::read_file(path)});
        return all;
    }();
    return files;
}

size_t corpus_size() {
    size_t total = 0;
    for (const auto &file : corpus()) total += file.data.size();
    return total;
}

const qelt_test::temp_dir &scratch() {
    // As a static, the directory outlasts each benchmark, so files from write_gz can be read back
    // later by gz_path.
    static const qelt_test::temp_dir dir;
    return dir;
}

std::string mode_for(int level) { return "wb" + std::to_string(level); }

// One raw deflate call over a whole buffer; returns the compressed size.
size_t deflate_in_memory(const bytes &input, bytes &output, int level) {
    codec_stream stream{};
    // Negative window bits select a raw stream: no header, trailer or Adler-32, which leaves the
    // deflate work alone to be timed.
    if (deflateInit2(&stream, level, METHOD_DEFLATE, -15, 8, STRATEGY_DEFAULT) != RESULT_OK)
        return 0;
    stream.input_next = input.data();
    stream.input_available = static_cast<uint32_t>(input.size());
    stream.output_next = output.data();
    stream.output_available = static_cast<uint32_t>(output.size());
    int result = deflate(&stream, FLUSH_FINISH);
    deflateEnd(&stream);
    // The stream end is reached in this one call only if the output had room for everything;
    // otherwise the result is 0. The total is still readable here because deflateEnd releases the
    // internal state, not the caller's record.
    return result == RESULT_STREAM_END ? stream.output_total : 0;
}

// One raw inflate call over a whole member body; returns the decoded size.
size_t inflate_in_memory(const uint8_t *input, size_t length, bytes &output) {
    codec_stream stream{};
    if (inflateInit2(&stream, -15) != RESULT_OK) return 0;
    stream.input_next = input;
    stream.input_available = static_cast<uint32_t>(length);
    stream.output_next = output.data();
    stream.output_available = static_cast<uint32_t>(output.size());
    // One call is enough when the output holds the whole file; a result other than the stream end
    // gives 0.
    int result = inflate(&stream, FLUSH_NONE);
    inflateEnd(&stream);
    return result == RESULT_STREAM_END ? stream.output_total : 0;
}

bytes &output_space() {
    static bytes space;
    size_t largest = 0;
    for (const auto &file : corpus()) largest = std::max(largest, file.data.size());
    // Sized for the largest file plus room for data that grows: 800000 bytes give 800000 + 100000
    // + 4096 = 904096. The corpus doesn't change, so later calls resize to the same length and
    // leave the buffer where it is.
    space.resize(largest + largest / 8 + 4096);
    return space;
}

std::string gz_path(const corpus_file &file, int level) {
    // The level is part of the name (man.txt.6.gz), so runs at different levels don't overwrite
    // each other's files.
    return scratch().file(file.name + "." + std::to_string(level) + ".gz");
}

bool write_gz(const corpus_file &file, int level) {
    gzip_file *handle = gzopen(gz_path(file, level).c_str(), mode_for(level).c_str());
    if (handle == nullptr) return false;
    int taken = gzwrite(handle, file.data.data(), static_cast<uint32_t>(file.data.size()));
    // gzclose stands first in the condition so that the handle is closed even after a short write;
    // its result counts too, as closing writes out what is still buffered.
    return gzclose(handle) == RESULT_OK && taken == static_cast<int>(file.data.size());
}

void report(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_size()));
}

void BM_DeflateInMemory(benchmark::State &state) {
    int level = static_cast<int>(state.range(0));
    // This call also loads the corpus, which keeps the file reads out of the timed loop.
    bytes &output = output_space();
    for (auto _ : state)
        for (const auto &file : corpus())
            benchmark::DoNotOptimize(deflate_in_memory(file.data, output, level));
    report(state);
}

void BM_GzWrite(benchmark::State &state) {
    int level = static_cast<int>(state.range(0));
    // Opening, writing and closing are all timed, and "wb" starts each file afresh on every pass.
    for (auto _ : state)
        for (const auto &file : corpus())
            if (!write_gz(file, level)) state.SkipWithError("gzwrite failed");
    report(state);
}

void BM_InflateInMemory(benchmark::State &state) {
    int level = static_cast<int>(state.range(0));
    std::vector<bytes> members;
    for (const auto &file : corpus()) {
        // The members are written and read back before timing starts, so the loop below touches
        // memory only.
        if (!write_gz(file, level)) state.SkipWithError("gzwrite failed");
        members.push_back(qelt_test::read_file(gz_path(file, level)));
    }
    bytes &output = output_space();
    // A gzip header without optional fields takes 10 bytes and the trailer 8 (CRC-32 and length),
    // so the raw body starts at 10 and is 18 shorter than the member: 1018 bytes hold a body of
    // 1000.
    for (auto _ : state)
        for (const bytes &member : members)
            benchmark::DoNotOptimize(
                inflate_in_memory(member.data() + 10, member.size() - 18, output));
    report(state);
}

// gzread into the caller's buffer `state.range(1)` bytes at a time (0: the
// whole file in one call).
void BM_GzRead(benchmark::State &state) {
    int level = static_cast<int>(state.range(0));
    for (const auto &file : corpus())
        if (!write_gz(file, level)) state.SkipWithError("gzwrite failed");
    bytes &output = output_space();
    for (auto _ : state) {
        for (const auto &file : corpus()) {
            gzip_file *handle = gzopen(gz_path(file, level).c_str(), "rb");
            // With 0 the piece is the whole output buffer, which is larger than any corpus file,
            // so one read takes the file and the next returns 0. With 65536, a file of 100000
            // bytes comes as 65536, then 34464, then 0.
            uint32_t piece = state.range(1) != 0 ? static_cast<uint32_t>(state.range(1))
                                                 : static_cast<uint32_t>(output.size());
            size_t total = 0;
            int n;
            while ((n = gzread(handle, output.data(), piece)) > 0) total += static_cast<size_t>(n);
            // A read error also ends the loop, with a negative count; it then shows as a short
            // total or a failed close. Each piece overwrites the one before, so only the length is
            // compared.
            if (gzclose(handle) != RESULT_OK || total != file.data.size())
                state.SkipWithError("gzread failed");
        }
    }
    report(state);
}

BENCHMARK(BM_DeflateInMemory)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzWrite)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateInMemory)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
// The arguments are level and piece size; the pair at level 6 shows what reading in 64 KiB pieces
// costs against a single call.
BENCHMARK(BM_GzRead)->Args({1, 0})->Args({6, 0})->Args({6, 65536})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
