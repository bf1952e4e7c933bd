// parallel_reader_support.h: the check that a parallel read delivered
// exactly a prefix of the single-threaded walk's bytes and stopped at one of
// its members.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace qelt_test
