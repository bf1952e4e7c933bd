// checksum_bench.cpp: throughput of Adler-32 and CRC-32, each path this CPU
// can run and the exported (dispatched) entry points, from 64 bytes to 64 MiB.
#include <benchmark/benchmark.h>

#include <string>

#include "frame/checksum.h"
#include "qelt.h"
#include "test_support.h"

namespace {

using namespace qelt::engine;
using qelt_test::bytes;
using qelt_test::random_bytes;

// This is both the size of the shared input and the top of the registered range, so no run reads
// past the data; at 67108864 it also fits the uint32_t length in run_checksum.
constexpr size_t largest = size_t(64) << 20;

const bytes &input() {
    // Generated at the first call and then shared, with a fixed seed so that every path sums the
    // same bytes.
    static const bytes data = random_bytes(largest, 7);
    return data;
}

void run_checksum(benchmark::State &state, check_function run) {
    const bytes &data = input();
    const auto n = static_cast<uint32_t>(state.range(0));
    uint32_t value = 0;
    for (auto _ : state) {
        // Each result seeds the next call, so the calls form a dependent chain that can't be
        // folded into one.
        value = run(value, data.data(), n);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void register_checksum(const std::string &name, check_function run) {
    // Steps of four from 64 land exactly on the top: 64 x 4^10 = 67108864, eleven sizes in all.
    benchmark::RegisterBenchmark(name.c_str(), run_checksum, run)
        ->RangeMultiplier(4)
        ->Range(64, int64_t(largest));
}

}  // namespace

int main(int argc, char **argv) {
    register_checksum("adler32", adler32);
    for (const check_path &path : adler32_paths())
        if (path_usable(path)) register_checksum(path.name, path.run);
    register_checksum("crc32", crc32);
    for (const check_path &path : crc32_paths())
        if (path_usable(path)) register_checksum(path.name, path.run);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
