// marker_decoder.cpp: decoding DEFLATE blocks into 16-bit symbols with
// markers for the bytes that come from an unknown history.
#include "parallel/marker_decoder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "frame/deflate_format.h"

namespace qelt::parallel {

namespace fmt = qelt::format;

namespace {

bool shape_allowed(code_shape shape, header_rule rule, bool distances) {
    if (shape == code_shape::complete) return true;
    if (shape == code_shape::oversubscribed || shape == code_shape::incomplete) return false;
    // Encoders write a distance code of one symbol, or none, for blocks with
    // few or no matches; the single-threaded decoder accepts both for every
    // code.
    return rule == header_rule::decode || distances;
}

// Copies a match whose source lies wholly inside the output.  Pieces of 16
// bytes, the first two whatever the length (which covers most matches
// without a branch on it), may run up to 31 bytes past the end: the output
// keeps that slack free.  A piece read from `distance` back overlaps its own
// output only when the distance is shorter than the piece, which the piece
// sizes rule out.
template <typename T>
inline void copy_match(T *to, uint32_t distance, uint32_t length) {
    const T *from = to - distance;
    constexpr uint32_t per_piece = 16 / sizeof(T);
    if (distance >= per_piece) {
        std::memcpy(to, from, 16);
        std::memcpy(to + per_piece, from + per_piece, 16);
        for (uint32_t i = 2 * per_piece; i < length; i += per_piece)
            std::memcpy(to + i, from + i, 16);
    } else if (distance == 1) {
        std::fill(to, to + length, from[0]);
    } else if (distance * sizeof(T) >= 8) {
        // Pieces of 8 bytes, each read wholly before the output it overlaps.
        constexpr uint32_t per_word = 8 / sizeof(T);
        for (uint32_t i = 0; i < length; i += per_word) std::memcpy(to + i, from + i, 8);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

// The last position before `end`, at or after `begin`, that holds a marker;
// `end` when none does.
size_t last_marker(const uint16_t *symbols, size_t begin, size_t end) {
    constexpr size_t STEP = 32;
    size_t at = end;
    while (at - begin >= STEP) {
        uint16_t any = 0;
        for (size_t i = at - STEP; i < at; ++i) any |= symbols[i];
        if (any >= MARKER_BASE) break;
        at -= STEP;
    }
    while (at > begin) {
        --at;
        if (symbols[at] >= MARKER_BASE) return at;
    }
    return end;
}

}  // namespace

bool read_dynamic_tables(bit_input &in, literal_table &literal, distance_table &distance,
                         header_rule rule) {
    in.refill();
    uint32_t literal_count = in.peek(5) + 257;
    uint32_t distance_count = (in.peek(10) >> 5) + 1;
    uint32_t length_code_count = (in.peek(14) >> 10) + 4;
    in.drop(14);
    if (literal_count > fmt::LITERAL_SYMBOLS || distance_count > fmt::DISTANCE_CODES) return false;

    uint8_t code_lengths[fmt::CODE_LENGTH_SYMBOLS] = {};
    for (uint32_t i = 0; i < length_code_count; ++i)
        code_lengths[fmt::code_length_order[i]] = static_cast<uint8_t>(in.take(3));
    code_shape shape = classify_lengths(code_lengths, fmt::CODE_LENGTH_SYMBOLS);
    if (!(shape == code_shape::complete ||
          (shape == code_shape::single && rule == header_rule::decode)))
        return false;
    length_code_table length_table;
    build_length_code_table(length_table, code_lengths);

    uint8_t lengths[fmt::LITERAL_SYMBOLS + fmt::DISTANCE_CODES];
    const uint32_t total = literal_count + distance_count;
    for (uint32_t i = 0; i < total;) {
        in.refill();
        uint32_t e = look_up(length_table, in.buffer);
        if (!entry_is_literal(e)) return false;
        in.drop(entry_length(e));
        uint32_t symbol = entry_value(e);
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            repeated = lengths[i - 1];
        }
        uint32_t extra = fmt::code_length_extra_bits[symbol];
        uint32_t count = fmt::code_length_repeat_base[symbol - 16] + in.peek(extra);
        in.drop(extra);
        if (i + count > total) return false;
        std::memset(lengths + i, repeated, count);
        i += count;
    }

    if (!shape_allowed(classify_lengths(lengths, literal_count), rule, false)) return false;
    if (rule == header_rule::search && lengths[fmt::END_BLOCK] == 0) return false;
    if (!shape_allowed(classify_lengths(lengths + literal_count, distance_count), rule, true))
        return false;
    build_literal_table(literal, lengths, literal_count);
    build_distance_table(distance, lengths + literal_count, distance_count);
    return true;
}

void marker_decoder::start(const uint8_t *data, size_t size, uint64_t bit_position,
                           uint32_t history) {
    input_.reset(data, size, bit_position);
    state_ = block::header;
    last_block_ = false;
    history_ = history;
    stream_start_ = 0;
    lowest_marker_ = WINDOW_SIZE;
    check_at_ = 0;
    handoff_ = nullptr;
}

void marker_decoder::start_stream(uint64_t bit_position, size_t stream_start) {
    input_.reset(input_.data, input_.size, bit_position);
    state_ = block::header;
    last_block_ = false;
    history_ = 0;
    stream_start_ = stream_start;
    check_at_ = stream_start;
}

namespace {

// Whether LEN and NLEN of a stored block at `offset` agree.
bool stored_lengths_agree(const uint8_t *data, size_t size, size_t offset) {
    return offset <= size && size - offset >= 4 &&
           (engine::load16(data + offset) ^ engine::load16(data + offset + 2)) == 0xffff;
}

}  // namespace

bool marker_decoder::start_stored(const uint8_t *data, size_t size, size_t length_offset,
                                  uint32_t history) {
    if (!stored_lengths_agree(data, size, length_offset)) return false;
    start(data, size, uint64_t{length_offset} * 8, history);
    input_.align_to_byte();
    stored_left_ = engine::load16(data + length_offset);
    input_.next = length_offset + 4;
    state_ = block::stored;
    return true;
}

bool marker_decoder::boundary_is_stored(size_t &length_offset) const {
    bit_input in = input_;
    in.refill();
    if (in.peek(3) != 0) return false;
    length_offset = static_cast<size_t>((in.position() + 3 + 7) / 8);
    return stored_lengths_agree(input_.data, input_.size, length_offset);
}

void marker_decoder::go_on_in_new_output(uint32_t history) {
    history_ = history;
    stream_start_ = 0;
    lowest_marker_ = WINDOW_SIZE;
    check_at_ = 0;
    handoff_ = nullptr;
}

void marker_decoder::try_bytes(piece_output &out) {
    size_t n = out.length;
    size_t window = n - stream_start_ < WINDOW_SIZE ? n - stream_start_ : WINDOW_SIZE;
    // The history made known: the window's markers become its bytes.  Only
    // past a whole window, where no copy reaches before the output.
    if (handoff_ != nullptr && stream_start_ == 0 && n >= WINDOW_SIZE &&
        handoff_->valid_for.load(std::memory_order_acquire) == handoff_start_) {
        const uint8_t *history = handoff_->bytes;
        uint8_t *bytes = reinterpret_cast<uint8_t *>(out.symbols + n) + WINDOW_SIZE;
        const uint16_t *from = out.symbols + n - WINDOW_SIZE;
        for (size_t i = 0; i < WINDOW_SIZE; ++i) {
            uint16_t s = from[i];
            bytes[i - WINDOW_SIZE] =
                s < MARKER_BASE ? static_cast<uint8_t>(s) : history[s - MARKER_BASE];
        }
        out.bytes = bytes;
        out.marked = n;
        return;
    }
    size_t marker = last_marker(out.symbols, n - window, n);
    if (marker != n) {
        // No change before that marker has left the window, unless the
        // history is made known before then.
        check_at_ = handoff_ != nullptr ? std::min(marker + WINDOW_SIZE + 1, n + WINDOW_SIZE / 2)
                                        : marker + WINDOW_SIZE + 1;
        return;
    }
    // Short of a whole window, copies may still reach before the output's
    // start into a history that is not known.
    if (window < WINDOW_SIZE && stream_start_ == 0 && history_ != 0) {
        check_at_ = WINDOW_SIZE;
        return;
    }
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out.symbols + n) + window;
    for (size_t i = 0; i < window; ++i)
        bytes[i - window] = static_cast<uint8_t>(out.symbols[n - window + i]);
    out.bytes = bytes;
    out.marked = n;
}

bool marker_decoder::read_header() {
    input_.refill();
    last_block_ = input_.peek(1) != 0;
    uint32_t type = input_.peek(3) >> 1;
    input_.drop(3);
    switch (type) {
        case 0: {
            input_.align_to_byte();
            if (input_.next + 4 > input_.size) return false;
            uint32_t length = engine::load16(input_.data + input_.next);
            uint32_t check = engine::load16(input_.data + input_.next + 2);
            if ((length ^ 0xffff) != check) return false;
            input_.next += 4;
            stored_left_ = length;
            state_ = block::stored;
            return true;
        }
        case 1:
            literal_ = &fixed_literal_table();
            distance_ = &fixed_distance_table();
            state_ = block::codes;
            return true;
        case 2:
            if (!read_dynamic_tables(input_, dynamic_literal_, dynamic_distance_,
                                     header_rule::decode))
                return false;
            literal_ = &dynamic_literal_;
            distance_ = &dynamic_distance_;
            state_ = block::codes;
            return !input_.overrun();
        default:
            return false;
    }
}

marker_decoder::codes_stop marker_decoder::copy_stored(piece_output &out, size_t limit) {
    size_t room = limit - out.length;
    size_t n = stored_left_ < room ? stored_left_ : room;
    if (input_.next + n > input_.size) return codes_stop::failed;
    const uint8_t *from = input_.data + input_.next;
    if (out.bytes) {
        std::memcpy(out.bytes + (out.length - out.marked), from, n);
    } else {
        uint16_t *to = out.symbols + out.length;
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
    }
    input_.next += n;
    out.length += n;
    stored_left_ -= static_cast<uint32_t>(n);
    if (stored_left_ != 0) return codes_stop::output_full;
    state_ = block::header;
    return codes_stop::block_end;
}

template <bool BYTES>
marker_decoder::codes_stop marker_decoder::decode_codes(piece_output &out, size_t limit) {
    // Working copies of the hot values; written back on every way out.
    using unit = std::conditional_t<BYTES, uint8_t, uint16_t>;
    // Position j of the output is at o[j] (for bytes: j at or after the
    // start of the window before `bytes`).
    unit *o;
    if constexpr (BYTES)
        o = out.bytes - out.marked;
    else
        o = out.symbols;
    bit_input in = input_;
    size_t n = out.length;
    const size_t stream_start = stream_start_;
    const literal_table &lit = *literal_;
    const distance_table &dist = *distance_;
    constexpr uint64_t literal_mask = (1u << literal_table::root_bits) - 1;
    constexpr uint64_t distance_mask = (1u << distance_table::root_bits) - 1;
    codes_stop stop = codes_stop::block_end;
    // Writing symbols, the decoder stops at check_at_ to look at turning to
    // bytes.
    size_t until = limit > fmt::MAX_MATCH ? limit - fmt::MAX_MATCH : 0;
    if (!BYTES && check_at_ < until) until = check_at_;
    for (;;) {
        if (n > until) {
            stop = n + fmt::MAX_MATCH > limit ? codes_stop::output_full : codes_stop::checkpoint;
            break;
        }
        in.refill();
        // The root entry first: a literal's root entry is never a link, so
        // literals, the most frequent symbols, take one test.
        uint32_t e = lit.entries[in.buffer & literal_mask];
        if (entry_is_literal(e)) {
            in.drop(entry_length(e));
            o[n++] = entry_byte(e);
            // Two more literals fit in the bits left: at least 41 after one
            // code, 26 after two.
            e = look_up(lit, in.buffer);
            if (!entry_is_literal(e)) continue;
            in.drop(entry_length(e));
            o[n++] = entry_byte(e);
            e = look_up(lit, in.buffer);
            if (!entry_is_literal(e)) continue;
            in.drop(entry_length(e));
            o[n++] = entry_byte(e);
            continue;
        }
        if (e & ENTRY_EXCEPTIONAL) {
            if (e & ENTRY_SUBTABLE) {
                e = follow_subtable(lit, e, in.buffer);
                if (entry_is_literal(e)) {
                    in.drop(entry_length(e));
                    o[n++] = entry_byte(e);
                    continue;
                }
            }
            if (e & ENTRY_END_BLOCK) {
                in.drop(entry_length(e));
                state_ = block::header;
                break;
            }
            if (e & ENTRY_INVALID) {
                stop = codes_stop::failed;
                break;
            }
        }
        // The length code with its extra bits, the distance code and its
        // extra bits: at most 15 + 5 + 15 + 13 bits, inside the 56 held.
        uint32_t length = entry_base_value(e, in.buffer);
        in.drop(entry_length(e));
        e = dist.entries[in.buffer & distance_mask];
        if (e & ENTRY_EXCEPTIONAL) {
            if (e & ENTRY_SUBTABLE) e = follow_subtable(dist, e, in.buffer);
            if (e & ENTRY_EXCEPTIONAL) {
                stop = codes_stop::failed;
                break;
            }
        }
        uint32_t distance = entry_base_value(e, in.buffer);
        in.drop(entry_length(e));
        size_t behind = n - stream_start;
        if (distance <= behind) {
            copy_match(o + n, distance, length);
        } else if constexpr (BYTES) {
            // Bytes are written only where no copy can reach before the
            // output's start: this one reaches before the stream's.
            stop = codes_stop::failed;
            break;
        } else {
            // The copy starts in the history before the output: only the
            // first stream of an output has one.
            size_t back = distance - behind;
            if (stream_start != 0 || back > history_) {
                stop = codes_stop::failed;
                break;
            }
            uint32_t first = WINDOW_SIZE - static_cast<uint32_t>(back);
            if (first < lowest_marker_) lowest_marker_ = first;
            for (uint32_t i = 0; i < length; ++i) {
                size_t source = n + i;
                o[n + i] = source >= distance
                               ? o[source - distance]
                               : static_cast<uint16_t>(MARKER_BASE + first + source - n);
            }
        }
        n += length;
    }
    input_ = in;
    out.length = n;
    return stop;
}

decode_stop marker_decoder::run(piece_output &out, size_t limit, uint64_t stop) {
    for (;;) {
        if (!out.bytes && out.length >= check_at_) try_bytes(out);
        if (state_ == block::header) {
            if (input_.overrun()) return decode_stop::failed;
            if (input_.position() >= stop) return decode_stop::boundary;
            if (!read_header()) return decode_stop::failed;
        }
        codes_stop s = state_ == block::stored ? copy_stored(out, limit)
                       : out.bytes             ? decode_codes<true>(out, limit)
                                               : decode_codes<false>(out, limit);
        if (s == codes_stop::failed) return decode_stop::failed;
        if (input_.overrun()) return decode_stop::failed;
        if (s == codes_stop::checkpoint) continue;
        if (s == codes_stop::output_full) return decode_stop::output_full;
        if (last_block_) return decode_stop::member_end;
    }
}

}  // namespace qelt::parallel
