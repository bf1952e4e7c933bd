// inflate_bench.cpp: decompression throughput over the shared corpus, whole
// buffers (raw and wrapped) and streamed through small output pieces.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "test_support.h"

using namespace qelt_test;

namespace {

// The whole corpus, concatenated, and its streams by a peer tool.
const bytes &corpus() {
    static const bytes all = [] {
        bytes data;
        for (const auto &path : corpus_files()) {
            bytes f = read_file(path);
            data.insert(data.end(), f.begin(), f.end());
        }
        return data;
    }();
    return all;
}

const bytes &peer_stream(const std::string &level) {
    // Keyed by level, so the external compressor runs over the corpus once per level, however many
    // benchmarks use that stream.
    static std::map<std::string, bytes> streams;
    auto it = streams.find(level);
    if (it == streams.end())
        it = streams
                 .emplace(level,
                          gzip_body(run_program({"libdeflate-gzip", "-c", level}, corpus()).out))
                 .first;
    return it->second;
}

void decode_whole(benchmark::State &state, const char *level, bool wrapped) {
    const bytes &data = corpus();
    bytes raw = peer_stream(level);
    // Without this test, a missing peer stream would be timed as a decode of nothing.
    if (raw.empty()) {
        state.SkipWithError("no peer stream");
        return;
    }
    bytes stream = raw;
    if (wrapped) {
        // A zlib header for deflate with a 32 KiB window; the two bytes read as one big-endian
        // number must divide by 31, and 0x7801 = 30721 = 31 x 991.
        stream = {0x78, 0x01};
        stream.insert(stream.end(), raw.begin(), raw.end());
        uint32_t a = adler32(1, data.data(), static_cast<uint32_t>(data.size()));
        // The trailer is the Adler-32 of the uncompressed data, highest byte first: 0x11E60398 is
        // appended as 11, E6, 03, 98.
        for (int i = 3; i >= 0; --i) stream.push_back(static_cast<uint8_t>(a >> (8 * i)));
    }
    // Exactly the decoded size, so a single inflate call can reach the stream end.
    bytes out(data.size());
    for (auto _ : state) {
        codec_stream z{};
        // 15 expects the zlib header and trailer built above; -15 takes the bare deflate data.
        inflateInit2(&z, wrapped ? 15 : -15);
        z.input_next = stream.data();
        z.input_available = static_cast<uint32_t>(stream.size());
        z.output_next = out.data();
        z.output_available = static_cast<uint32_t>(out.size());
        if (inflate(&z, FLUSH_NONE) != RESULT_STREAM_END) state.SkipWithError("decode failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Output offered 4096 bytes at a time, as a reader of a file would.
void decode_streamed(benchmark::State &state) {
    const bytes &data = corpus();
    const bytes &raw = peer_stream("-6");
    bytes out(4096);
    for (auto _ : state) {
        codec_stream z{};
        inflateInit2(&z, -15);
        z.input_next = raw.data();
        z.input_available = static_cast<uint32_t>(raw.size());
        int r;
        // Only the output is offered again; the input position carries on in the stream record. A
        // 10000-byte result comes as 4096, 4096 and 1808 bytes. The same buffer is overwritten
        // each time, so matches reaching further back depend on history the decoder keeps itself.
        do {
            z.output_next = out.data();
            z.output_available = static_cast<uint32_t>(out.size());
            r = inflate(&z, FLUSH_NONE);
        } while (r == RESULT_OK);
        if (r != RESULT_STREAM_END) state.SkipWithError("decode failed");
        inflateEnd(&z);
    }
    // Counts decoded bytes, as decode_whole does, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK_CAPTURE(decode_whole, raw_level1, "-1", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_whole, raw_level6, "-6", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_whole, raw_level12, "-12", false)->Unit(benchmark::kMillisecond);
// Decodes the same deflate data as raw_level6, so the difference between the two is the cost of
// the wrapper, chiefly the Adler-32.
BENCHMARK_CAPTURE(decode_whole, wrapped_level6, "-6", true)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_streamed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
