// deflate_bench.cpp: compressor throughput by level over inputs from 1 KiB to
// the whole corpus; each iteration is a whole stream (initialisation, one
// FLUSH_FINISH call, end), so the set-up cost shows on small inputs.
#include <benchmark/benchmark.h>

#include <map>

#include "qelt.h"
#include "test_support.h"

namespace {

using qelt_test::bytes;

// The corpus files concatenated, read once.
const bytes &corpus() {
    static const bytes all = [] {
        bytes data;
        for (const auto &file : qelt_test::corpus_files()) {
            bytes part = qelt_test::read_file(file);
            data.insert(data.end(), part.begin(), part.end());
        }
        return data;
    }();
    return all;
}

// A mixed sample of the given size: equal slices of every corpus file, so
// that small inputs are not all text or all binary.
bytes sample(size_t size) {
    auto files = qelt_test::corpus_files();
    bytes data;
    if (files.empty()) return qelt_test::text_like(size);
    size_t each = (size + files.size() - 1) / files.size();
    for (const auto &file : files) {
        bytes part = qelt_test::corpus_sample(file.substr(file.find_last_of('/') + 1), 4 << 20);
        size_t from = part.size() / 3;
        size_t n = std::min(each, part.size() - from);
        data.insert(data.end(), part.begin() + std::ptrdiff_t(from),
                    part.begin() + std::ptrdiff_t(from + n));
    }
    data.resize(std::min(size, data.size()));
    return data;
}

void compress_stream(benchmark::State &state, const bytes &input, int level) {
    bytes out(input.size() + input.size() / 8 + 1024);
    size_t produced = 0;
    for (auto _ : state) {
        codec_stream s{};
        deflateInit2(&s, level, METHOD_DEFLATE, -15, 8, STRATEGY_DEFAULT);
        s.input_next = input.data();
        s.input_available = uint32_t(input.size());
        s.output_next = out.data();
        s.output_available = uint32_t(out.size());
        if (deflate(&s, FLUSH_FINISH) != RESULT_STREAM_END) state.SkipWithError("deflate failed");
        produced = s.output_total;
        deflateEnd(&s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["ratio"] = input.empty() ? 0 : double(produced) / double(input.size());
}

void BM_deflate_sized(benchmark::State &state) {
    static std::map<size_t, bytes> samples;
    size_t size = size_t(state.range(1));
    auto it = samples.find(size);
    if (it == samples.end()) it = samples.emplace(size, sample(size)).first;
    compress_stream(state, it->second, int(state.range(0)));
}

void BM_deflate_corpus(benchmark::State &state) {
    compress_stream(state, corpus(), int(state.range(0)));
}

BENCHMARK(BM_deflate_sized)
    ->ArgsProduct({{0, 1, 2, 3, 4, 6, 9}, {1 << 10, 16 << 10, 256 << 10, 4 << 20}})
    ->ArgNames({"level", "bytes"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_deflate_corpus)
    ->DenseRange(1, 9, 1)
    ->Arg(0)
    ->ArgName("level")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
