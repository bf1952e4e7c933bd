// cpp_api_bench.cpp: what the C++ layer of qelt.hpp costs over the C calls
// it wraps: whole-buffer compression and decompression of corpus samples,
// with the output vector grown by the layer against a caller-sized buffer.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "qelt.hpp"
#include "test_support.h"

namespace {

using qelt_test::bytes;

const bytes &sample(const std::string &name) {
    // A map keeps references to its entries valid when others are added, so a benchmark may hold
    // one sample while another is loaded.
    static std::map<std::string, bytes> loaded;
    auto [it, fresh] = loaded.try_emplace(name);
    // try_emplace has already put an empty entry in place; only a new one is filled, so each
    // sample is loaded once, cut at 8 MiB.
    if (fresh) it->second = qelt_test::corpus_sample(name, size_t(8) << 20);
    return it->second;
}

const bytes &packed(const std::string &name) {
    static std::map<std::string, bytes> done;
    auto [it, fresh] = done.try_emplace(name);
    if (fresh) {
        // Both decompression benchmarks take their input from here, so the C call and the C++
        // layer decode the same stream.
        auto out = qelt::compress(std::as_bytes(std::span(sample(name))));
        auto p = reinterpret_cast<const uint8_t *>(out.data());
        it->second.assign(p, p + out.size());
    }
    return it->second;
}

using one_shot = int (*)(uint8_t *, uint32_t *, const uint8_t *, uint32_t);

// The C call over a buffer sized by the caller; `counted` is the uncompressed size.
void c_whole(benchmark::State &state, one_shot call, const bytes &in, size_t out_size,
             size_t counted) {
    bytes out(out_size);
    for (auto _ : state) {
        // The length goes in by pointer as the room available and may be changed by the call, so
        // it is set back to the full buffer size for each iteration.
        auto length = static_cast<uint32_t>(out.size());
        if (call(out.data(), &length, in.data(), static_cast<uint32_t>(in.size())) != RESULT_OK)
            state.SkipWithError("the C call failed");
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts uncompressed bytes in both directions, which is why the size comes in
    // separately from the input's own.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(counted));
}

void c_compress(benchmark::State &state, std::string name) {
    const bytes &in = sample(name);
    // The slack covers input that doesn't shrink: 8388608 bytes get 8388 + 64 more, 8397060 in
    // all.
    c_whole(state, ::compress, in, in.size() + in.size() / 1000 + 64, in.size());
}

void c_uncompress(benchmark::State &state, std::string name) {
    // The output buffer is exactly the sample's size, so the stream must decode to no more than
    // that.
    c_whole(state, ::uncompress, packed(name), sample(name).size(), sample(name).size());
}

void cpp_compress(benchmark::State &state, std::string name) {
    const bytes &in = sample(name);
    for (auto _ : state) {
        // The vector is created and freed inside the timed loop, so its allocation and growth are
        // part of the figure; c_whole allocates its buffer once, before the loop.
        auto out = qelt::compress(std::as_bytes(std::span(in)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void cpp_uncompress(benchmark::State &state, std::string name) {
    const bytes &in = packed(name);
    for (auto _ : state) {
        auto out = qelt::uncompress(std::as_bytes(std::span(in)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample(name).size()));
}

// The initialiser runs before main, so the benchmarks are registered by the time BENCHMARK_MAIN
// looks for them. Each C call is registered next to its C++ counterpart, and each benchmark gets
// its own copy of the name.
const bool registered = [] {
    for (std::string name : {"man.txt", "binary.tar"}) {
        benchmark::RegisterBenchmark(("c_compress/" + name).c_str(), c_compress, name);
        benchmark::RegisterBenchmark(("cpp_compress/" + name).c_str(), cpp_compress, name);
        benchmark::RegisterBenchmark(("c_uncompress/" + name).c_str(), c_uncompress, name);
        benchmark::RegisterBenchmark(("cpp_uncompress/" + name).c_str(), cpp_uncompress, name);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
