// parallel_decompress.cpp: a whole gzip file decoded in memory: the parallel
// reader first, then the library's raw inflate on one thread for whatever
// the parallel reader leaves.
#include <algorithm>

#include "frame/unaligned.h"
#include "parallel/member_header.h"
#include "parallel/resumed_output.h"
#include "qelt.hpp"

namespace qelt {

namespace {

using parallel::header_status;
using parallel::member_header_info;
using parallel::parse_member_header;
using parallel::resumed_output;
using parallel::TRAILER_SIZE;

// Serves both as the size of the output buffer that inflate fills on the stack and as the step in
// which the rest of a stream is read.
constexpr size_t PIECE = 1 << 16;

void append(std::vector<std::byte> &out, const uint8_t *bytes, size_t length) {
    const std::byte *p = reinterpret_cast<const std::byte *>(bytes);
    out.insert(out.end(), p, p + length);
}

// Decodes the member whose compressed data starts at `at`, appending its
// bytes after those `count` says were delivered; returns the offset after its trailer.
size_t finish_member(const uint8_t *data, size_t size, size_t at, resumed_output count,
                     std::vector<std::byte> &out) {
    // Negative window bits select raw DEFLATE: the header is already taken apart by the caller,
    // and the trailer is checked below.
    codec_stream s{};
    int r = inflateInit2(&s, -15);
    if (r != RESULT_OK) throw Error(r, "");
    s.input_next = data + at;
    uint8_t piece[PIECE];
    do {
        size_t left = size - static_cast<size_t>(s.input_next - data);
        // The field holds 32 bits, so larger input goes in by slices, worked out afresh each round
        // from where inflate stopped.
        s.input_available = static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX));
        s.output_next = piece;
        s.output_available = PIECE;
        r = inflate(&s, FLUSH_NONE);
        size_t produced = PIECE - s.output_available;
        size_t delivered = count.take(piece, produced);
        append(out, piece + delivered, produced - delivered);
    } while (r == RESULT_OK);
    std::string message = s.message ? s.message : "";
    size_t trailer = static_cast<size_t>(s.input_next - data);
    inflateEnd(&s);
    // Input that runs out before the last block ends the loop with a buffer error, which callers
    // see as damaged data.
    if (r != RESULT_STREAM_END)
        throw Error(r == RESULT_BUFFER_ERROR ? RESULT_DATA_ERROR : r, message);
    // The size test comes first to keep both loads inside the input. ISIZE is the length modulo
    // 2^32: a member of 2^32 + 5 bytes stores 5, hence the cast.
    if (size - trailer < TRAILER_SIZE || engine::load32(data + trailer) != count.crc ||
        engine::load32(data + trailer + 4) != static_cast<uint32_t>(count.length))
        throw Error(RESULT_DATA_ERROR, "");
    return trailer + TRAILER_SIZE;
}

// The sink holds `out` by reference, so `out` must outlive the read.
ParallelSink collect(std::vector<std::byte> &out) {
    return [&out](const std::byte *bytes, size_t length) {
        out.insert(out.end(), bytes, bytes + length);
        return true;
    };
}

// The members from `at` on, the first of them the input's first when
// `first`.
void finish_members(const uint8_t *data, size_t size, size_t at, uint64_t skip, bool first,
                    std::vector<std::byte> &out) {
    // `first` lets empty input in once, so that it fails as a missing header rather than giving
    // empty output. `skip` applies to the first member alone.
    for (; at < size || first; first = false, skip = 0) {
        member_header_info h = parse_member_header(data, size, at);
        // After a member, bytes that start no other member are left alone.
        if (h.status == header_status::not_gzip && !first) break;
        if (h.status != header_status::member) throw Error(RESULT_DATA_ERROR, "");
        at = finish_member(data, size, h.data_offset, {skip, 0, 0, 0}, out);
    }
}

}  // namespace

std::vector<std::byte> parallel_decompress_stream(const ParallelSource &source,
                                                  const ParallelReadOptions &options) {
    std::vector<std::byte> out;
    ParallelReadResult r = parallel_read_stream(source, collect(out), options);
    if (r.finished) return out;
    std::vector<std::byte> rest = std::move(r.resume_input);
    while (!r.stream_ended) {
        size_t had = rest.size();
        rest.resize(had + PIECE);
        long got = source(rest.data() + had, PIECE);
        // Cut back to what arrived: with 100000 bytes held and 500 read, the size goes to 165536,
        // then 100500.
        rest.resize(had + static_cast<size_t>(std::max(got, 0L)));
        if (got <= 0) break;
    }
    // Taken only after the loop, since a resize may move the bytes.
    const uint8_t *data = reinterpret_cast<const uint8_t *>(rest.data());
    size_t at = 0;
    bool first = r.members == 0;
    if (r.resume_inside_member) {
        // Here the input opens with raw DEFLATE data, not a header. `resume_skip` covers the
        // history it rebuilds plus the bytes already delivered: 32768 and 1000 give 33768.
        at = finish_member(data, rest.size(), 0,
                           {r.resume_skip, r.resume_history, r.resume_crc, r.resume_length}, out);
        first = false;
    }
    finish_members(data, rest.size(), at, r.resume_inside_member ? 0 : r.resume_skip, first, out);
    return out;
}

std::vector<std::byte> parallel_decompress(std::span<const std::byte> input,
                                           const ParallelReadOptions &options) {
    std::vector<std::byte> out;
    ParallelReadResult r = parallel_read_members(input, collect(out), options);
    if (r.finished) return out;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(input.data());
    size_t size = input.size();
    // Resumes at a member's header, decoding again what `out` already holds of that member and
    // leaving out those `resume_skip` bytes.
    finish_members(data, size, r.resume_offset, r.resume_skip, r.members == 0, out);
    return out;
}

}  // namespace qelt
