// gzip_member.cpp: writing and reading gzip member headers and trailers.
#include "gzip_member.h"

#include <cstring>

#include "qelt.h"

namespace qelt_tool {

namespace {

// Shifting instead of copying memory makes the result independent of the host's byte order:
// 0x12345678 is stored as 78 56 34 12.
void store_le32(uint8_t *out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// XFL as RFC 1952 defines it: 2 for the slowest level, 4 for the fastest.
uint8_t extra_flags(int level) { return level == 9 ? 2 : level == 1 ? 4 : 0; }

// A path without a slash is returned whole, and one that ends in a slash gives an empty string.
// The result points into `path`, so it lives only as long as that does.
const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Header bytes taken one at a time while their CRC is kept, for FHCRC.
struct header_reader {
    input_source &in;
    uint32_t crc = 0;
    uint64_t taken = 0;
    // Once set it stays set, so a caller can read several fields in a row and test for a short
    // input once.
    bool short_input = false;

    int next() {
        int byte = source_byte(in);
        if (byte < 0) {
            short_input = true;
            return -1;
        }
        uint8_t b = static_cast<uint8_t>(byte);
        crc = crc32(crc, &b, 1);
        ++taken;
        return byte;
    }
    // A zero-terminated field; its bytes go to `kept` (up to NAME_LIMIT).
    void skip_through_zero(std::string *kept = nullptr) {
        // Stops at the terminator or at the -1 of a short input, so callers must test
        // `short_input` to tell them apart. Bytes past NAME_LIMIT are still read, which keeps the
        // position and CRC right.
        for (int byte = next(); byte > 0; byte = next())
            if (kept && kept->size() < NAME_LIMIT) kept->push_back(static_cast<char>(byte));
    }
};

}  // namespace

size_t build_member_header(uint8_t *out, size_t capacity, const char *name, uint32_t mtime,
                           int level) {
    const char *stored = name ? base_name(name) : nullptr;
    // The extra byte is the terminating zero that FNAME needs: "dir/a.txt" is stored as "a.txt", 6
    // bytes, for a header of 16.
    size_t name_size = stored ? std::strlen(stored) + 1 : 0;
    size_t size = 10 + name_size;
    if (size > capacity) return 0;
    out[0] = GZIP_ID1;
    out[1] = GZIP_ID2;
    out[2] = GZIP_CM_DEFLATE;
    out[3] = stored ? GZIP_FLAG_NAME : 0;
    store_le32(out + 4, mtime);
    out[8] = extra_flags(level);
    out[9] = GZIP_OS_UNIX;
    if (stored) std::memcpy(out + 10, stored, name_size);
    return size;
}

void build_member_trailer(uint8_t *out, uint32_t crc, uint32_t size) {
    store_le32(out, crc);
    store_le32(out + 4, size);
}

header_outcome read_member_header(input_source &in, member_header &header) {
    // The first two bytes are only looked at here, so that on `not_gzip` the caller can still copy
    // them through or test them for zero padding.
    if (!source_ensure(in, 2)) {
        if (in.buffered() == 0) return header_outcome::no_input;
        return in.buffer[in.pos] == GZIP_ID1 ? header_outcome::truncated : header_outcome::not_gzip;
    }
    if (in.buffer[in.pos] != GZIP_ID1 || in.buffer[in.pos + 1] != GZIP_ID2)
        return header_outcome::not_gzip;
    header_reader reader{in};
    // The two ID bytes are read again through the reader because FHCRC and the header size cover
    // them too.
    reader.next();
    reader.next();
    int method = reader.next();
    int flags = reader.next();
    uint32_t mtime = 0;
    // The mask turns a -1 into 0xff, a value that is never used because `short_input` is tested
    // before the fields are stored.
    for (int i = 0; i < 4; ++i) mtime |= static_cast<uint32_t>(reader.next() & 0xff) << (8 * i);
    reader.next();  // XFL
    reader.next();  // OS
    if (reader.short_input) return header_outcome::truncated;
    header.method = static_cast<uint8_t>(method);
    header.flags = static_cast<uint8_t>(flags);
    header.mtime = mtime;
    header.name.clear();
    if (method != GZIP_CM_DEFLATE) return header_outcome::unknown_method;
    if (flags & GZIP_FLAG_RESERVED) return header_outcome::reserved_flags;
    if (flags & GZIP_FLAG_EXTRA) {
        int low = reader.next();
        int high = reader.next();
        long length = (low & 0xff) | ((high & 0xff) << 8);
        while (length-- > 0 && !reader.short_input) reader.next();
    }
    if (flags & GZIP_FLAG_NAME) reader.skip_through_zero(&header.name);
    if (flags & GZIP_FLAG_COMMENT) reader.skip_through_zero();
    if (reader.short_input) return header_outcome::truncated;
    if (flags & GZIP_FLAG_HCRC) {
        // Taken before the FHCRC bytes are read, since next() would add them to the CRC.
        uint32_t expected = reader.crc & 0xffff;
        int low = reader.next();
        int high = reader.next();
        if (reader.short_input) return header_outcome::truncated;
        if (static_cast<uint32_t>(low | (high << 8)) != expected) return header_outcome::header_crc;
    }
    // Set only on success; decompress_stream adds it to the framing total.
    header.size = reader.taken;
    return header_outcome::member;
}

}  // namespace qelt_tool
