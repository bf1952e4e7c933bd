// parallel_reader_support.h: the check that a parallel read delivered
// exactly a prefix of the single-threaded walk's bytes and stopped at one of
// its members.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "qelt.h"
#include "qelt/parallel_reader.hpp"
#include "serial_members.h"
#include "test_support.h"

namespace qelt_test {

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

inline void check_prefix_of_serial(const bytes &gz, const parallel_outcome &p) {
    const char *broken = broken_promise(gz, p.result, p.out);
    EXPECT_EQ(broken, nullptr) << (broken ? broken : "");
}

inline parallel_outcome expect_prefix_of_serial(const bytes &gz, unsigned threads,
                                                size_t chunk_size, const std::string &what) {
    SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads, chunks of " +
                 std::to_string(chunk_size));
    parallel_outcome p = read_parallel(gz, threads, chunk_size);
    check_prefix_of_serial(gz, p);
    return p;
}

// The whole file read as a stream: `piece` bytes at a time from the
// source, all of it decoded (the parallel reader, then the single-threaded
// decoder from where it stopped, never going back in the stream).  Throws
// qelt::Error as parallel_decompress does.
inline bytes decompress_as_stream(const bytes &gz, unsigned threads, size_t chunk_size,
                                  size_t piece, bool yield) {
    qelt::ParallelReadOptions options;
    options.threads = threads;
    options.chunk_size = chunk_size;
    options.yield_when_serial = yield;
    std::vector<std::byte> out = qelt::parallel_decompress_stream(piece_source(gz, piece), options);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(out.data());
    return bytes(p, p + out.size());
}

}  // namespace qelt_test
