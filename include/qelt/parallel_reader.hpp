// qelt/parallel_reader.hpp: decoding a gzip file held in memory on several
// threads, whoever wrote it.  Part of the C++ layer (include <qelt.hpp>);
// the functions live in the static library qelt104_parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qelt {

// Output buffers that reads take in turn, one read at a time: the memory a
// read has touched is kept for the next, which spares the system clearing
// it again, and goes only when the storage is destroyed (or when a read
// needs larger buffers than those kept).  It holds no more buffers than the
// read that used the most had alive at once.
class ParallelReadStorage {
  public:
    ParallelReadStorage();
    ~ParallelReadStorage();
    ParallelReadStorage(const ParallelReadStorage &) = delete;
    ParallelReadStorage &operator=(const ParallelReadStorage &) = delete;

    // What the reader keeps in it (its own type, opaque here).
    struct buffers;
    buffers &held() { return *buffers_; }

  private:
    std::unique_ptr<buffers> buffers_;
};

struct ParallelReadOptions {
    // Worker threads; 0 takes the online processors, at most 32.
    unsigned threads = 0;
    // Compressed bytes per piece of work; 0 picks about 1 MiB, rounded so
    // that the pieces share out evenly among the threads.  Small values serve
    // tests that want many pieces from a small input.
    size_t chunk_size = 0;
    // Stop early, as at damage, when most chunks have had to be decoded again
    // on the reader's own thread (files of fixed blocks, or of blocks longer
    // than a chunk), when the data decoded so far is less than twice its
    // compressed size (mostly stored blocks), or when a chunk expands more than
    // a piece of work holds (long runs), while the member read so far is
    // short enough to decode again: the single-threaded reader is faster on
    // such files.
    bool yield_when_serial = true;
    // Where the read's output buffers come from and go back to; none: its
    // own, given back as it ends.
    ParallelReadStorage *storage = nullptr;
};

// Where the parallel reader stopped.  It delivers only bytes that the
// single-threaded reader delivers too, in the same order: whole members,
// each checked against its trailer, then possibly the start of one more
// member.  Whatever is left (damaged data, a header it leaves alone,
// trailing bytes) is for the single-threaded reader, from `resume_offset`
// on: it decodes that member again from its header and delivers it from
// byte `resume_skip` on.
struct ParallelReadResult {
    // Every member was decoded and checked, and the input ends right after
    // the last one; nothing is left to do.
    bool finished = false;
    // The sink returned false; nothing more was delivered.
    bool sink_failed = false;
    size_t resume_offset = 0;    // a member header, or what follows the last member
    uint64_t resume_skip = 0;    // bytes of that member delivered already
    unsigned members = 0;        // members delivered whole and checked
    uint64_t member_bytes = 0;   // their decoded bytes
    uint64_t framing_bytes = 0;  // their headers' and trailers' bytes
    uint32_t last_crc = 0;       // the CRC-32 of the last of them
    uint32_t first_mtime = 0;    // MTIME of the first member, when `members` > 0
    // How the chunks went: decoded by a worker from the place it found and
    // confirmed there, or decoded again from the confirmed place (a false
    // or missing start, or a first block of a kind that is not searched for).
    size_t chunks_confirmed = 0;
    size_t chunks_decoded_again = 0;
    // The read stopped for `yield_when_serial`, not at damage.
    bool yielded = false;

    // Read from a stream (parallel_read_stream), which cannot go back: the
    // single-threaded decoder goes on with `resume_input` and then the rest
    // of the stream, and delivers its bytes from byte `resume_skip` on.
    // When `resume_inside_member` is false, `resume_input` starts at a member
    // header or at what follows the last member, as `resume_offset` does for
    // input in memory.  When it is true, it goes on inside the member being
    // delivered (whose header took `resume_header_size` bytes): a raw
    // inflate stream fed `resume_input` decodes first `resume_history` bytes
    // of history, which are no part of the member, then the member's bytes
    // from a block boundary on, the first `resume_skip` - `resume_history`
    // of them delivered already; the member's bytes before that boundary have
    // the CRC-32 `resume_crc` and the length `resume_length`.
    std::vector<std::byte> resume_input;
    bool resume_inside_member = false;
    uint32_t resume_crc = 0;
    uint64_t resume_length = 0;
    uint32_t resume_header_size = 0;
    uint32_t resume_history = 0;
    uint64_t stream_read = 0;   // bytes taken from the stream
    bool stream_ended = false;  // the stream has ended (it is not to be read again)
};

// Receives the decoded bytes in order; returns false to stop.
using ParallelSink = std::function<bool(const std::byte *data, size_t length)>;

// Reads up to `capacity` more bytes of a stream into `buffer`: the count,
// 0 at its end, PARALLEL_SOURCE_NOTHING_YET when nothing has come for a
// while (it is asked again, unless the read has stopped meanwhile: a source
// that waits a bounded time lets a read that stops early end without
// waiting for the stream), or another negative value on a read error (which
// ends the parallel read; the single-threaded decoder meets the error itself
// when it reads on).
using ParallelSource = std::function<long(std::byte *buffer, size_t capacity)>;
inline constexpr long PARALLEL_SOURCE_NOTHING_YET = -2;

// Decodes the gzip members at the start of `input` on several threads (see
// ParallelReadResult for what it leaves undone).  Memory: about 1.5 x
// threads + 6 pieces of work are alive (1.5 x threads + 4 being decoded,
// waiting for their turn or waiting to be delivered, 2 on the reader's own
// thread), each holding up to
// 32 x chunk_size symbols (8 x with 32-bit addresses; 64 Ki at the least)
// of 2 bytes, and 32 KiB: about 64 MiB each with the default chunk size, of
// which only what the output takes is touched (twice the expansion times
// the compressed size while the data may still name unknown history, then
// once).  Memory
// that runs short on the way ends the read where it is, as damage does.
// Throws only before anything is delivered: std::bad_alloc when memory is
// short from the start, std::system_error when the threads cannot be
// started.  An exception from the sink passes through once the workers have
// stopped.
ParallelReadResult parallel_read_members(std::span<const std::byte> input, const ParallelSink &sink,
                                         const ParallelReadOptions &options = {});

// As parallel_read_members, for a stream read as it arrives (a pipe): the
// input taken from `source` after `first_bytes` (bytes of the stream read
// already).  Memory: as for parallel_read_members with chunks of 1 MiB
// (unless `chunk_size` is set), and the input held from the confirmed place
// on, at most (4 x threads + 8) chunks.  What it leaves undone is in the
// result's stream fields.
ParallelReadResult parallel_read_stream(const ParallelSource &source, const ParallelSink &sink,
                                        const ParallelReadOptions &options = {},
                                        std::span<const std::byte> first_bytes = {});

// A whole gzip file decoded on several threads: every member, each checked
// against its trailer, the parallel reader first and the single-threaded
// decoder for whatever it leaves.  Bytes after the last member that start no
// other member are ignored, as gzip ignores them.  Throws qelt::Error with
// RESULT_DATA_ERROR for damage (the decoder's text for damaged compressed
// data; "data error" for a wrong or missing header or trailer, or data cut
// short), std::bad_alloc when memory is short.
std::vector<std::byte> parallel_decompress(std::span<const std::byte> input,
                                           const ParallelReadOptions &options = {});

// The same for a stream read from `source` as it arrives, never going back
// in it.
std::vector<std::byte> parallel_decompress_stream(const ParallelSource &source,
                                                  const ParallelReadOptions &options = {});

// The online processors, at most 32: what `threads` = 0 stands for.
unsigned parallel_default_threads();

// The chunk size that `chunk_size` = 0 stands for, for an input of `size`
// bytes read on `threads` threads.
size_t parallel_default_chunk_size(size_t size, unsigned threads);

}  // namespace qelt
