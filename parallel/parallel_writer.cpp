// parallel_writer.cpp: the parallel gzip writer: the caller's thread fills
// blocks, or the compressing threads read them at any position themselves;
// the compressing threads turn them into raw DEFLATE data, and one writing
// thread puts the member together in input order.
#include "qelt/parallel_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "block_compressor.h"
#include "block_queue.h"
#include "crc32_combine.h"
#include "gzip_framing.h"
#include "worker_pool.h"

namespace qelt {

using parallel::block_slot;
using parallel::input_buffer;

namespace {

constexpr unsigned DEFAULT_THREADS_CAP = 32;

// Blocks in flight per compressing thread, and beyond them. The output of
// the blocks after one that takes long to compress waits in the ring until
// that one is written; with twelve blocks a thread, the compressors go on
// working through a block that takes twelve times as long as those around
// it, as the first block of a disk image may at level 9, or through a thread
// that the system holds off for as long at level 1.
size_t slot_count(unsigned threads) { return 12 * size_t{threads} + 6; }

// Inputs: one being compressed by each thread, the one before it (its
// history), the block being filled and the one held back before it, and a
// few read ahead, so that the compressors rarely wait for the reader.
size_t input_count(unsigned threads) { return 2 * size_t{threads} + 4; }

void check_options(const ParallelCompressOptions &options) {
    const char *wrong = nullptr;
    const int level = static_cast<int>(options.level);
    const int strategy = static_cast<int>(options.strategy);
    if (level < LEVEL_DEFAULT || level > LEVEL_BEST)
        wrong = "compression level out of range";
    else if (strategy < STRATEGY_DEFAULT || strategy > STRATEGY_HUFFMAN_ONLY)
        wrong = "strategy out of range";
    else if (options.block_size < parallel_min_block_size ||
             options.block_size > parallel_max_block_size)
        wrong = "block size out of range";
    else if (options.threads > parallel_max_threads)
        wrong = "too many threads";
    if (wrong) throw Error(RESULT_STREAM_ERROR, wrong);
}

}  // namespace

unsigned default_parallel_threads() noexcept {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) return 1;
    return static_cast<unsigned>(std::min<long>(online, DEFAULT_THREADS_CAP));
}

std::vector<std::byte> default_gzip_header(Level level) {
    return parallel::default_header(static_cast<int>(level));
}

struct ParallelWriter::State {
    State(Sink sink_, const ParallelCompressOptions &options, std::span<const std::byte> header_)
        : sink(std::move(sink_)),
          level(static_cast<int>(options.level)),
          strategy(static_cast<int>(options.strategy)),
          block_size(options.block_size),
          threads(options.threads ? options.threads : default_parallel_threads()),
          header(header_.empty() ? parallel::default_header(level)
                                 : std::vector<std::byte>(header_.begin(), header_.end())),
          queue(slot_count(threads), input_count(threads),
                parallel::HISTORY_SIZE + block_size + 1, parallel::output_room(block_size)) {}
    // Every thread stops and is joined before the ring goes.
    ~State() {
        queue.stop();
        compressors.join();
        writer.join();
    }

    Sink sink;
    const int level;
    const int strategy;
    const size_t block_size;
    const unsigned threads;
    const std::vector<std::byte> header;
    parallel::block_queue queue;
    std::mutex engine_mutex;
    parallel::block_store engine_store{parallel::ENGINE_MEMORY};
    parallel::worker_pool compressors{threads};
    parallel::worker_pool writer{1};

    // The caller's side: the block being filled, and the full one before it,
    // which is held back until input follows it, because only then is it
    // known not to be the last. No block before the first input.
    block_slot *current = nullptr;
    block_slot *held = nullptr;
    uint64_t current_index = 0;
    bool threaded = false;  // a block has gone to the threads
    bool finished = false;
    uint64_t taken = 0;

    // Positional reading: the source, and the bytes of the blocks read.
    const Source *source = nullptr;
    std::atomic<uint64_t> read_total{0};

    // The writing side (the writer thread, or the caller for a single block).
    uint64_t written_in = 0;
    std::atomic<uint32_t> crc{0};
    std::atomic<uint64_t> output_total{0};

    // Every block but the last is full and at least as long as the history,
    // so the history of a block is the tail of the one before, read where it
    // lies.
    void set_history(block_slot &slot) const {
        const input_buffer *before = slot.history_source;
        slot.history_length = before ? parallel::HISTORY_SIZE : 0;
        slot.history = before ? before->block + block_size - slot.history_length : nullptr;
    }

    void prepare(block_slot &slot) {
        slot.input->block = slot.input->bytes;
        slot.length = 0;
        slot.last = false;
        set_history(slot);
    }

    void start_streaming() {
        current = acquire(0, nullptr);
        prepare(*current);
    }

    // A compressor whose memory lives as long as the run.
    parallel::block_compressor make_engine() {
        uint8_t *memory;
        {
            std::lock_guard lock(engine_mutex);
            memory = engine_store.carve();
        }
        return parallel::block_compressor(level, strategy, memory, engine_store.piece_size());
    }

    [[noreturn]] void rethrow_failure() {
        if (std::exception_ptr failure = queue.failure()) std::rethrow_exception(failure);
        throw Error(RESULT_STREAM_ERROR, "parallel writer stopped");
    }

    block_slot *acquire(uint64_t index, block_slot *before) {
        block_slot *slot = queue.acquire(index, before);
        if (slot == nullptr) rethrow_failure();
        return slot;
    }

    // A failure stays: every later call throws it again.
    void check_usable() {
        if (queue.stopped()) rethrow_failure();
        if (finished) throw Error(RESULT_STREAM_ERROR, "parallel writer already finished");
    }

    void dispatch(uint64_t index) {
        queue.submit(index);
        if (!threaded) {
            threaded = true;
            prefer_huge_pages();
            writer.start([this] { write_loop(); });
        }
        while (compressors.size() < threads && queue.add_compressor_if_needed()) {
            try {
                compressors.start([this] { compress_loop(); });
            } catch (const std::system_error &) {
                // Refused by the system: the threads there are do the work.
                if (compressors.size() == 0) throw;
                break;
            }
        }
    }

    void put(std::span<const std::byte> bytes) {
        sink(bytes);
        output_total += bytes.size();
    }

    // Block `index`, compressed, goes out: the header before the first, the
    // trailer after the last.
    void emit(const block_slot &block, uint64_t index) {
        if (index == 0) put(header);
        const std::byte *out = reinterpret_cast<const std::byte *>(block.output->data());
        put({out + block.body_begin, out + block.body_end});
        crc = parallel::combine_crc32(crc, block.crc, block.length);
        written_in += block.length;
        if (block.last) {
            std::byte trailer[parallel::TRAILER_SIZE];
            parallel::build_trailer(trailer, crc, written_in);
            put(trailer);
        }
    }

    void write_loop() {
        try {
            for (uint64_t index = 0;; ++index) {
                block_slot *block = queue.wait_done(index);
                if (block == nullptr) return;
                const bool last = block->last;
                emit(*block, index);
                // A block's slot is given up once the block after it is
                // written, so that while that one is read its slot keeps
                // telling whether the block before has been read.
                if (index > 0) queue.release(index - 1);
                if (last) {
                    queue.release(index);
                    return;
                }
            }
        } catch (...) {
            queue.stop(std::current_exception());
        }
    }

    void compress_loop() {
        try {
            parallel::block_compressor engine = make_engine();
            uint64_t index = 0;
            while (block_slot *block = queue.take(index)) {
                engine.compress(*block);
                queue.done(index);
            }
        } catch (...) {
            queue.stop(std::current_exception());
        }
    }

    // Block `index` read from the source into its slot, with one byte more,
    // which tells whether input follows. False when the block lies beyond
    // the input.
    bool read_block(block_slot &slot, uint64_t index) {
        input_buffer &input = *slot.input;
        input.block = input.bytes + parallel::HISTORY_SIZE;
        slot.history = nullptr;
        slot.history_length = 0;
        const size_t want = block_size + 1;
        const size_t got =
            (*source)(index * block_size, {reinterpret_cast<std::byte *>(input.block), want});
        if (got > want) throw Error(RESULT_STREAM_ERROR, "source gave more than asked");
        return queue.read(index, std::min(got, block_size), got == want);
    }

    // The history of block `index` > 0 read from the source in front of the
    // block, for when the block before has not been read yet.
    void read_history(block_slot &slot, uint64_t index) {
        uint8_t *start = slot.input->block - parallel::HISTORY_SIZE;
        const size_t got =
            (*source)(index * block_size - parallel::HISTORY_SIZE,
                      {reinterpret_cast<std::byte *>(start), parallel::HISTORY_SIZE});
        if (got > parallel::HISTORY_SIZE)
            throw Error(RESULT_STREAM_ERROR, "source gave more than asked");
        slot.history = start;
        slot.history_length = parallel::HISTORY_SIZE;
    }

    // A history read apart from the block before it: should the input have
    // changed in between (or ended), the block is primed with that block's
    // tail, so that the member always holds what its checks say. True when
    // the history had to be replaced.
    bool check_history(block_slot &slot, const input_buffer *before) {
        const uint8_t *tail = before->block + block_size - parallel::HISTORY_SIZE;
        if (std::memcmp(slot.history, tail, parallel::HISTORY_SIZE) == 0) return false;
        std::memcpy(slot.input->block - parallel::HISTORY_SIZE, tail, parallel::HISTORY_SIZE);
        return true;
    }

    void read_and_compress(parallel::block_compressor &engine) {
        using succession = parallel::block_queue::succession;
        uint64_t index = 0;
        while (block_slot *block = queue.claim(index)) {
            if (!read_block(*block, index)) continue;
            // Mostly the block before has been read by now, and its tail is
            // the history, read where it lies; that block's input stays
            // until this one is done.
            const input_buffer *before = nullptr;
            succession known = queue.follows(index, before, false);
            if (known == succession::beyond) continue;
            if (known == succession::follows) {
                if (before) {
                    block->history = before->block + block_size - parallel::HISTORY_SIZE;
                    block->history_length = parallel::HISTORY_SIZE;
                }
                engine.compress(*block);
            } else {
                // Else the block is compressed after a history of its own,
                // and checked once that block is in.
                read_history(*block, index);
                engine.compress(*block);
                if (queue.follows(index, before, true) == succession::beyond) continue;
                if (check_history(*block, before)) engine.compress(*block);
            }
            read_total += block->length;
            queue.done(index);
        }
    }

    // A run of more than one block on several compressing threads keeps its
    // memory in huge pages where the system grants them: faulting in several
    // megabytes a page at a time costs each thread about a millisecond, more
    // than the whole of a single-block run. One compressing thread has too
    // little memory for it to matter.
    void prefer_huge_pages() {
        if (threads < 2) return;
        queue.prefer_huge_pages();
        std::lock_guard lock(engine_mutex);
        engine_store.prefer_huge_pages();
    }

    // Positional reading goes on past the first block: the writing thread
    // and the other compressing threads start.
    void go_threaded() {
        prefer_huge_pages();
        writer.start([this] { write_loop(); });
        launch(threads - 1);
    }

    // Starts `count` threads that read and compress, all from this thread:
    // a thread that starts another for the first time has the C library set
    // up memory of its own first, which takes as long as starting several.
    void launch(unsigned count) {
        for (; count > 0; --count) {
            try {
                compressors.start([this] { read_and_compress_loop(); });
            } catch (const std::system_error &) {
                return;  // refused by the system: the threads there are do the work
            }
        }
    }

    void read_and_compress_loop() {
        try {
            parallel::block_compressor engine = make_engine();
            read_and_compress(engine);
        } catch (...) {
            queue.stop(std::current_exception());
        }
    }
};

ParallelWriter::ParallelWriter(Sink sink, const ParallelCompressOptions &options,
                               std::span<const std::byte> header) {
    check_options(options);
    state_ = std::make_unique<State>(std::move(sink), options, header);
}

ParallelWriter::~ParallelWriter() = default;
ParallelWriter::ParallelWriter(ParallelWriter &&) noexcept = default;
ParallelWriter &ParallelWriter::operator=(ParallelWriter &&) noexcept = default;

std::span<std::byte> ParallelWriter::input_space() {
    if (!state_) throw Error(RESULT_STREAM_ERROR, "writer used after it was moved from");
    State &s = *state_;
    s.check_usable();
    if (!s.current) s.start_streaming();
    if (s.current->length == s.block_size) {
        block_slot *next = s.acquire(s.current_index + 1, s.current);
        s.prepare(*next);
        s.held = s.current;
        s.current = next;
        ++s.current_index;
    }
    std::byte *start = reinterpret_cast<std::byte *>(s.current->data());
    return {start + s.current->length, start + s.block_size};
}

void ParallelWriter::commit(std::size_t count) {
    if (!state_) throw Error(RESULT_STREAM_ERROR, "writer used after it was moved from");
    State &s = *state_;
    s.check_usable();
    if (count == 0) return;
    if (!s.current || count > s.block_size - s.current->length)
        throw Error(RESULT_STREAM_ERROR, "commit beyond the input space");
    s.current->length += count;
    s.taken += count;
    if (s.held) {
        s.held = nullptr;
        s.dispatch(s.current_index - 1);
    }
}

void ParallelWriter::write(std::span<const std::byte> data) {
    while (!data.empty()) {
        std::span<std::byte> space = input_space();
        size_t n = std::min(space.size(), data.size());
        std::memcpy(space.data(), data.data(), n);
        commit(n);
        data = data.subspan(n);
    }
}

void ParallelWriter::finish() {
    if (!state_) throw Error(RESULT_STREAM_ERROR, "writer used after it was moved from");
    State &s = *state_;
    s.check_usable();
    if (!s.current) s.start_streaming();
    s.finished = true;
    // An empty block after a full one is no block: the full one is the last.
    block_slot *last = s.held ? s.held : s.current;
    const uint64_t last_index = s.held ? s.current_index - 1 : s.current_index;
    last->last = true;
    if (!s.threaded) {
        // One block in all: no thread is worth starting.
        try {
            parallel::block_compressor engine(s.level, s.strategy);
            parallel::output_buffer output;
            last->output = &output;
            engine.compress(*last);
            s.emit(*last, 0);
            last->output = nullptr;
        } catch (...) {
            s.queue.stop(std::current_exception());
            throw;
        }
        return;
    }
    s.dispatch(last_index);
    s.queue.close();
    s.writer.join();
    s.compressors.join();
    if (s.queue.failure() || s.written_in != s.taken) s.rethrow_failure();
}

void ParallelWriter::finish_from(const Source &source) {
    if (!state_) throw Error(RESULT_STREAM_ERROR, "writer used after it was moved from");
    State &s = *state_;
    s.check_usable();
    if (s.current) throw Error(RESULT_STREAM_ERROR, "parallel writer already given input");
    s.finished = true;
    s.source = &source;
    try {
        // The caller's thread reads and compresses too; the first block tells
        // whether any other thread is worth starting. They start before this
        // one sets up its engine.
        uint64_t index = 0;
        block_slot *first = s.queue.claim(index);
        if (first == nullptr || !s.read_block(*first, index)) s.rethrow_failure();
        s.read_total = first->length;
        if (!first->last) s.go_threaded();
        parallel::block_compressor engine = s.make_engine();
        engine.compress(*first);
        if (first->last) {
            s.emit(*first, 0);
            s.taken = s.read_total;
            return;
        }
        s.queue.done(0);
        s.read_and_compress(engine);
    } catch (...) {
        s.queue.stop(std::current_exception());
    }
    s.writer.join();
    s.compressors.join();
    s.taken = s.read_total;
    if (s.queue.failure() || s.written_in != s.taken) s.rethrow_failure();
}

uint64_t ParallelWriter::input_total() const noexcept { return state_ ? state_->taken : 0; }
uint32_t ParallelWriter::crc() const noexcept { return state_ ? state_->crc.load() : 0; }
uint64_t ParallelWriter::output_total() const noexcept {
    return state_ ? state_->output_total.load() : 0;
}

std::vector<std::byte> parallel_compress(std::span<const std::byte> data,
                                         const ParallelCompressOptions &options) {
    // Room for incompressible data up front, so that the writer's thread
    // never copies what it has appended; pages not written stay untouched.
    std::vector<std::byte> out;
    out.reserve(data.size() + data.size() / 8 + 4096);
    ParallelWriter writer(
        [&out](std::span<const std::byte> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
        },
        options);
    // The threads copy their blocks themselves.
    writer.finish_from([data](uint64_t offset, std::span<std::byte> room) -> size_t {
        if (offset >= data.size()) return 0;
        const size_t n = std::min<uint64_t>(room.size(), data.size() - offset);
        std::memcpy(room.data(), data.data() + offset, n);
        return n;
    });
    return out;
}

}  // namespace qelt
