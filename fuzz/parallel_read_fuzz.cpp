// parallel_read_fuzz.cpp: the parallel gzip reader on arbitrary bytes, held
// against single-threaded decoding of the same bytes.
//
// Input layout: a chunk-size byte (chunks of 16 + 8 x the byte), a threads
// byte (1 to 4 threads from its low two bits; bit 2 lets the reader yield;
// bit 3 reads the data as a stream, in pieces of 1 + 64 x the top four bits
// bytes), then the gzip data.  Small chunks make many chunks out of a small input,
// so that false block starts, confirmations and hand-overs all happen.
//
// Besides the sanitizers' verdict, the target holds the reader to its
// promise: it delivers a prefix of the single-threaded bytes and stops where
// the single-threaded path can take over, at a member that path reaches; it
// finishes only files that path finishes.  Read as a stream and decoded
// whole (the parallel reader, then the single-threaded decoder from where it
// stopped, never going back), the data gives what the whole-file call gives,
// or the same error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "qelt.hpp"
#include "qelt/parallel_reader.hpp"
#include "serial_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qelt_fuzz::fuzz_input in(data, size);
    qelt::ParallelReadOptions options;
    options.chunk_size = 16 + size_t{in.byte()} * 8;
    uint8_t threads = in.byte();
    options.threads = 1u + (threads & 3u);
    options.yield_when_serial = (threads & 4) != 0;
    std::vector<uint8_t> gz(in.rest(), in.rest() + in.left());

    std::vector<uint8_t> out;
    qelt::ParallelReadResult r = qelt::parallel_read_members(
        std::as_bytes(std::span<const uint8_t>(gz)),
        [&](const std::byte *bytes, size_t length) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes);
            out.insert(out.end(), p, p + length);
            return true;
        },
        options);
    const char *broken = qelt_test::broken_promise(gz, r, out);
    if (qelt_fuzz::verbose())
        std::fprintf(
            stderr, "finished %d members %u resume %zu skip %llu confirmed %zu again %zu\n",
            r.finished, r.members, r.resume_offset, static_cast<unsigned long long>(r.resume_skip),
            r.chunks_confirmed, r.chunks_decoded_again);
    if (broken) qelt_fuzz::broken(broken, __FILE__, __LINE__);
    if ((threads & 8) == 0) return 0;

    auto whole = [&](auto &&decode) {
        try {
            std::vector<std::byte> bytes = decode();
            return std::make_pair(RESULT_OK, bytes);
        } catch (const qelt::Error &e) {
            return std::make_pair(e.code(), std::vector<std::byte>{});
        }
    };
    auto in_memory = whole([&] {
        return qelt::parallel_decompress(std::as_bytes(std::span<const uint8_t>(gz)), options);
    });
    size_t piece = 1 + size_t{static_cast<uint8_t>(threads >> 4)} * 64;
    auto streamed = whole([&] {
        return qelt::parallel_decompress_stream(qelt_test::piece_source(gz, piece), options);
    });
    if (streamed != in_memory)
        qelt_fuzz::broken("a stream decoded otherwise than the whole file", __FILE__, __LINE__);
    return 0;
}
