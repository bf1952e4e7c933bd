// inffast.cpp: the fast code decoder: a 64-bit bit buffer refilled eight
// bytes at a time, up to three literals (or pairs of literals) per refill,
// matches copied in wide pieces.
#include "inffast.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "frame/cpu_features.h"
#include "infcodes.h"
#include "infutil.h"

namespace qelt::engine {

namespace {

// Bytes past a match that a wide copy may write before putting them back.
constexpr uint32_t copy_overrun = 32;
// Room in which any iteration of the fast loop fits: two literals (two
// pairs of them where the table holds pairs), then the longest match with
// its overrun.
constexpr long roomy_margin(bool paired) { return (paired ? 4 : 2) + 258 + copy_overrun; }

// 16 bytes in a vector register (a compiler extension that every target has);
// a byte array would live on the stack.
typedef uint8_t bytes16 __attribute__((vector_size(16)));

// The 16 bytes at `at`, held in a register while a copy may overwrite them.
struct saved16 {
    bytes16 bytes;
    explicit saved16(const uint8_t *at) { std::memcpy(&bytes, at, 16); }
    void put_back(uint8_t *at) const { std::memcpy(at, &bytes, 16); }
};

// The 32 bytes at `at`, likewise.
struct saved32 {
    saved16 low, high;
    explicit saved32(const uint8_t *at) : low(at), high(at + 16) {}
    void put_back(uint8_t *at) const {
        low.put_back(at);
        high.put_back(at + 16);
    }
};

inline void copy8(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 8); }
inline void copy16(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 16); }

// Copies from `from` to `out` up to `end` in pieces of `piece` bytes, each
// reading only bytes already in place (`from` lies at least a piece behind):
// the first 32 bytes whatever the length, so up to 31 bytes past `end`.
template <uint32_t piece>
inline void copy_in_pieces(uint8_t *out, const uint8_t *from, uint8_t *end) {
    for (uint32_t i = 0; i < 32; i += piece) std::memcpy(out + i, from + i, piece);
    if (end - out > 32) {
        out += 32;
        from += 32;
        do {
            std::memcpy(out, from, piece);
            out += piece;
            from += piece;
        } while (out < end);
    }
}

// Copies a match of `length` bytes from `distance` bytes back, the source
// lying wholly inside the memory below `out`.  The first 32 bytes are copied
// whatever the length, which covers most matches without a branch on it; the
// copy may thus run up to 31 bytes past the match, which must be free room.
// A piece is wide only where the distance makes every byte it reads already
// written.
inline void copy_match_into_room(uint8_t *out, size_t distance, size_t length) {
    const uint8_t *from = out - distance;
    uint8_t *const end = out + length;
    if (distance >= 16) {
        copy_in_pieces<16>(out, from, end);
    } else if (distance >= 8) {
        copy_in_pieces<8>(out, from, end);
    } else if (distance == 1) {
        uint64_t pattern = 0x0101010101010101ull * *from;
        do {
            std::memcpy(out, &pattern, 8);
            std::memcpy(out + 8, &pattern, 8);
            out += 16;
        } while (out < end);
    } else {
        // Distances 2 to 7: the bytes repeat with the distance as period, so
        // once the first multiple of it that reaches 8 is written, 8-byte
        // pieces can take their source that many bytes back.  Those first
        // bytes go in 8-byte pieces a distance apart, each reading what the
        // one before wrote: every piece gets the distance's bytes right, and
        // the rest it writes, beyond them, is written again after it.
        static constexpr uint8_t period_of[8] = {0, 0, 8, 9, 8, 10, 12, 14};
        const uint32_t period = period_of[distance];
        uint8_t *const head_end = out + (period - distance);
        do {
            copy8(out, out - distance);
            out += distance;
        } while (out < head_end);
        from = out - period;
        while (out < end) {
            copy8(out, from);
            out += 8;
            from += 8;
        }
    }
}

// As copy_match_into_room, for a window: the up to 31 bytes past the match
// are history of a window that has gone round (its oldest bytes), so they are
// saved first and put back.  (In the caller's output they are free room, and
// putting them back would cost a load that waits on the match's stores.)
inline void copy_match(uint8_t *out, size_t distance, size_t length) {
    const saved32 saved(out + length);
    copy_match_into_room(out, distance, length);
    saved.put_back(out + length);
}

// Copies a match of up to 32 bytes whose source lies 16 or more bytes ahead
// of `out`, with 32 readable bytes there; the bytes past it are put back.
inline void copy_ahead(uint8_t *out, const uint8_t *from, uint32_t length) {
    const saved16 saved(out + length);
    copy16(out, from);
    if (length > 16) copy16(out + 16, from + 16);
    saved.put_back(out + length);
}

// Copies `length` bytes from `from`, which lies at or above `to` and may
// overlap it, reading nothing past from + length.  A 16-byte piece reads
// only bytes not yet overwritten when `from` is 16 or more bytes ahead; the
// last piece ends on the last byte and rewrites bytes with their own values.
inline void copy_forward(uint8_t *to, const uint8_t *from, uint32_t length) {
    if (length >= 16 && from - to >= 16) {
        for (uint32_t i = 0; i + 16 <= length; i += 16) copy16(to + i, from + i);
        copy16(to + length - 16, from + length - 16);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

inline uint64_t low_bits(uint64_t bits, uint32_t n) { return bits & ((uint64_t{1} << n) - 1); }

// The low bits of `bits` that an entry's low byte counts.  With BMI2 one
// instruction, which reads only that byte of the entry.
template <int variant>
inline __attribute__((always_inline)) uint64_t entry_low_bits(uint64_t bits, uint32_t entry) {
#if defined(__x86_64__)
    if constexpr (variant == 1) {
        uint64_t low;
        asm("bzhi %2, %1, %0" : "=r"(low) : "rm"(bits), "r"(uint64_t{entry}));
        return low;
    }
#endif
    return low_bits(bits, entry & 0xff);
}

// The bytes a refill moves the input on: 7, less the whole bytes held (of
// which only the low 6 bits of `bit_count` tell).  With BMI1 the complement
// and the mask are one instruction.
template <int variant>
inline __attribute__((always_inline)) uint32_t refill_step(uint32_t bit_count) {
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (variant == 1) {
        uint32_t missing;
        asm("andn %2, %1, %0" : "=r"(missing) : "r"(bit_count), "r"(63u));
        return missing >> 3;
    }
#endif
    return (~bit_count & 63) >> 3;
}

// Copies `count` bytes of window history that start `back` bytes before the
// window index `at`, going round the window's end; `back` is at least `count`,
// so the source lies wholly before `at` in the history.
inline void copy_from_history(uint8_t *to, const block_decoder_state *s, uint32_t at, uint32_t back,
                              uint32_t count) {
    const uint32_t size = static_cast<uint32_t>(s->window_end - s->window_start);
    const uint32_t from = at >= back ? at - back : at + size - back;
    // At most two pieces: up to the window's end, then from its start.
    const uint32_t head = count < size - from ? count : size - from;
    std::memcpy(to, s->window_start + from, head);
    std::memcpy(to + head, s->window_start, count - head);
}

// After `n` bytes were decoded straight into the caller's output (ending at
// `end`), from a window with nothing pending: delivers them as inflate_flush
// would have.  Their copy into the window waits (window_lag), since the
// next run of this call reads them in place.
void deliver_direct(block_decoder_state *s, codec_stream *stream, const uint8_t *end, uint32_t n) {
    if (n == 0) return;
    const uint8_t *const begin = end - n;
    stream->output_available -= n;
    stream->output_total += n;
    if (s->check_function != nullptr) {
        s->check_value = s->check_function(s->check_value, begin, n);
        stream->checksum = s->check_value;
    }
    stream->output_next += n;
    s->window_lag += n;
}

}  // namespace

namespace {

// The loop proper.  Plain statements rather than helpers taking the bit
// buffer by reference keep it in a register across the byte stores.  Only the
// low byte of bit_count is meaningful (it never exceeds 64): whole entries are
// subtracted from it, sparing the extraction of their low byte.
#define REFILL()                                \
    do {                                        \
        bits |= load64(in) << (bit_count & 63); \
        in += refill_step<variant>(bit_count);  \
        bit_count |= 56;                        \
    } while (0)
#define CONSUME(entry)         \
    do {                       \
        bits >>= (entry)&0xff; \
        bit_count -= (entry);  \
    } while (0)
// A length or distance: the base plus the extra bits that follow the code
// (`saved` holding the bits from the code on).  Bits 12-15 of such an entry
// are clear, so the shift needs no narrower mask.
#define VALUE_OF(entry) \
    (((entry) >> 16) +  \
     static_cast<uint32_t>(entry_low_bits<variant>(saved, entry) >> (((entry) >> 8) & 63)))
// A table without pairs has bit 31 set in every literal entry and in no other.
#define IS_LITERAL(entry) (paired ? ((entry)&ENTRY_LITERAL) != 0 : static_cast<int32_t>(entry) < 0)
#define LITERAL_OF(entry) static_cast<uint8_t>((entry) >> 16)
// A root entry's literal or pair of literals.  The roomy loop of a paired
// table takes both of a pair: into the caller's output, whose bytes past
// `out` are free room, as one 2-byte store (of a single literal the second
// byte is written again later); in the window, whose next byte may be its
// oldest history, the second byte goes where the count puts it and the
// first after it.  The careful loop takes the first literal only, so that
// each literal's room is tested.  A table without pairs has single literals
// alone.
#define ROOT_LITERALS(entry)                                                \
    do {                                                                    \
        if (paired && roomy) {                                              \
            CONSUME(entry);                                                 \
            const uint32_t second = ((entry)&ENTRY_SECOND_LITERAL) != 0;    \
            if (direct) {                                                   \
                const uint16_t both = static_cast<uint16_t>((entry) >> 16); \
                std::memcpy(out, &both, 2);                                 \
            } else {                                                        \
                out[second] = static_cast<uint8_t>((entry) >> 24);          \
                out[0] = LITERAL_OF(entry);                                 \
            }                                                               \
            out += 1 + second;                                              \
        } else if (paired) {                                                \
            bits >>= entry_code_bits(entry);                                \
            bit_count -= entry_code_bits(entry);                            \
            *out++ = LITERAL_OF(entry);                                     \
        } else {                                                            \
            CONSUME(entry);                                                 \
            *out++ = LITERAL_OF(entry);                                     \
        }                                                                   \
    } while (0)
// Follows a link: drops the root bits and looks up the sub-table.
#define FOLLOW(table, entry)                                                  \
    do {                                                                      \
        CONSUME(entry);                                                       \
        entry = table[((entry) >> 16) + low_bits(bits, ((entry) >> 8) & 15)]; \
    } while (0)

// `direct`: decodes into the caller's output (the window having nothing
// pending), matches reaching further back than this call's output taking
// their first bytes from the window's history; the window is brought up to
// date on leaving.
// `roomy`: runs only while any symbol fits the room (below roomy_end), so
// that the room is tested once per iteration; the other loop takes the rest
// of the room, where each symbol's room is tested.
// `paired`: the literal root holds pairs of literals.
template <int variant, bool direct, bool paired, bool roomy>
inline __attribute__((always_inline)) int fast_loop(const decoding_tables *tables,
                                                    block_decoder_state *s, codec_stream *stream) {
    const uint8_t *in = stream->input_next;
    uint32_t bit_count = s->bit_count;
    uint64_t bits = low_bits(s->bit_buffer, bit_count);
    uint8_t *out = direct ? stream->output_next : s->write_pos;
    uint8_t *const out_end = direct ? out + stream->output_available : out + window_room(s, out);
    // Where the direct loop began, and where the window's history ends: the
    // bytes of earlier direct runs of this call are not in it yet.
    uint8_t *const loop_base = out;
    const uint8_t *const window_base = direct ? out - s->window_lag : out;
    // The first byte of history that lies in the memory being written: the
    // window's start, or where this call's output began (every byte from
    // there on was delivered during the call, so it is history in place).
    // Values needed only on rare paths are read from the records there, to
    // keep the hot ones in registers.
    const uint8_t *const history_base = direct ? s->output_origin : s->window_start;
    const uint32_t *const literal_table = tables->literal;
#define distance_table (tables->distance)
    constexpr uint64_t literal_mask = (1u << LITERAL_ROOT_BITS) - 1;
    constexpr uint64_t distance_mask = (1u << DISTANCE_ROOT_BITS) - 1;
    int result = RESULT_OK;
    uint32_t entry;

    // Input: an iteration refills at most twice, each reading 8 bytes and
    // moving on at most 7, so 16 bytes at its start keep every read inside
    // the input; the refill before the first moves on at most 7 of the
    // FAST_MIN_INPUT bytes the loop starts with.
    // Bits: at the top of an iteration at least 28 are held, enough for a
    // literal (11, the root width, at most) with the next lookup, or for a
    // length (20 with its extra bits, through a sub-table) with the lookup
    // of its distance.  A refill follows the first literal's lookup and the
    // length's, so that no lookup waits for one: after it, at least 56
    // bits are held, enough for two more literals with 28 left, or for a
    // distance with its extra bits (28) with 28 left.  The next root entry
    // is looked up as soon as the symbol before is dropped.
    // Room: below roomy_end any iteration fits, a match with its overrun,
    // so literals go three at a time and a match is copied at once unless
    // its source lies before history_base; from there on literals go three
    // at a time only while two more bytes fit, and a match that does not fit
    // is handed to the step machine decoded, to be copied with the window's
    // room rule.
    const uint8_t *const in_limit =
        stream->input_available >= FAST_MIN_INPUT ? in + stream->input_available - 15 : in;
    constexpr long margin = roomy_margin(paired);
    uint8_t *const roomy_end = out_end - out > margin ? out_end - margin : out;
    uint8_t *const out_limit = roomy ? roomy_end : out_end;
    if (!(in < in_limit && out < out_limit)) goto finish;
    REFILL();
    entry = literal_table[bits & literal_mask];
    for (;;) {
        // Here at least 28 bits are held and entry is the root entry of the
        // next symbol.
        if (IS_LITERAL(entry)) {
            ROOT_LITERALS(entry);
            entry = literal_table[bits & literal_mask];
            REFILL();
            // Two more literals fit below roomy_end, or where two bytes
            // of room are left (a match after them tests its own room).
            if (__builtin_expect(roomy || out_end - out >= 2, 1)) {
                if (IS_LITERAL(entry)) {
                    ROOT_LITERALS(entry);
                    entry = literal_table[bits & literal_mask];
                    if (IS_LITERAL(entry)) {
                        ROOT_LITERALS(entry);
                        entry = literal_table[bits & literal_mask];
                        goto next;
                    }
                }
            } else {
                goto next;
            }
        }
        if (__builtin_expect(entry & ENTRY_EXCEPTIONAL, 0)) {
            if (entry & ENTRY_LINK) {
                FOLLOW(literal_table, entry);
                if (IS_LITERAL(entry)) {
                    CONSUME(entry);
                    *out++ = LITERAL_OF(entry);
                    entry = literal_table[bits & literal_mask];
                    REFILL();
                    goto next;
                }
            }
            if (entry & ENTRY_EXCEPTIONAL) {
                CONSUME(entry);
                if (entry & ENTRY_END_OF_BLOCK) {
                    result = RESULT_STREAM_END;
                } else {
                    stream->message = "invalid literal/length code";
                    result = RESULT_DATA_ERROR;
                }
                goto finish;
            }
        }
        {
            uint64_t saved = bits;
            CONSUME(entry);
            uint32_t length = VALUE_OF(entry);
            entry = distance_table[bits & distance_mask];
            REFILL();
            if (entry & ENTRY_EXCEPTIONAL) {
                if (entry & ENTRY_LINK) FOLLOW(distance_table, entry);
                if (entry & ENTRY_EXCEPTIONAL) {
                    CONSUME(entry);
                    stream->message = "invalid distance code";
                    result = RESULT_DATA_ERROR;
                    goto finish;
                }
            }
            saved = bits;
            CONSUME(entry);
            uint32_t distance = VALUE_OF(entry);
            // Bytes of this call's output that a match may reach; in the
            // direct loop no more than a window, as decoding into it allows.
            // The direct loop runs only with a window of the largest size,
            // which every distance fits, so its output reaches back as far
            // as it has been written.
            uint32_t behind = static_cast<uint32_t>(out - history_base);
            if (__builtin_expect((!roomy && out >= roomy_end) || distance > behind, 0)) {
                // In the direct loop the window's history ends at window_base.
                const uint32_t window_back = distance - static_cast<uint32_t>(out - window_base);
                bool has_source =
                    direct ? distance <= behind || distance_has_source(s, s->write_pos, window_back)
                           : distance_has_source(s, out, distance);
                if (!has_source) {
                    stream->message = message_distance_too_far;
                    result = RESULT_DATA_ERROR;
                    goto finish;
                }
                if (length > static_cast<uint32_t>(out_end - out)) {
                    code_decoder_state *c = &s->code_decoder;
                    c->copy_length = length;
                    c->copy_distance = distance;
                    c->step = STEP_MATCH_COPY;
                    goto finish;
                }
                entry = literal_table[bits & literal_mask];
                // The common wrapped match: a short one whose source lies
                // wholly in the window's last 32 bytes or earlier, at least
                // 16 bytes ahead of `out`, so two 16-byte pieces read only
                // bytes not yet overwritten and nothing past window_end.
                if (!direct && distance > behind && length <= 32 && distance - behind >= 32 &&
                    static_cast<uint32_t>(s->window_end - s->window_start) - distance >= 16 &&
                    length + copy_overrun <= static_cast<uint32_t>(out_end - out)) {
                    copy_ahead(out, s->window_end - (distance - behind), length);
                    out += length;
                    if (in < in_limit && out < out_limit) continue;
                    break;
                }
                if (direct && distance > behind) {
                    // The first bytes lie in the window's history, before
                    // this call's output.
                    uint32_t first = length < distance - behind ? length : distance - behind;
                    copy_from_history(out, s, static_cast<uint32_t>(s->write_pos - s->window_start),
                                      window_back, first);
                    out += first;
                    length -= first;
                } else if (distance > behind) {
                    // The history wraps: the first bytes come from the end
                    // of the window, which lies at or above `out`; the rest
                    // is an ordinary match whose source starts at window_start.
                    uint32_t first = length < distance - behind ? length : distance - behind;
                    copy_forward(out, s->window_end - (distance - behind), first);
                    out += first;
                    length -= first;
                }
                if (length == 0) {
                    // the whole match came from the end of the window
                } else if (length + copy_overrun <= static_cast<uint32_t>(out_end - out)) {
                    copy_match(out, distance, length);
                } else {
                    const uint8_t *from = out - distance;
                    for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
                }
            } else {
                entry = literal_table[bits & literal_mask];
                // The direct loop's output past `out` is free room.
                if (direct)
                    copy_match_into_room(out, distance, length);
                else
                    copy_match(out, distance, length);
            }
            out += length;
        }
    next:
        if (!(in < in_limit && out < out_limit)) break;
    }

finish:
    // Whole bytes pulled but not used go back to the input.
    bit_count &= 0xff;
    in -= bit_count >> 3;
    bit_count &= 7;
    s->bit_buffer = static_cast<uint32_t>(low_bits(bits, bit_count));
    s->bit_count = bit_count;
    stream->input_total += static_cast<uint32_t>(in - stream->input_next);
    stream->input_available -= static_cast<uint32_t>(in - stream->input_next);
    stream->input_next = in;
    if (direct)
        deliver_direct(s, stream, out, static_cast<uint32_t>(out - loop_base));
    else
        s->write_pos = out;
    return result;
}

#undef REFILL
#undef CONSUME
#undef IS_LITERAL
#undef VALUE_OF
#undef LITERAL_OF
#undef ROOT_LITERALS
#undef FOLLOW
#undef distance_table

using fast_loop_function = int (*)(const decoding_tables *, block_decoder_state *, codec_stream *);

// One way of running the fast decoder: the loop through the window and the
// one straight into the caller's output, of one kind, each for tables with
// and without pairs of literals, and the cpu_feature groups they need.
struct fast_loop_path {
    const char *name;
    fast_loop_function window, direct, window_paired, direct_paired;
    uint32_t needs;
};

// The roomy loop first, then the careful one for what room is left (which
// returns at once when the roomy loop stopped for lack of input).
template <int variant, bool direct, bool paired>
inline __attribute__((always_inline)) int fast_loops(const decoding_tables *tables,
                                                     block_decoder_state *s, codec_stream *stream) {
    const int result = fast_loop<variant, direct, paired, true>(tables, s, stream);
    if (result != RESULT_OK || stream->input_available < FAST_MIN_INPUT) return result;
    return fast_loop<variant, direct, paired, false>(tables, s, stream);
}

// The loops of one variant, direct or not, with or without pairs.
#define FAST_LOOP_FUNCTION(name, attributes, variant, direct, paired)          \
    attributes int name(const decoding_tables *tables, block_decoder_state *s, \
                        codec_stream *stream) {                                \
        return fast_loops<variant, direct, paired>(tables, s, stream);         \
    }
#if defined(__x86_64__) || defined(__i386__)
#define BMI2 __attribute__((target("bmi,bmi2")))
FAST_LOOP_FUNCTION(fast_loop_bmi2, BMI2, 1, false, false)
FAST_LOOP_FUNCTION(fast_loop_bmi2_direct, BMI2, 1, true, false)
FAST_LOOP_FUNCTION(fast_loop_bmi2_paired, BMI2, 1, false, true)
FAST_LOOP_FUNCTION(fast_loop_bmi2_direct_paired, BMI2, 1, true, true)
#undef BMI2
#endif
FAST_LOOP_FUNCTION(fast_loop_portable, , 0, false, false)
FAST_LOOP_FUNCTION(fast_loop_portable_direct, , 0, true, false)
FAST_LOOP_FUNCTION(fast_loop_portable_paired, , 0, false, true)
FAST_LOOP_FUNCTION(fast_loop_portable_direct_paired, , 0, true, true)
#undef FAST_LOOP_FUNCTION

// Portable first, fastest last, as the checksums list theirs.  BMI2's shifts
// by a register and its bit extraction shorten the chain from one symbol's
// table entry to the next symbol's lookup.
constexpr fast_loop_path fast_loop_paths[] = {
    {"inflate_fast_portable", fast_loop_portable, fast_loop_portable_direct,
     fast_loop_portable_paired, fast_loop_portable_direct_paired, 0},
#if defined(__x86_64__) || defined(__i386__)
    {"inflate_fast_bmi2", fast_loop_bmi2, fast_loop_bmi2_direct, fast_loop_bmi2_paired,
     fast_loop_bmi2_direct_paired, CPU_BMI2},
#endif
};

// Chosen at the first call; threads that race to it store the same choice.
std::atomic<const fast_loop_path *> chosen_loop{nullptr};

const fast_loop_path *chosen_fast_loops() {
    const fast_loop_path *chosen = chosen_loop.load(std::memory_order_relaxed);
    if (chosen == nullptr) {
        chosen = &best_usable_path(fast_loop_paths, std::size(fast_loop_paths));
        chosen_loop.store(chosen, std::memory_order_relaxed);
    }
    return chosen;
}

std::atomic<bool> direct_allowed{true};

}  // namespace

void inflate_fast_catch_up(block_decoder_state *s, const codec_stream *stream) {
    const uint32_t n = s->window_lag;
    if (n == 0) return;
    s->window_lag = 0;
    const uint8_t *const end = stream->output_next;
    const uint32_t size = static_cast<uint32_t>(s->window_end - s->window_start);
    const uint32_t at = static_cast<uint32_t>(s->write_pos - s->window_start);
    const uint32_t kept = n < size ? n : size;
    // Window index of the first kept byte, and of the byte after the last.
    const uint32_t first = static_cast<uint32_t>((at + (n - kept)) % size);
    const uint32_t after = static_cast<uint32_t>((static_cast<uint64_t>(at) + n) % size);
    const uint32_t head = kept < size - first ? kept : size - first;
    std::memcpy(s->window_start + first, end - kept, head);
    if (kept > head) std::memcpy(s->window_start, end - kept + head, kept - head);
    if (static_cast<uint64_t>(at) + n >= size) s->window_full = 1;
    s->write_pos = s->read_pos = s->window_start + after;
}

int inflate_fast(const decoding_tables *tables, block_decoder_state *s, codec_stream *stream) {
    const fast_loop_path *path = chosen_fast_loops();
    return (tables->paired ? path->window_paired : path->window)(tables, s, stream);
}

int inflate_fast_direct(const decoding_tables *tables, block_decoder_state *s,
                        codec_stream *stream) {
    const fast_loop_path *path = chosen_fast_loops();
    return (tables->paired ? path->direct_paired : path->direct)(tables, s, stream);
}

void allow_direct_output(bool allowed) { direct_allowed.store(allowed, std::memory_order_relaxed); }

bool direct_output_allowed() { return direct_allowed.load(std::memory_order_relaxed); }

void use_portable_fast_loops(bool portable) {
    chosen_loop.store(portable ? &fast_loop_paths[0] : nullptr, std::memory_order_relaxed);
}

}  // namespace qelt::engine
