// infcodes.h: the code decoder, the resumable step machine that decodes the
// literals and matches of one fixed-code or dynamic-code block.
#pragma once

#include <cstdint>

#include "infblock.h"
#include "inftrees.h"

namespace qelt::engine {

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

struct code_decoder_state {
    code_step step;
    uint32_t copy_length;
    // Per-step storage.
    const decode_entry *current_table;  // STEP_LENGTH_CODE, STEP_DISTANCE_CODE
    uint32_t bits_wanted;               // STEP_LENGTH_CODE, STEP_DISTANCE_CODE
    uint32_t extra_count;               // STEP_LENGTH_EXTRA, STEP_DISTANCE_EXTRA
    uint32_t copy_distance;             // STEP_DISTANCE_EXTRA, STEP_MATCH_COPY
    uint32_t literal_value;             // STEP_LITERAL
    uint8_t literal_root_bits;
    uint8_t distance_root_bits;
    const decode_entry *literal_root;
    const decode_entry *distance_root;
    const struct fast_tables *fast;  // the same codes packed for the fast decoder, or null
    uint8_t tables_ready;            // the decode_entry tables above are built
};

code_decoder_state *inflate_codes_new(uint32_t literal_bits, uint32_t distance_bits,
                                      const decode_entry *literal_table,
                                      const decode_entry *distance_table,
                                      const struct fast_tables *fast, codec_stream *z);
// Gives the step-by-step decoder its tables (null: an empty code).
void inflate_codes_set_tables(code_decoder_state *c, uint32_t literal_bits, uint32_t distance_bits,
                              const decode_entry *literal_table,
                              const decode_entry *distance_table);
int inflate_codes(block_decoder_state *s, codec_stream *z, int r);
void inflate_codes_free(code_decoder_state *c, codec_stream *z);

}  // namespace qelt::engine
