// deflate.h: the compressor's engine state, its phases and strategy outcomes,
// the level table's shape and the operations its modules share.
#pragma once

#include <cstdint>

#include "compressor/trees.h"
#include "frame/qutil.h"
#include "qelt.h"

namespace qelt::engine {

enum : int32_t { PHASE_INITIAL = 42, PHASE_BUSY = 113, PHASE_FINISHED = 666 };

enum strategy_outcome : int {
    OUTCOME_NEED_INPUT = 0,
    OUTCOME_BLOCK_ENDED = 1,
    OUTCOME_FINAL_PENDING = 2,
    OUTCOME_FINAL_WRITTEN = 3,
};

constexpr uint32_t MATCH_FLOOR = 3;
constexpr uint32_t MATCH_CEILING = 258;
constexpr uint32_t LOOKAHEAD_RESERVE = MATCH_CEILING + MATCH_FLOOR + 1;  // 262
constexpr uint32_t NO_POSITION = 0;
constexpr uint32_t FAR_MATCH_DISTANCE = 4096;
constexpr uint32_t STORED_BLOCK_LIMIT = 65535;

struct compressor_state {
    engine_tag tag;  // ENGINE_COMPRESSOR; first, as in every engine state
    codec_stream *stream;
    int32_t phase;
    uint8_t *pending_buffer;  // 4 x symbol_capacity bytes of block output
    uint8_t *pending_next;
    int32_t pending_count;
    int32_t raw_mode;
    uint8_t data_kind;
    uint8_t method;
    int32_t previous_flush;

    uint32_t window_span;
    uint32_t window_bits;  // as declared in the stream header (8 to 15)
    uint32_t window_mask;
    uint8_t *window_buffer;
    uint32_t window_buffer_size;
    uint16_t *chain_links;
    uint16_t *hash_heads;
    uint32_t insert_hash;
    uint32_t hash_table_size;
    uint32_t hash_table_bits;
    uint32_t hash_table_mask;
    uint32_t hash_shift_count;

    int32_t block_origin;
    uint32_t match_len;
    uint32_t previous_match_pos;
    int32_t pending_literal;
    uint32_t current_pos;
    uint32_t match_pos;
    uint32_t bytes_ahead;
    uint32_t previous_match_len;
    uint32_t chain_limit;
    uint32_t lazy_limit;
    int32_t level;
    int32_t strategy;
    uint32_t good_enough_length;
    int32_t stop_length;

    tree_entry literal_tree[HEAP_SIZE];
    tree_entry distance_tree[2 * DISTANCE_CODES + 1];
    tree_entry bit_length_tree[2 * CODE_LENGTH_SYMBOLS + 1];
    tree_descriptor literal_descriptor;
    tree_descriptor distance_descriptor;
    tree_descriptor bit_length_descriptor;
    uint16_t length_counts[MAX_CODE_BITS + 1];
    int32_t build_heap[HEAP_SIZE];
    int32_t heap_length;
    int32_t heap_max_index;
    uint8_t node_depth[HEAP_SIZE];

    uint8_t *literal_buffer;
    uint32_t symbol_capacity;
    uint32_t symbol_count;
    uint16_t *distance_buffer;
    uint32_t optimal_bits;
    uint32_t static_bits;
    uint32_t compressed_bits;
    uint32_t match_count;
    int32_t last_end_code_bits;
    uint16_t bit_buffer;
    int32_t bit_count;

    // Storage of the symbol buffers, apart from the pending output (see
    // deflateInit2_): distance_buffer, then literal_buffer.
    uint8_t *symbol_storage;
    // For each position, the link of its link: the chain two steps on.
    uint16_t *second_links;
};

// Farthest distance a match may have.
inline uint32_t window_reach(const compressor_state *s) {
    return s->window_span - LOOKAHEAD_RESERVE;
}

void drain_pending(codec_stream *stream);

// Records one literal (distance 0) or match (distance 1 to 32768, value
// length - 3); returns true when the current block must end now.
inline bool _tr_tally(compressor_state *s, uint32_t distance, uint32_t value) {
    s->distance_buffer[s->symbol_count] = uint16_t(distance);
    s->literal_buffer[s->symbol_count] = uint8_t(value);
    ++s->symbol_count;
    if (distance == 0) {
        ++s->literal_tree[value].frequency_or_code;
    } else {
        ++s->match_count;
        ++s->literal_tree[LITERALS + 1 + fixed.length_to_code[value]].frequency_or_code;
        ++s->distance_tree[distance_code_of(distance)].frequency_or_code;
    }
    if (s->level > 2 && (s->symbol_count & 0xfff) == 0) {
        uint32_t estimate = s->symbol_count * 8;
        for (int c = 0; c < DISTANCE_CODES; ++c)
            estimate += uint32_t(s->distance_tree[c].frequency_or_code) *
                        uint32_t(5 + distance_extra_bits[c]);
        estimate >>= 3;
        uint32_t input = s->current_pos - uint32_t(s->block_origin);
        if (s->match_count < s->symbol_count / 2 && estimate < input / 2) return true;
    }
    return s->symbol_count == s->symbol_capacity - 1;
}

}  // namespace qelt::engine
