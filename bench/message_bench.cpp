// message_bench.cpp: small messages, as a server compresses its responses:
// consecutive slices of the corpus, each a stream of its own, compressed and
// decompressed by a fresh stream per message (initialisation, one call, end)
// or by one stream reset between messages; sizes 100 B to 64 KiB, levels 1
// and 6, and empty messages, which cost the set-up and the end alone.  Items
// per second are messages per second.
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

void deflate_init(codec_stream &s, int level) {
    s = codec_stream{};
    deflateInit2(&s, level, METHOD_DEFLATE, -15, 8, STRATEGY_DEFAULT);
}

void inflate_init(codec_stream &s) {
    s = codec_stream{};
    inflateInit2(&s, -15);
}

// One figure's settings, from the arguments: level, message size, reused
// (0: a fresh stream per message); null when the corpus is missing.
struct message_set {
    int level;
    size_t size;
    bool reused;
    const bytes *data;
    size_t count;
};

bool start(benchmark::State &state, message_set &m) {
    m = {int(state.range(0)), size_t(state.range(1)), state.range(2) != 0, nullptr, 0};
    m.data = &messages(m.size);
    m.count = m.data->size() / m.size;
    if (m.count == 0) state.SkipWithError("the shared corpus is missing");
    return m.count != 0;
}

// Runs `one(stream, i)` for every message, on a fresh stream each (`init`
// and `end` around it) or on one stream reset between them (`reset`).
template <typename Init, typename Reset, typename End, typename One>
void run_messages(benchmark::State &state, const message_set &m, Init init, Reset reset, End end,
                  One one) {
    codec_stream kept;
    if (m.reused) init(kept);
    for (auto _ : state) {
        for (size_t i = 0; i < m.count; ++i) {
            codec_stream fresh;
            codec_stream &s = m.reused ? kept : fresh;
            if (m.reused)
                reset(&s);
            else
                init(s);
            bool ok = one(s, i);
            if (!m.reused) end(&s);
            if (!ok) {
                state.SkipWithError("a message failed");
                break;
            }
        }
    }
    if (m.reused) end(&kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.count));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.count * m.size));
}

void BM_deflate_messages(benchmark::State &state) {
    message_set m;
    if (!start(state, m)) return;
    bytes out(room(m.size));
    size_t total = 0;
    run_messages(
        state, m, [&](codec_stream &s) { deflate_init(s, m.level); }, deflateReset, deflateEnd,
        [&](codec_stream &s, size_t i) {
            size_t length = 0;
            if (i == 0) total = 0;
            bool ok = deflate_one(s, m.data->data() + i * m.size, m.size, out.data(), length);
            total += length;
            benchmark::DoNotOptimize(out.data());
            return ok;
        });
    state.counters["ratio"] = double(total) / double(m.count * m.size);
}

void BM_inflate_messages(benchmark::State &state) {
    message_set m;
    if (!start(state, m)) return;
    // Every message compressed once, each in its own slot.
    size_t slot = room(m.size);
    bytes packed(m.count * slot);
    std::vector<size_t> lengths(m.count);
    codec_stream s;
    deflate_init(s, m.level);
    bool ok = true;
    for (size_t i = 0; i < m.count && ok; ++i) {
        deflateReset(&s);
        ok = deflate_one(s, m.data->data() + i * m.size, m.size, packed.data() + i * slot,
                         lengths[i]);
    }
    deflateEnd(&s);
    if (!ok) {
        state.SkipWithError("deflate failed");
        return;
    }
    bytes out(m.size);
    run_messages(
        state, m, inflate_init, inflateReset, inflateEnd, [&](codec_stream &d, size_t i) {
            bool done = inflate_one(d, packed.data() + i * slot, lengths[i], out.data(), m.size);
            benchmark::DoNotOptimize(out.data());
            return done;
        });
}

// Empty messages: what setting up (or resetting) and ending a stream costs,
// with the one call that writes the empty final block.
void BM_deflate_empty_messages(benchmark::State &state) {
    message_set m = {int(state.range(0)), 0, state.range(1) != 0, nullptr, MESSAGES};
    uint8_t out[64];
    run_messages(
        state, m, [&](codec_stream &s) { deflate_init(s, m.level); }, deflateReset, deflateEnd,
        [&](codec_stream &s, size_t) {
            size_t length = 0;
            bool ok = deflate_one(s, out, 0, out, length);
            benchmark::DoNotOptimize(out);
            return ok;
        });
}

const std::vector<std::vector<int64_t>> message_grid = {
    {1, 6}, {100, 1000, 4096, 16384, 65536}, {0, 1}};

BENCHMARK(BM_deflate_messages)
    ->ArgsProduct(message_grid)
    ->ArgNames({"level", "bytes", "reused"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_deflate_empty_messages)
    ->ArgsProduct({{1, 6}, {0, 1}})
    ->ArgNames({"level", "reused"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_inflate_messages)
    ->ArgsProduct(message_grid)
    ->ArgNames({"level", "bytes", "reused"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
