// member_header.cpp: taking a gzip member header apart for the parallel
// reader.
#include "parallel/member_header.h"

#include "frame/unaligned.h"

namespace qelt::parallel {

namespace {

constexpr uint8_t FLAG_HCRC = 2, FLAG_EXTRA = 4, FLAG_NAME = 8, FLAG_COMMENT = 16;
constexpr uint8_t FLAG_RESERVED = 0xe0;
constexpr size_t FIXED_PART = 10;

// The offset just past the zero byte that ends a text field, or past `size`.
size_t past_text(const uint8_t *data, size_t size, size_t at) {
    while (at < size && data[at] != 0) ++at;
    return at < size ? at + 1 : size + 1;
}

}  // namespace

member_header_info parse_member_header(const uint8_t *data, size_t size, size_t offset) {
    member_header_info info;
    if (offset > size) return info;
    const uint8_t *h = data + offset;
    size_t left = size - offset;
    if (left < 3 || h[0] != 0x1f || h[1] != 0x8b || h[2] != 8) return info;
    info.status = header_status::truncated;
    if (left < FIXED_PART) return info;
    uint8_t flags = h[3];
    if (flags & FLAG_RESERVED) {
        info.status = header_status::reserved;
        return info;
    }
    size_t at = offset + FIXED_PART;
    if (flags & FLAG_EXTRA) {
        if (size - at < 2) return info;
        at += 2 + engine::load16(data + at);
        if (at > size) return info;
    }
    if (flags & FLAG_NAME) at = past_text(data, size, at);
    if (at <= size && (flags & FLAG_COMMENT)) at = past_text(data, size, at);
    if (at <= size && (flags & FLAG_HCRC)) at += 2;
    // The compressed data must have at least one byte.
    if (at >= size) return info;
    info.status = header_status::member;
    info.valid = (flags & FLAG_HCRC) == 0;
    info.data_offset = at;
    info.mtime = engine::load32(h + 4);
    return info;
}

}  // namespace qelt::parallel
