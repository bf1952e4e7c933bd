// parallel_decompress.cpp: a whole gzip file decoded in memory: the parallel
// reader first, then the library's raw inflate on one thread for whatever
// the parallel reader leaves.
#include <algorithm>

#include "frame/unaligned.h"
#include "parallel/member_header.h"
#include "qelt.hpp"

namespace qelt {

namespace {

using parallel::header_status;
using parallel::member_header_info;
using parallel::parse_member_header;
using parallel::TRAILER_SIZE;

constexpr size_t PIECE = 1 << 16;

void append(std::vector<std::byte> &out, const uint8_t *bytes, size_t length) {
    const std::byte *p = reinterpret_cast<const std::byte *>(bytes);
    out.insert(out.end(), p, p + length);
}

// Decodes the member whose compressed data starts at `at`, appending its
// bytes after the first `skip`; returns the offset after its trailer.
size_t finish_member(const uint8_t *data, size_t size, size_t at, uint64_t skip,
                     std::vector<std::byte> &out) {
    codec_stream s{};
    int r = inflateInit2(&s, -15);
    if (r != RESULT_OK) throw Error(r, "");
    s.input_next = data + at;
    uint8_t piece[PIECE];
    uint32_t crc = crc32(0, nullptr, 0);
    uint64_t length = 0;
    do {
        size_t left = size - static_cast<size_t>(s.input_next - data);
        s.input_available = static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX));
        s.output_next = piece;
        s.output_available = PIECE;
        r = inflate(&s, FLUSH_NONE);
        size_t produced = PIECE - s.output_available;
        crc = crc32(crc, piece, static_cast<uint32_t>(produced));
        length += produced;
        size_t kept = static_cast<size_t>(std::min<uint64_t>(skip, produced));
        skip -= kept;
        append(out, piece + kept, produced - kept);
    } while (r == RESULT_OK);
    std::string message = s.message ? s.message : "";
    size_t trailer = static_cast<size_t>(s.input_next - data);
    inflateEnd(&s);
    if (r != RESULT_STREAM_END)
        throw Error(r == RESULT_BUFFER_ERROR ? RESULT_DATA_ERROR : r, message);
    if (size - trailer < TRAILER_SIZE || engine::load32(data + trailer) != crc ||
        engine::load32(data + trailer + 4) != static_cast<uint32_t>(length))
        throw Error(RESULT_DATA_ERROR, "");
    return trailer + TRAILER_SIZE;
}

}  // namespace

std::vector<std::byte> parallel_decompress(std::span<const std::byte> input,
                                           const ParallelReadOptions &options) {
    std::vector<std::byte> out;
    ParallelReadResult r = parallel_read_members(
        input,
        [&](const std::byte *bytes, size_t length) {
            out.insert(out.end(), bytes, bytes + length);
            return true;
        },
        options);
    if (r.finished) return out;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(input.data());
    size_t size = input.size();
    size_t at = r.resume_offset;
    uint64_t skip = r.resume_skip;
    for (bool first = r.members == 0; at < size || first; first = false, skip = 0) {
        member_header_info h = parse_member_header(data, size, at);
        // After a member, bytes that start no other member are left alone.
        if (h.status == header_status::not_gzip && !first) break;
        if (h.status != header_status::member) throw Error(RESULT_DATA_ERROR, "");
        at = finish_member(data, size, h.data_offset, skip, out);
    }
    return out;
}

}  // namespace qelt
