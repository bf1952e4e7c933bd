// qelt/parallel_writer.hpp: gzip compression on several threads into one ordinary
// gzip member (RFC 1952): the input is cut into blocks that are compressed
// at once, each primed with the 32 KiB before it, and written in order.
// Needs the qelt104_parallel library (and threads) besides qelt104.
#ifndef QELT_PARALLEL_WRITER_HPP
#define QELT_PARALLEL_WRITER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "qelt/codec.hpp"

namespace qelt {

// Blocks are at least as long as the history each one is primed with.
inline constexpr std::size_t parallel_min_block_size = 32 * 1024;
inline constexpr std::size_t parallel_max_block_size = std::size_t{1} << 30;
inline constexpr std::size_t parallel_default_block_size = 128 * 1024;
inline constexpr unsigned parallel_max_threads = 1024;

// How to compress. The bytes written depend on the level, the strategy and
// the block size, never on the number of threads or their timing; an input no
// longer than one block gives the bytes of a single raw stream over it.
struct ParallelCompressOptions {
    Level level = Level::standard;  // 0 (store) to 9; standard: 6
    Strategy strategy = Strategy::standard;
    std::size_t block_size = parallel_default_block_size;  // parallel_min_block_size and up
    unsigned threads = 0;  // compressing threads; 0: the online processors, at most 32
};

// The number of compressing threads that `threads = 0` stands for.
unsigned default_parallel_threads() noexcept;

// The ten-byte header written when the writer is given none: no name, no
// time, the extra flags of the level (2 for 9, 4 for 1), system 3 (Unix).
std::vector<std::byte> default_gzip_header(Level level);

// Writes one gzip member through `sink`, which receives the member's bytes in
// order, always from one thread at a time (not necessarily the caller's). A
// sink reports a failure by throwing; the writer then stops every thread and
// the next call on the writer (at the latest finish()) throws that exception.
// Compression failures throw qelt::Error, bad options too (RESULT_STREAM_ERROR).
//
// Threads start only when a second block begins, so an input of one block is
// compressed on the caller's thread. Memory stays bounded whatever the input
// size: the input of 2 x threads + 4 blocks (each with room for 32 KiB of
// history), room for the output of 12 x threads + 6 blocks (a block and an
// eighth each), of which only what is used at once is ever touched, and one
// compressor per thread.
//
// Destroying a writer that was not finished abandons the member: the threads
// stop and are joined, and nothing more reaches the sink.
class ParallelWriter {
  public:
    using Sink = std::function<void(std::span<const std::byte>)>;

    // `header` is written first as given; empty: default_gzip_header(level).
    explicit ParallelWriter(Sink sink, const ParallelCompressOptions &options = {},
                            std::span<const std::byte> header = {});
    ~ParallelWriter();
    ParallelWriter(ParallelWriter &&) noexcept;
    ParallelWriter &operator=(ParallelWriter &&) noexcept;

    // Compresses `data` (copied into the current block).
    void write(std::span<const std::byte> data);

    // For callers that read straight into the writer: room in the current
    // block (never empty); fill the front of it and call commit with the
    // number of bytes filled. May wait for a block to be written.
    std::span<std::byte> input_space();
    void commit(std::size_t count);

    // Compresses what is left, writes the trailer and waits for every thread.
    void finish();

    // For input that can be read at any position, such as a regular file:
    // the compressing threads read it themselves, several blocks at once,
    // instead of being handed it through write(). `source(offset, room)`
    // fills `room` with the input from `offset` on and returns the number of
    // bytes it gave, all of `room` unless the input ends first. It is called
    // on several threads at once, for any offsets, also beyond the end; a
    // failure it throws ends the run and comes out of finish_from.
    using Source = std::function<std::size_t(std::uint64_t offset, std::span<std::byte> room)>;
    // Compresses all that `source` gives, writes the trailer and waits for
    // every thread: the bytes that write() and finish() give for the same
    // input. Only on a writer that has been given no input.
    void finish_from(const Source &source);

    // The uncompressed bytes taken, and their CRC-32 once finished.
    uint64_t input_total() const noexcept;
    uint32_t crc() const noexcept;
    // The bytes handed to the sink so far (header and trailer included).
    uint64_t output_total() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole of `data` as one gzip member with the default header.
std::vector<std::byte> parallel_compress(std::span<const std::byte> data,
                                         const ParallelCompressOptions &options = {});

}  // namespace qelt

#endif  // QELT_PARALLEL_WRITER_HPP
