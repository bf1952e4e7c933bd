// parallel_read_fuzz.cpp: the parallel gzip reader on arbitrary bytes, held
// against single-threaded decoding of the same bytes.
//
// Input layout: a chunk-size byte (chunks of 16 + 8 x the byte), a threads
// byte (1 to 4 threads from its low two bits; bit 2 lets the reader yield),
// then the gzip data.  Small chunks make many chunks out of a small input,
// so that false block starts, confirmations and hand-overs all happen.
//
// Besides the sanitizers' verdict, the target holds the reader to its
// promise: it delivers a prefix of the single-threaded bytes and stops where
// the single-threaded path can take over, at a member that path reaches; it
// finishes only files that path finishes.
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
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
    return 0;
}
