// serial_members.h: what the parallel reader is held against, in the tests
// and the fuzz target: a single-threaded walk over the members of a gzip
// file through the library's raw inflate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qelt.h"
#include "qelt/parallel_reader.hpp"
#include "test_support.h"

namespace qelt_test {

// The members as the single-threaded path takes them, up to the first one
// that fails (header, data or trailer).
struct serial_walk {
    bytes out;
    std::vector<size_t> member_offset;  // each member's header
    std::vector<size_t> member_begin;   // each member's first byte within `out`
    unsigned good_members = 0;          // members that decoded and matched their trailer
    size_t end_offset = 0;              // the byte after the last good member
};

inline serial_walk walk_members(const bytes &gz) {
    serial_walk w;
    size_t at = 0;
    while (at < gz.size()) {
        // The single-threaded path refuses reserved flags.
        size_t data = member_data_offset(gz, at);
        if (data == SIZE_MAX || (gz[at + 3] & 0xe0)) break;
        w.member_offset.push_back(at);
        w.member_begin.push_back(w.out.size());
        codec_stream s{};
        if (inflateInit2(&s, -15) != RESULT_OK) break;
        s.input_next = gz.data() + data;
        s.input_available = static_cast<uint32_t>(gz.size() - data);
        uint8_t buf[65536];
        int r;
        do {
            s.output_next = buf;
            s.output_available = sizeof buf;
            r = inflate(&s, FLUSH_NONE);
            w.out.insert(w.out.end(), buf, buf + (sizeof buf - s.output_available));
        } while (r == RESULT_OK);
        size_t trailer = static_cast<size_t>(s.input_next - gz.data());
        uint64_t produced = s.output_total;
        inflateEnd(&s);
        if (r != RESULT_STREAM_END || gz.size() - trailer < 8) break;
        uint32_t crc = 0, size = 0;
        for (int i = 0; i < 4; ++i) {
            crc |= uint32_t{gz[trailer + i]} << (8 * i);
            size |= uint32_t{gz[trailer + 4 + i]} << (8 * i);
        }
        const uint8_t *member = w.out.data() + w.member_begin.back();
        if (crc != ::crc32(0, member, static_cast<uint32_t>(produced)) ||
            size != static_cast<uint32_t>(produced))
            break;
        ++w.good_members;
        at = trailer + 8;
        w.end_offset = at;
    }
    return w;
}

// Whether a parallel read of `gz` that delivered `out` and ended with `r`
// kept its promise: it delivered a prefix of the single-threaded bytes and
// stopped where the single-threaded path can take over, at a member that
// path reaches, having delivered the members before it whole and
// `resume_skip` bytes of that one; it finishes only a file that path
// finishes.  Null when it did, else what it broke.
inline const char *broken_promise(const bytes &gz, const qelt::ParallelReadResult &r,
                                  const bytes &out) {
    serial_walk w = walk_members(gz);
    bool clean = w.good_members > 0 && w.end_offset == gz.size();
    if (r.finished) {
        if (!clean) return "finished a file the single-threaded path does not finish";
        if (r.members != w.good_members) return "a wrong number of members";
        if (out != w.out) return "bytes that differ from the single-threaded ones";
        return nullptr;
    }
    if (r.members > w.good_members) return "members counted that do not decode";
    size_t k = r.members;
    size_t offset = k < w.member_offset.size() ? w.member_offset[k] : w.end_offset;
    if (r.resume_offset != offset) return "a resume offset at no member the path reaches";
    size_t begin = k < w.member_begin.size() ? w.member_begin[k] : w.out.size();
    if (begin + r.resume_skip > w.out.size()) return "more skipped than the member gives";
    if (out.size() != begin + r.resume_skip)
        return "a delivered length that is not the resume point";
    if (!std::equal(out.begin(), out.end(), w.out.begin()))
        return "bytes that differ from the single-threaded ones";
    return nullptr;
}

// A stream that gives `gz` at most `piece` bytes at a time.
inline qelt::ParallelSource piece_source(const bytes &gz, size_t piece) {
    return [&gz, piece, at = size_t{0}](std::byte *buffer, size_t capacity) mutable -> long {
        size_t n = std::min({capacity, piece, gz.size() - at});
        if (n != 0) std::memcpy(buffer, gz.data() + at, n);
        at += n;
        return static_cast<long>(n);
    };
}

}  // namespace qelt_test
