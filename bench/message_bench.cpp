// message_bench.cpp: small messages, as a server compresses its responses:
// consecutive slices of the corpus, each a stream of its own, compressed and
// decompressed by a fresh stream per message (initialisation, one call, end)
// or by one stream reset between messages; sizes 100 B to 64 KiB, levels 1
// and 6.  Items per second are messages per second.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "qelt.h"
#include "test_support.h"

namespace {

using qelt_test::bytes;

constexpr size_t MESSAGES = 1000;

// The messages of one size: up to MESSAGES slices of the corpus, concatenated.
const bytes &messages(size_t size) {
    static std::map<size_t, bytes> cache;
    auto it = cache.find(size);
    if (it != cache.end()) return it->second;
    bytes all;
    for (const auto &file : qelt_test::corpus_files()) {
        bytes part = qelt_test::read_file(file);
        all.insert(all.end(), part.begin(), part.end());
        if (all.size() >= MESSAGES * size) break;
    }
    all.resize(std::min(all.size(), MESSAGES * size) / size * size);
    return cache.emplace(size, std::move(all)).first->second;
}

size_t room(size_t size) { return size + size / 8 + 64; }

bool deflate_one(codec_stream &s, const uint8_t *in, size_t size, uint8_t *out, size_t &length) {
    s.input_next = in;
    s.input_available = uint32_t(size);
    s.output_next = out;
    s.output_available = uint32_t(room(size));
    if (deflate(&s, FLUSH_FINISH) != RESULT_STREAM_END) return false;
    length = s.output_total;
    return true;
}

bool inflate_one(codec_stream &s, const uint8_t *in, size_t length, uint8_t *out, size_t size) {
    s.input_next = in;
    s.input_available = uint32_t(length);
    s.output_next = out;
    s.output_available = uint32_t(size);
    return inflate(&s, FLUSH_NONE) == RESULT_STREAM_END && s.output_total == size;
}

int deflate_init(codec_stream &s, int level) {
    s = codec_stream{};
    return deflateInit2(&s, level, METHOD_DEFLATE, -15, 8, STRATEGY_DEFAULT);
}

int inflate_init(codec_stream &s) {
    s = codec_stream{};
    return inflateInit2(&s, -15);
}

// Arguments: level, message size, reused (0: a fresh stream per message).
void BM_deflate_messages(benchmark::State &state) {
    int level = int(state.range(0));
    size_t size = size_t(state.range(1));
    bool reused = state.range(2) != 0;
    const bytes &data = messages(size);
    if (data.empty()) {
        state.SkipWithError("the shared corpus is missing");
        return;
    }
    size_t count = data.size() / size;
    bytes out(room(size));
    size_t length = 0, total = 0;
    codec_stream kept;
    if (reused) deflate_init(kept, level);
    for (auto _ : state) {
        total = 0;
        for (size_t i = 0; i < count; ++i) {
            codec_stream fresh;
            codec_stream &s = reused ? kept : fresh;
            if (reused)
                deflateReset(&s);
            else
                deflate_init(s, level);
            bool ok = deflate_one(s, data.data() + i * size, size, out.data(), length);
            if (!reused) deflateEnd(&s);
            if (!ok) {
                state.SkipWithError("deflate failed");
                break;
            }
            total += length;
            benchmark::DoNotOptimize(out.data());
        }
    }
    if (reused) deflateEnd(&kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count * size));
    state.counters["ratio"] = double(total) / double(count * size);
}

void BM_inflate_messages(benchmark::State &state) {
    int level = int(state.range(0));
    size_t size = size_t(state.range(1));
    bool reused = state.range(2) != 0;
    const bytes &data = messages(size);
    if (data.empty()) {
        state.SkipWithError("the shared corpus is missing");
        return;
    }
    size_t count = data.size() / size;
    // Every message compressed once, each in its own slot.
    bytes packed(count * room(size));
    std::vector<size_t> lengths(count);
    codec_stream s;
    deflate_init(s, level);
    for (size_t i = 0; i < count; ++i) {
        deflateReset(&s);
        if (!deflate_one(s, data.data() + i * size, size, packed.data() + i * room(size),
                         lengths[i])) {
            state.SkipWithError("deflate failed");
            deflateEnd(&s);
            return;
        }
    }
    deflateEnd(&s);
    bytes out(size);
    codec_stream kept;
    if (reused) inflate_init(kept);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            codec_stream fresh;
            codec_stream &d = reused ? kept : fresh;
            if (reused)
                inflateReset(&d);
            else
                inflate_init(d);
            bool ok = inflate_one(d, packed.data() + i * room(size), lengths[i], out.data(), size);
            if (!reused) inflateEnd(&d);
            if (!ok) {
                state.SkipWithError("inflate failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    if (reused) inflateEnd(&kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count * size));
}

const std::vector<std::vector<int64_t>> message_grid = {
    {1, 6}, {100, 1000, 4096, 16384, 65536}, {0, 1}};

BENCHMARK(BM_deflate_messages)
    ->ArgsProduct(message_grid)
    ->ArgNames({"level", "bytes", "reused"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_inflate_messages)
    ->ArgsProduct(message_grid)
    ->ArgNames({"level", "bytes", "reused"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
