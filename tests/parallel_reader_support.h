// parallel_reader_support.h: what the parallel reader's tests hold it
// against: a single-threaded walk over the members of a gzip file through
// the library's raw inflate, and the check that a parallel read delivered
// exactly a prefix of that walk's bytes and stopped at one of its members.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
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

inline size_t skip_member_header(const bytes &gz, size_t at) {
    if (gz.size() - at < 10 || gz[at] != 0x1f || gz[at + 1] != 0x8b || gz[at + 2] != 8)
        return SIZE_MAX;
    uint8_t flags = gz[at + 3];
    size_t pos = at + 10;
    if (flags & 0xe0) return SIZE_MAX;
    if (flags & 4) {
        if (gz.size() - pos < 2) return SIZE_MAX;
        pos += 2 + (gz[pos] | (gz[pos + 1] << 8));
    }
    for (uint8_t bit : {8, 16})
        if (flags & bit) {
            while (pos < gz.size() && gz[pos] != 0) ++pos;
            ++pos;
        }
    if (flags & 2) pos += 2;
    return pos < gz.size() ? pos : SIZE_MAX;
}

inline serial_walk walk_members(const bytes &gz) {
    serial_walk w;
    size_t at = 0;
    while (at < gz.size()) {
        size_t data = skip_member_header(gz, at);
        if (data == SIZE_MAX) break;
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

struct parallel_outcome {
    qelt::ParallelReadResult result;
    bytes out;
};

// The whole file in parallel, unless `yield` lets the reader give way to the
// single-threaded path where that is faster.
inline parallel_outcome read_parallel(const bytes &gz, unsigned threads, size_t chunk_size,
                                      bool yield = false) {
    parallel_outcome o;
    qelt::ParallelReadOptions options;
    options.threads = threads;
    options.chunk_size = chunk_size;
    options.yield_when_serial = yield;
    o.result = qelt::parallel_read_members(
        std::as_bytes(std::span<const uint8_t>(gz)),
        [&](const std::byte *data, size_t length) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
            o.out.insert(o.out.end(), p, p + length);
            return true;
        },
        options);
    return o;
}

// The parallel read of `gz` delivered a prefix of the single-threaded bytes
// and stopped where the single-threaded path can take over: at a member it
// reaches, having delivered the members before it whole and `resume_skip`
// bytes of that one.  A clean file is read to its end.
inline void check_prefix_of_serial(const bytes &gz, const parallel_outcome &p) {
    serial_walk w = walk_members(gz);
    const qelt::ParallelReadResult &r = p.result;
    bool clean = w.good_members > 0 && w.end_offset == gz.size();
    if (r.finished) {
        ASSERT_TRUE(clean) << "finished on a file the single-threaded path does not finish";
        EXPECT_EQ(r.members, w.good_members);
        ASSERT_EQ(p.out.size(), w.out.size());
        EXPECT_TRUE(p.out == w.out);
        return;
    }
    ASSERT_LE(r.members, w.good_members);
    size_t k = r.members;
    size_t expected_offset = k < w.member_offset.size() ? w.member_offset[k] : w.end_offset;
    if (k == w.member_offset.size() && k == 0) expected_offset = 0;
    ASSERT_EQ(r.resume_offset, expected_offset);
    size_t begin = k < w.member_begin.size() ? w.member_begin[k] : w.out.size();
    ASSERT_LE(begin + r.resume_skip, w.out.size());
    ASSERT_EQ(p.out.size(), begin + r.resume_skip);
    EXPECT_TRUE(std::equal(p.out.begin(), p.out.end(), w.out.begin()));
}

inline parallel_outcome expect_prefix_of_serial(const bytes &gz, unsigned threads,
                                                size_t chunk_size, const std::string &what) {
    SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads, chunks of " +
                 std::to_string(chunk_size));
    parallel_outcome p = read_parallel(gz, threads, chunk_size);
    check_prefix_of_serial(gz, p);
    return p;
}

}  // namespace qelt_test
