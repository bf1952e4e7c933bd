// infcodes.h: the code decoder, the resumable step machine that decodes the
// literals and matches of one fixed-code or dynamic-code block.
#pragma once

#include <cstdint>

#include "inftrees.h"
#include "qelt.h"

namespace qelt::engine {

struct block_decoder_state;

enum code_step : uint8_t {
    STEP_ENTRY = 0,
    STEP_LENGTH_CODE = 1,
    STEP_LENGTH_EXTRA = 2,
    STEP_DISTANCE_CODE = 3,
    STEP_DISTANCE_EXTRA = 4,
    STEP_MATCH_COPY = 5,
    STEP_LITERAL = 6,
    STEP_DRAIN = 7,
    STEP_DONE = 8,
    STEP_BROKEN = 9,
};

// Kept in the block decoder's record and started afresh for each block.
struct code_decoder_state {
    code_step step;
    uint32_t copy_length;
    // Per-step storage.
    const decode_entry *current_table;  // STEP_LENGTH_CODE, STEP_DISTANCE_CODE
    uint32_t bits_wanted;               // STEP_LENGTH_CODE, STEP_DISTANCE_CODE
    uint32_t extra_count;               // STEP_LENGTH_EXTRA, STEP_DISTANCE_EXTRA
    uint32_t copy_distance;             // STEP_DISTANCE_EXTRA, STEP_MATCH_COPY
    uint32_t literal_value;             // STEP_LITERAL
    // The block's tables, which both this machine and the fast decoder read:
    // the block decoder's own for a dynamic block, the shared fixed ones.
    const decoding_tables *tables;
};

// Starts the decoding of a block whose codes `tables` hold.
void inflate_codes_start(code_decoder_state *codes, const decoding_tables *tables);
int inflate_codes(block_decoder_state *blocks, codec_stream *stream, int result);

// Whether the code decoder decodes whole symbols near the end of the input
// before its steps (it does unless forbidden); tests forbid it to hold both
// ways of decoding against each other.
void allow_whole_symbol_loop(bool allowed);

}  // namespace qelt::engine
