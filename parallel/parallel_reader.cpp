// parallel_reader.cpp: the parallel gzip reader.  The input is cut into
// chunks; a worker decodes each chunk from the first place in it where a
// block plausibly starts, without the history before it.  The reader takes
// the chunks in order: a chunk whose start is exactly where the one before it
// stopped is confirmed, its markers are replaced from the history, and its
// bytes are delivered with their CRC checked; any other chunk is decoded
// again from the confirmed place.  Nothing depends on a guess.  Damage, and
// files on which one thread is faster, end the read where it is: the
// single-threaded path goes on from the header of the member being read.
#include "qelt/parallel_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "frame/unaligned.h"
#include "parallel/block_finder.h"
#include "parallel/chunk_scheduler.h"
#include "parallel/crc32_combine.h"
#include "parallel/marker_decoder.h"
#include "parallel/marker_resolution.h"
#include "parallel/member_header.h"
#include "parallel/resume_prefix.h"
#include "parallel/stream_input.h"
#include "qelt.h"

namespace qelt {

namespace {

using namespace qelt::parallel;

constexpr unsigned MAX_THREADS = 32;
// Output a piece may hold, in symbols per compressed byte of its chunk:
// data that expands more than this goes on in further pieces.  Less with
// 32-bit addresses, where the pieces in flight must fit in the space.
constexpr size_t OUTPUT_PER_INPUT = sizeof(void *) >= 8 ? 32 : 8;
// The most of a member that the reader yields after: the single-threaded
// reader decodes it again.
constexpr uint64_t YIELD_LIMIT = uint64_t{64} << 20;
// Decoded bytes per compressed byte below which the reader yields.
constexpr uint64_t MIN_EXPANSION = 2;
// The least output a piece holds.
constexpr size_t MIN_PIECE_LIMIT = size_t{1} << 16;
// The chunk size for input read from a stream, whose size is not known.
constexpr size_t STREAM_CHUNK = size_t{1} << 20;
constexpr size_t NO_TRAILER = ~size_t{0};

// Output buffers come straight from the system, in huge pages where it
// grants them: a piece touches tens of MiB, and faulting that in 4 KiB pages
// costs more system time than the decoding saves on a busy machine.
struct symbol_release {
    size_t bytes;
    void operator()(uint16_t *p) const { munmap(p, bytes); }
};
using symbol_buffer = std::unique_ptr<uint16_t[], symbol_release>;

symbol_buffer allocate_symbols(size_t count) {
    size_t bytes = count * sizeof(uint16_t);
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return symbol_buffer(static_cast<uint16_t *>(p), symbol_release{bytes});
}

}  // namespace

struct ParallelReadStorage::buffers {
    std::mutex mutex;
    std::vector<symbol_buffer> spare;
};

ParallelReadStorage::ParallelReadStorage() : buffers_(std::make_unique<buffers>()) {}
ParallelReadStorage::~ParallelReadStorage() = default;

namespace {

// Positions of a piece's output resolved and checked as one job.
constexpr size_t PART_SIZE = size_t{1} << 19;

// Part of a piece's output, positions `begin` to `end`: symbols resolved in
// place, their bytes from the part's first symbol on, or bytes written as such.
struct output_part {
    size_t begin;
    size_t end;
    bool member_end;  // a member ends with it
    uint32_t crc = 0;
    bool done = false;
};

// A start_point as one number, for the history handed to a worker.
uint64_t start_code(start_point s) {
    return s.position << 2 | uint64_t{s.member} << 1 | uint64_t{s.stored};
}

// A member that ends inside a piece.
struct member_end {
    size_t end;          // its last symbol + 1, within the piece
    uint32_t crc;        // the trailer's CRC32
    uint32_t size;       // and ISIZE
    size_t next_offset;  // the byte after the trailer
};

enum class piece_end {
    boundary,     // stopped at `end`: a block start, or a member header with end.member
    output_full,  // the output is full; `decoder` goes on from `end`
    input_end,    // the last member's trailer ends the input
    failed,       // damaged, or not a true start
};

struct piece {
    size_t input_size = 0;    // the input bytes there were when the piece was begun
    bool input_whole = true;  // and whether the input ends there
    start_point start;
    start_point end;
    piece_end how = piece_end::failed;
    uint64_t stop = 0;
    symbol_buffer buffer;
    piece_output out;
    size_t limit = 0;
    uint32_t lowest_marker = WINDOW_SIZE;
    std::vector<member_end> members;
    std::unique_ptr<marker_decoder> decoder;
    // A worker's chunk: the history before its start, once it is known.
    std::unique_ptr<history_handoff> handoff;
    // The output in parts resolved and checked apart, on any thread: each
    // lies wholly before `out.marked` or after it, and ends at a member's
    // end or sooner.
    std::vector<output_part> parts;
    std::unique_ptr<uint8_t[]> window;  // the symbol map of the 32 KiB before the piece
    // Read from a stream, a piece that ends at a block boundary: the 32 KiB
    // before its end, and how many of them are its member's.
    std::unique_ptr<uint8_t[]> end_window;
    uint32_t end_history = 0;
    // Sets the piece to write into `b` from its start.
    void use(symbol_buffer b) {
        buffer = std::move(b);
        out = piece_output{};
        out.symbols = buffer.get();
    }
    bool decoded = false;
};

using piece_ptr = std::shared_ptr<piece>;

// A place, among those delivered up to, where the single-threaded decoder
// can begin: a member header, or a block boundary inside a member with the
// history before it and the CRC-32 and length of the member's bytes up to it.
struct resume_place {
    start_point at{0, true};
    std::unique_ptr<uint8_t[]> window;
    uint32_t history = 0;
    uint32_t crc = 0;
    uint64_t sent = 0;
};

class reader {
  public:
    reader(std::span<const std::byte> input, const ParallelSource *source, const ParallelSink &sink,
           const ParallelReadOptions &options)
        : data_(reinterpret_cast<const uint8_t *>(input.data())),
          size_(input.size()),
          source_(source),
          sink_(sink),
          threads_(options.threads ? std::min(options.threads, MAX_THREADS)
                                   : parallel_default_threads()),
          chunk_(options.chunk_size ? options.chunk_size
                 : source           ? STREAM_CHUNK
                                    : parallel_default_chunk_size(input.size(), threads_)),
          yield_(options.yield_when_serial),
          window_(new uint8_t[WINDOW_SIZE]()),
          next_window_(new uint8_t[WINDOW_SIZE]),
          own_storage_(options.storage ? nullptr : std::make_unique<ParallelReadStorage>()),
          spare_(&(options.storage ? options.storage : own_storage_.get())->held()),
          pool_(threads_) {
        if (source_) {
            // Input read from a stream is kept from the confirmed place on, in
            // a buffer of a fixed size: room for the chunks in flight four
            // times, since every chunk in flight is delivered before the
            // buffer moves on (the threads idle meanwhile, as at the end).
            input_ = std::make_unique<stream_input>(*source_, (4 * threads_ + 8) * chunk_, input);
            capacity_ = input_->capacity();
            data_ = input_->data();
        } else {
            ended_ = true;
        }
    }

    ParallelReadResult run();

  private:
    uint64_t chunk_begin(size_t i) const {
        if (halves_from_ == ~size_t{0}) return uint64_t{i} * chunk_ * 8;
        // The first chunk is a half too: the chunks after it are confirmed
        // only once it is decoded.
        if (i == 0) return 0;
        if (i <= halves_from_) return (uint64_t{i} * chunk_ - chunk_ / 2) * 8;
        return (uint64_t{halves_from_} * chunk_ - chunk_ / 2 +
                uint64_t{i - halves_from_} * (chunk_ / 2)) *
               8;
    }
    uint64_t chunk_stop(size_t i) const {
        return i + 1 >= chunk_count_ ? ~uint64_t{0} : chunk_begin(i + 1);
    }
    uint32_t history() const {
        return static_cast<uint32_t>(std::min<uint64_t>(member_decoded_, WINDOW_SIZE));
    }
    // Reads from the stream until `bytes` are held, the buffer is full or
    // the stream ends, or for `patience` milliseconds at the most when that
    // is not negative; whether `bytes` are held.
    bool read_until(size_t bytes, int patience = -1);
    // Whether chunk `index` can be begun: its input and a quarter chunk more
    // are there, or the input ends after it (waiting as read_until).
    bool chunk_ready(size_t index, int patience);
    // Whether a stream holds no more input for this segment: it has ended,
    // or the buffer is full.
    bool segment_read() const { return ended_ || size_ == capacity_; }
    // Drops the input before the confirmed place once everything before it is
    // delivered; false when a delivery fails.
    bool compact();
    void run_segment();
    void set_resume();
    // At least a window's worth, so that tiny chunks still hold many matches.
    size_t piece_limit() const { return std::max(chunk_ * OUTPUT_PER_INPUT, MIN_PIECE_LIMIT); }

    void decode_chunk(piece &p, size_t i, start_point first, uint32_t first_history);
    void find_and_decode(piece &p, size_t i, start_point first, uint32_t first_history);
    void run_chunks();
    void decode_from(piece &p, start_point from, uint32_t history);
    void hand_on_history(piece &next);
    void go_on(piece &p);
    bool confirm(piece_ptr p);
    bool deliver(size_t waiting);
    // Pieces being decoded, waiting for their turn or waiting to be delivered.
    size_t window() const { return threads_ + threads_ / 2 + 4; }
    bool deliver_one(piece &p);
    bool take(piece_ptr p);
    // Output buffers go round: pages once touched are not handed back to
    // the system and faulted in again for every piece.
    symbol_buffer take_buffer();
    void give_back(symbol_buffer buffer);

    const uint8_t *data_;
    size_t size_;  // the input bytes there are; only the reader's thread changes it
    const ParallelSource *source_;
    std::unique_ptr<stream_input> input_;  // the input read from the stream
    size_t capacity_ = 0;
    bool ended_ = false;      // the stream has ended (always, for input in memory)
    uint64_t consumed_ = 0;   // input bytes dropped from the front of the buffer
    size_t header_size_ = 0;  // the header of the member being delivered
    // A trailer that did not match: its offset, or NO_TRAILER.
    size_t bad_trailer_ = NO_TRAILER;
    resume_place boundary_;  // the last one delivered up to
    const ParallelSink &sink_;
    unsigned threads_;
    size_t chunk_;
    size_t chunk_count_ = 0;
    // Input in memory: the chunk from which on the chunks are half the size
    // (none: all of one size), as is the first.
    size_t halves_from_ = ~size_t{0};

    start_point expected_{0, true};
    uint64_t member_decoded_ = 0;  // bytes of the current member in confirmed pieces
    uint64_t decoded_ = 0;         // bytes of all confirmed pieces
    size_t member_offset_ = 0;     // the header of the member being delivered
    uint64_t member_sent_ = 0;     // its bytes delivered
    uint32_t member_crc_ = 0;      // their CRC-32
    bool at_input_end_ = false;
    bool delivery_failed_ = false;
    bool sound_ = true;  // nothing damaged found so far
    bool yield_;
    uint8_t recent_again_ = 0;  // of the last 4 chunks, those decoded again

    std::unique_ptr<uint8_t[]> window_;  // the 32 KiB before `expected_`
    std::unique_ptr<uint8_t[]> next_window_;
    std::deque<piece_ptr> delivery_;
    // The output buffers not in use: the caller's storage, or the read's own.
    std::unique_ptr<ParallelReadStorage> own_storage_;
    ParallelReadStorage::buffers *spare_;
    ParallelReadResult result_;
    chunk_scheduler pool_;  // last: joined first, while the rest still exists
};

symbol_buffer reader::take_buffer() {
    const size_t bytes = output_buffer_units(piece_limit()) * sizeof(uint16_t);
    {
        std::lock_guard<std::mutex> lock(spare_->mutex);
        std::vector<symbol_buffer> &spare = spare_->spare;
        if (!spare.empty()) {
            // One too small (kept from a read with smaller chunks) goes, so
            // that the buffers held never outnumber those a read needs.
            symbol_buffer b = std::move(spare.back());
            spare.pop_back();
            if (b.get_deleter().bytes >= bytes) return b;
        }
    }
    return allocate_symbols(bytes / sizeof(uint16_t));
}

void reader::give_back(symbol_buffer buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> lock(spare_->mutex);
    spare_->spare.push_back(std::move(buffer));
}

void reader::decode_from(piece &p, start_point from, uint32_t history) {
    const size_t size = p.input_size;
    p.start = from;
    p.limit = piece_limit();
    if (!p.buffer) p.use(take_buffer());
    if (!p.decoder) p.decoder = std::make_unique<marker_decoder>();
    if (from.member) {
        member_header_info h = parse_member_header(data_, size, from.position / 8);
        if (!h.valid) {
            p.how = piece_end::failed;
            return;
        }
        p.decoder->start(data_, size, uint64_t{h.data_offset} * 8, 0);
    } else if (from.stored) {
        if (!p.decoder->start_stored(data_, size, static_cast<size_t>(from.position / 8),
                                     history)) {
            p.how = piece_end::failed;
            return;
        }
    } else {
        p.decoder->start(data_, size, from.position, history);
    }
    if (p.handoff) p.decoder->watch(p.handoff.get(), start_code(from));
    go_on(p);
}

void reader::go_on(piece &p) {
    const size_t size = p.input_size;
    for (;;) {
        decode_stop s = p.decoder->run(p.out, p.limit, p.stop);
        p.lowest_marker = p.decoder->lowest_marker();
        uint64_t at = p.decoder->position();
        switch (s) {
            case decode_stop::boundary: {
                size_t length_offset;
                if (p.decoder->boundary_is_stored(length_offset))
                    p.end = {uint64_t{length_offset} * 8, false, true};
                else
                    p.end = {at, false, false};
                p.how = piece_end::boundary;
                return;
            }
            case decode_stop::output_full:
                p.end = {at, false, false};
                p.how = piece_end::output_full;
                return;
            case decode_stop::failed:
                p.how = piece_end::failed;
                return;
            case decode_stop::member_end:
                break;
        }
        size_t trailer = static_cast<size_t>((at + 7) / 8);
        if (trailer > size || size - trailer < TRAILER_SIZE) {
            p.how = piece_end::failed;
            return;
        }
        size_t next = trailer + TRAILER_SIZE;
        p.members.push_back({p.out.length, engine::load32(data_ + trailer),
                             engine::load32(data_ + trailer + 4), next});
        p.end = {uint64_t{next} * 8, true, false};
        if (next == size && p.input_whole) {
            p.how = piece_end::input_end;
            return;
        }
        member_header_info h = parse_member_header(data_, size, next);
        // What follows, when it is no header this reader takes, is for the
        // single-threaded reader.
        if (p.end.position >= p.stop || !h.valid) {
            p.how = piece_end::boundary;
            return;
        }
        p.decoder->start_stream(uint64_t{h.data_offset} * 8, p.out.length);
    }
}

void reader::decode_chunk(piece &p, size_t i, start_point first, uint32_t first_history) {
    // Memory short for a speculative piece: the reader decodes that stretch
    // again itself, or stops there.
    try {
        find_and_decode(p, i, first, first_history);
    } catch (const std::bad_alloc &) {
        p.how = piece_end::failed;
    }
}

void reader::find_and_decode(piece &p, size_t i, start_point first, uint32_t first_history) {
    if (i == 0) {
        decode_from(p, first, first_history);
        return;
    }
    // A start that fails to decode was a false one: the next is tried.
    for (uint64_t from = chunk_begin(i);;) {
        start_point s = find_start(data_, p.input_size, from, chunk_begin(i + 1));
        if (s.position == NO_POSITION) {
            p.start = s;
            p.how = piece_end::failed;
            return;
        }
        decode_from(p, s, WINDOW_SIZE);
        if (p.how != piece_end::failed) return;
        p.out.length = 0;
        p.out.bytes = nullptr;
        p.members.clear();
        from = s.position + 1;
    }
}

// Tells the worker that decodes `next` the history before `expected_`,
// which it has while its start is there.
void reader::hand_on_history(piece &next) {
    if (!next.handoff || expected_.member || pool_.ready(next.decoded)) return;
    std::memcpy(next.handoff->bytes, window_.get(), WINDOW_SIZE);
    next.handoff->valid_for.store(start_code(expected_), std::memory_order_release);
}

// Takes a piece that starts at `expected_`: checks what only the history can
// tell, moves the history on and has the piece resolved.  False when the
// data is damaged.
bool reader::confirm(piece_ptr p) {
    if (p->how == piece_end::failed) return false;
    uint32_t history =
        p->start.member ? 0
                        : static_cast<uint32_t>(std::min<uint64_t>(member_decoded_, WINDOW_SIZE));
    // A copy from before the member's first byte.
    if (p->lowest_marker < WINDOW_SIZE - history) return false;
    p->window.reset(new uint8_t[SYMBOL_MAP_SIZE]);
    build_symbol_map(window_.get(), p->window.get());
    advance_window(p->out, p->window.get(), next_window_.get());
    std::swap(window_, next_window_);
    if (p->start.member) member_decoded_ = 0;
    size_t length = p->out.length;
    decoded_ += length;
    member_decoded_ =
        p->members.empty() ? member_decoded_ + length : length - p->members.back().end;
    expected_ = p->end;
    if (p->how == piece_end::input_end) at_input_end_ = true;
    if (source_ && p->how == piece_end::boundary && !expected_.member) {
        p->end_window.reset(new uint8_t[WINDOW_SIZE]);
        std::memcpy(p->end_window.get(), window_.get(), WINDOW_SIZE);
        p->end_history = this->history();
    }

    const size_t marked = p->out.symbol_count();
    size_t begin = 0;
    for (size_t k = 0; k <= p->members.size(); ++k) {
        bool member_end = k < p->members.size();
        size_t end = member_end ? p->members[k].end : length;
        while (begin < end || member_end) {
            size_t stop = std::min(end, begin + PART_SIZE);
            if (begin < marked && stop > marked) stop = marked;
            p->parts.push_back({begin, stop, member_end && stop == end});
            begin = stop;
            if (stop == end) break;
        }
    }
    piece *raw = p.get();
    for (output_part &part : p->parts) {
        pool_.submit(
            [raw, &part, keep = p] {
                const piece_output &out = raw->out;
                size_t n = part.end - part.begin;
                uint32_t c = crc32(0, nullptr, 0);
                if (part.begin < raw->out.symbol_count()) {
                    // Resolved and checked in steps that stay in the cache
                    // between the two passes.
                    constexpr size_t STEP = 16384;
                    uint16_t *symbols = out.symbols + part.begin;
                    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(symbols);
                    for (size_t at = 0; at < n; at += STEP) {
                        size_t step = std::min(STEP, n - at);
                        resolve_markers(symbols, at, at + step, raw->window.get());
                        c = crc32(c, bytes + at, static_cast<uint32_t>(step));
                    }
                } else {
                    c = crc32(c, out.bytes + (part.begin - out.marked), static_cast<uint32_t>(n));
                }
                part.crc = c;
            },
            part.done, true);
    }
    delivery_.push_back(std::move(p));
    return true;
}

// Delivers one resolved piece and checks the trailers of the members that end
// in it.  False when the sink refuses or a trailer does not match.
bool reader::deliver_one(piece &p) {
    const size_t marked = p.out.symbol_count();
    size_t member = 0;
    for (const output_part &part : p.parts) {
        size_t n = part.end - part.begin;
        if (n != 0) {
            const uint8_t *bytes =
                part.begin < marked ? reinterpret_cast<const uint8_t *>(p.out.symbols + part.begin)
                                    : p.out.bytes + (part.begin - p.out.marked);
            if (!sink_(reinterpret_cast<const std::byte *>(bytes), n)) {
                result_.sink_failed = true;
                return false;
            }
            member_crc_ = combine_crc32(member_crc_, part.crc, n);
            member_sent_ += n;
        }
        if (!part.member_end) continue;
        const member_end &m = p.members[member++];
        if (m.crc != member_crc_ || m.size != static_cast<uint32_t>(member_sent_)) {
            bad_trailer_ = m.next_offset - TRAILER_SIZE;
            return false;
        }
        ++result_.members;
        result_.member_bytes += member_sent_;
        result_.framing_bytes += header_size_ + TRAILER_SIZE;
        result_.last_crc = member_crc_;
        boundary_ = resume_place{};
        boundary_.at = {uint64_t{m.next_offset} * 8, true, false};
        member_offset_ = m.next_offset;
        member_header_info next = parse_member_header(data_, size_, member_offset_);
        header_size_ = next.valid ? next.data_offset - member_offset_ : 0;
        member_sent_ = 0;
        member_crc_ = 0;
    }
    if (p.end_window) {
        boundary_.at = p.end;
        boundary_.window = std::move(p.end_window);
        boundary_.history = p.end_history;
        boundary_.crc = member_crc_;
        boundary_.sent = member_sent_;
    }
    give_back(std::move(p.buffer));
    p.window.reset();
    return true;
}

// Delivers the pieces at the front whose output is resolved, waiting for
// their resolution while more than `waiting` pieces wait.  Once a delivery
// has failed, nothing more is delivered.
bool reader::deliver(size_t waiting) {
    if (delivery_failed_) return false;
    while (!delivery_.empty()) {
        piece_ptr &p = delivery_.front();
        // Resolutions go first in the queue; while the backlog is short the
        // reader goes on confirming and handing out chunks rather than wait.
        if (delivery_.size() <= waiting &&
            !std::all_of(p->parts.begin(), p->parts.end(),
                         [&](const output_part &part) { return pool_.ready(part.done); }))
            break;
        for (const output_part &part : p->parts) pool_.wait(part.done);
        if (!deliver_one(*p)) {
            delivery_failed_ = true;
            return false;
        }
        delivery_.pop_front();
    }
    return true;
}

// Confirms a piece that starts at `expected_`, and the further pieces its
// chunk's output runs on into.  False when the data is damaged.
bool reader::take(piece_ptr p) {
    for (;;) {
        if (!confirm(p)) return false;
        if (p->how != piece_end::output_full) return true;
        // Data that expands this much goes on here on one thread, slower than
        // the single-threaded reader, which copies long matches fast.
        if (yield_ && member_decoded_ < YIELD_LIMIT) {
            result_.yielded = true;
            return false;
        }
        auto more = std::make_shared<piece>();
        more->input_size = p->input_size;
        more->input_whole = p->input_whole;
        more->start = p->end;
        more->stop = p->stop;
        more->limit = piece_limit();
        more->use(take_buffer());
        more->decoder = std::move(p->decoder);
        more->decoder->go_on_in_new_output(history());
        go_on(*more);
        p = std::move(more);
    }
}

bool reader::read_until(size_t bytes, int patience) {
    if (!ended_) {
        size_ = input_->wait_for(bytes, patience);
        ended_ = input_->ended();
        if (ended_) chunk_count_ = (size_ + chunk_ - 1) / chunk_;
    }
    return size_ >= bytes;
}

bool reader::chunk_ready(size_t index, int patience) {
    if (source_ != nullptr && !ended_) {
        // A chunk's last block may run on past its end.
        uint64_t need = chunk_begin(index + 1) / 8 + chunk_ / 4;
        read_until(static_cast<size_t>(std::min<uint64_t>(need, capacity_)), patience);
        if (!ended_ && size_ < need) return false;
    }
    return index < chunk_count_;
}

bool reader::compact() {
    if (!deliver(0)) return false;
    size_t base = static_cast<size_t>(std::min(expected_.position, boundary_.at.position) / 8);
    input_->drop_front(base);
    size_ -= base;
    consumed_ += base;
    expected_.position -= uint64_t{base} * 8;
    boundary_.at.position -= uint64_t{base} * 8;
    member_offset_ -= std::min(member_offset_, base);
    chunk_count_ = ended_ ? (size_ + chunk_ - 1) / chunk_ : ~size_t{0};
    return true;
}

// Where the single-threaded reader goes on after a stream: the input from
// the confirmed place on, with bits before it that bring a raw inflate
// stream there when that place lies inside a member.
void reader::set_resume() {
    size_ = input_->stop();
    result_.stream_read = input_->bytes_read();
    result_.stream_ended = input_->ended();
    auto rest = [&](size_t from) {
        result_.resume_input.insert(result_.resume_input.end(),
                                    reinterpret_cast<const std::byte *>(data_ + from),
                                    reinterpret_cast<const std::byte *>(data_ + size_));
    };
    if (bad_trailer_ != NO_TRAILER) {
        // The member's data is all read: an empty last block ends it, and
        // its trailer follows.
        result_.resume_inside_member = true;
        result_.resume_crc = member_crc_;
        result_.resume_length = member_sent_;
        result_.resume_header_size = static_cast<uint32_t>(header_size_);
        append_resume_prefix(result_.resume_input, nullptr, 0, 0, resume_kind::member_end, 0);
        rest(bad_trailer_);
        return;
    }
    // From the last place delivered up to; the bytes of the member
    // delivered after it are decoded again, and not delivered.
    const resume_place &b = boundary_;
    uint64_t again = member_sent_ - b.sent;
    if (b.at.member) {
        result_.resume_skip = again;
        rest(static_cast<size_t>(b.at.position / 8));
        return;
    }
    result_.resume_inside_member = true;
    result_.resume_crc = b.crc;
    result_.resume_length = b.sent;
    result_.resume_header_size = static_cast<uint32_t>(header_size_);
    result_.resume_history = b.history;
    result_.resume_skip = b.history + again;
    const uint8_t *history = b.window.get() + WINDOW_SIZE - b.history;
    size_t byte = static_cast<size_t>(b.at.position / 8);
    unsigned bit = static_cast<unsigned>(b.at.position % 8);
    if (b.at.stored) {
        append_resume_prefix(result_.resume_input, history, b.history, 0,
                             resume_kind::stored_length, 0);
        rest(byte);
    } else {
        append_resume_prefix(result_.resume_input, history, b.history, bit, resume_kind::block,
                             bit != 0 ? data_[byte] : 0);
        rest(bit != 0 ? byte + 1 : byte);
    }
}

ParallelReadResult reader::run() {
    if (source_) read_until(2 * chunk_);
    member_header_info first = parse_member_header(data_, size_, 0);
    if (!first.valid) {
        // The single-threaded reader from the start.
        if (source_) set_resume();
        return result_;
    }
    result_.first_mtime = first.mtime;
    header_size_ = first.data_offset;
    if (!source_) {
        chunk_count_ = (size_ + chunk_ - 1) / chunk_;
        // The chunks of the last round halves (a thread's worth of them
        // from the last half round), so that the threads end closer
        // together: a chunk that expands much at the end leaves the others
        // idle for half as long.
        if (chunk_count_ >= 3 * size_t{threads_} && chunk_ >= 2) {
            halves_from_ = chunk_count_ - (threads_ + 1) / 2;
            size_t half = chunk_ / 2;
            size_t rest = size_ - (halves_from_ * chunk_ - half);
            chunk_count_ = halves_from_ + (rest + half - 1) / half;
        }
    } else if (!ended_)
        chunk_count_ = ~size_t{0};
    // Memory short on this thread: what is confirmed is delivered, and the
    // single-threaded reader goes on from there.
    try {
        run_chunks();
    } catch (const std::bad_alloc &) {
        sound_ = false;
    }
    // Whatever was confirmed is delivered; the single-threaded reader takes
    // over inside the member being delivered, or at the header (or trailing
    // bytes) after the last one.
    if (deliver(0) && sound_ && at_input_end_) {
        result_.finished = true;
        result_.resume_offset = size_;
        if (source_) {
            input_->stop();
            result_.stream_read = input_->bytes_read();
            result_.stream_ended = input_->ended();
        }
        return result_;
    }
    result_.resume_offset = member_offset_;
    result_.resume_skip = member_sent_;
    if (source_ && !result_.sink_failed) set_resume();
    return result_;
}

void reader::run_chunks() {
    // Input in memory is one segment; a stream is read in segments of the
    // buffer's size, each begun at the confirmed place of the one before.
    for (;;) {
        run_segment();
        if (!sound_ || at_input_end_ || delivery_failed_ || source_ == nullptr || ended_) break;
        if (!compact()) {
            sound_ = false;
            return;
        }
    }
    // The last chunk's start lay past the confirmed place and was not
    // reached: the rest is decoded here, to the end of the input or to
    // whatever follows the last member.
    while (sound_ && !at_input_end_ && !delivery_failed_) {
        if (source_) read_until(capacity_);
        start_point from = expected_;
        auto again = std::make_shared<piece>();
        again->input_size = size_;
        again->input_whole = ended_;
        again->stop = NO_POSITION;
        decode_from(*again, expected_, history());
        sound_ = take(std::move(again));
        ++result_.chunks_decoded_again;
        if (expected_ == from) break;
    }
}

void reader::run_segment() {
    std::deque<piece_ptr> chunks;
    size_t submitted = 0;
    const start_point first = expected_;
    for (size_t i = 0; sound_ && !at_input_end_; ++i) {
        // Half as many chunks again as there are threads, with the pieces
        // waiting to be delivered, keep them busy while the chunks are taken
        // in order: chunks of one size expand, and so take, from one to ten
        // times as long as each other, and the next chunks go on while a
        // long one at the front ends.
        // A stream's input is waited for while the chunk at the front is
        // being decoded, a millisecond at a time, and with nothing left to
        // take once everything taken is delivered: damage found ends the
        // read even when the writer sends nothing more.  So is everything
        // taken when nothing is in flight.
        if (chunks.empty() && ((source_ && !ended_) || !delivery_.empty()) && !deliver(0)) {
            sound_ = false;
            break;
        }
        while (chunks.size() + delivery_.size() < window()) {
            if (!chunk_ready(submitted, chunks.empty() ? -1 : 1)) {
                if (chunks.empty() || segment_read() || pool_.ready(chunks.front()->decoded)) break;
                continue;
            }
            auto p = std::make_shared<piece>();
            p->input_size = size_;
            p->input_whole = ended_;
            size_t index = submitted++;
            p->stop = chunk_stop(index);
            if (index > 0 || !first.member) p->handoff = std::make_unique<history_handoff>();
            uint32_t first_history = 0;
            if (index == 0 && !first.member) {
                // A segment begun inside a member: its history is known.
                first_history = history();
                std::memcpy(p->handoff->bytes, window_.get(), WINDOW_SIZE);
                p->handoff->valid_for.store(start_code(first), std::memory_order_relaxed);
            }
            pool_.submit([this, p, index, first,
                          first_history] { decode_chunk(*p, index, first, first_history); },
                         p->decoded);
            chunks.push_back(std::move(p));
        }
        if (chunks.empty()) break;
        piece_ptr p = std::move(chunks.front());
        chunks.pop_front();
        pool_.wait(p->decoded);

        bool usable = p->start == expected_ && p->how != piece_end::failed;
        if (!usable) {
            // Decode again from the confirmed place: up to this chunk's start
            // when that lies ahead, so that its work may still count, or else
            // to the end of its range.
            bool ahead = p->start.position != NO_POSITION && p->how != piece_end::failed &&
                         p->start.position > expected_.position;
            auto again = std::make_shared<piece>();
            // A stored block's header lies in the bits before its LEN.
            again->stop = !ahead            ? p->stop
                          : p->start.stored ? p->start.position - STORED_HEADER_REACH
                                            : p->start.position;
            if (source_)
                read_until(
                    static_cast<size_t>(std::min<uint64_t>(capacity_, again->stop / 8 + chunk_)));
            again->input_size = size_;
            again->input_whole = ended_;
            decode_from(*again, expected_, history());
            sound_ = take(std::move(again));
            usable = sound_ && ahead && p->start == expected_;
            ++result_.chunks_decoded_again;
        }
        if (usable) {
            sound_ = take(std::move(p));
            ++result_.chunks_confirmed;
            if (sound_ && !chunks.empty()) hand_on_history(*chunks.front());
        } else {
            give_back(std::move(p->buffer));
        }
        // The single-threaded reader is faster where most chunks must be
        // decoded again here, and where the data hardly expands (stored
        // blocks: it copies them straight through).
        recent_again_ = static_cast<uint8_t>((recent_again_ << 1 | !usable) & 15);
        uint64_t read = consumed_ + expected_.position / 8;
        bool serial_faster = (i >= 3 && std::popcount(recent_again_) >= 3) ||
                             (i >= 1 && decoded_ < MIN_EXPANSION * read);
        if (yield_ && sound_ && serial_faster && member_decoded_ < YIELD_LIMIT) {
            sound_ = false;
            result_.yielded = true;
        }
        // Room for a thread's worth of chunks in flight.
        if (!deliver(window() - threads_)) sound_ = false;
    }
    // Chunks still in flight (after damage) finish before the segment ends.
    for (piece_ptr &p : chunks) pool_.wait(p->decoded);
}

}  // namespace

unsigned parallel_default_threads() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) return 1;
    return static_cast<unsigned>(std::min<long>(online, MAX_THREADS));
}

size_t parallel_default_chunk_size(size_t size, unsigned threads) {
    // Chunks of about 1 MiB: large beside the search for a start and the
    // history carried from chunk to chunk, small enough to keep every thread
    // busy.  Their count is rounded to a whole number of rounds of the
    // threads, so that the last round is not one chunk long.
    constexpr size_t ABOUT = size_t{1} << 20;
    if (threads == 0) threads = parallel_default_threads();
    size_t chunks = (size + ABOUT - 1) / ABOUT;
    if (chunks > threads) chunks = (chunks + threads / 2) / threads * threads;
    return chunks == 0 ? ABOUT : (size + chunks - 1) / chunks;
}

ParallelReadResult parallel_read_members(std::span<const std::byte> input, const ParallelSink &sink,
                                         const ParallelReadOptions &options) {
    reader r(input, nullptr, sink, options);
    return r.run();
}

ParallelReadResult parallel_read_stream(const ParallelSource &source, const ParallelSink &sink,
                                        const ParallelReadOptions &options,
                                        std::span<const std::byte> first_bytes) {
    reader r(first_bytes, &source, sink, options);
    return r.run();
}

}  // namespace qelt
