// infblock.h: the block decoder's record (block structure, output window and
// bit input) and its operations.
#pragma once

#include <cstdint>

#include "frame/checksum.h"
#include "inftrees.h"
#include "qelt.h"

namespace qelt::engine {

struct code_decoder_state;
struct fast_tables;

enum block_stage : uint8_t {
    BLOCK_HEADER = 0,
    BLOCK_STORED_LENGTHS = 1,
    BLOCK_STORED_COPY = 2,
    BLOCK_TABLE_COUNTS = 3,
    BLOCK_LENGTH_CODES = 4,
    BLOCK_CODE_LENGTHS = 5,
    BLOCK_DATA = 6,
    BLOCK_DRAINING = 7,
    BLOCK_ALL_DONE = 8,
    BLOCK_BROKEN = 9,
};

struct block_decoder_state {
    block_stage stage;

    // Per-block storage.  Each member is live only in its stages; the
    // pointers are null whenever nothing is held, so that every path
    // releases what is held exactly once.
    uint32_t stored_left;                // BLOCK_STORED_COPY
    uint32_t table_counts;               // BLOCK_TABLE_COUNTS to BLOCK_DATA (dynamic)
    uint32_t length_index;               // BLOCK_LENGTH_CODES, BLOCK_CODE_LENGTHS
    uint32_t *code_lengths;              // BLOCK_TABLE_COUNTS to BLOCK_DATA (dynamic)
    uint32_t length_table_bits;          // BLOCK_LENGTH_CODES, BLOCK_CODE_LENGTHS
    const decode_entry *length_table;    // BLOCK_CODE_LENGTHS
    const decode_entry *literal_table;   // BLOCK_DATA, null for a fixed block
    const decode_entry *distance_table;  // BLOCK_DATA, null for a fixed block
    code_decoder_state *code_decoder;    // BLOCK_DATA
    fast_tables *packed_tables;          // BLOCK_DATA, null for a fixed block

    int last_block;

    // Bit input and output window.
    uint32_t bit_count;
    uint32_t bit_buffer;
    uint8_t *window_start;
    uint8_t *window_end;
    uint8_t *read_pos;
    uint8_t *write_pos;
    qelt::engine::check_function check_function;
    uint32_t check_value;

    // Non-zero once write_pos has gone round from window_end to window_start:
    // from then on every window byte is history.  Before that only the bytes
    // below write_pos are (those decoded since the reset, and a dictionary).
    int window_full;

    // Where this call's output began: the bytes from here to output_next
    // were all delivered during the call, so they are history the direct
    // fast decoder may read in place.
    const uint8_t *output_origin;
};

block_decoder_state *inflate_blocks_new(codec_stream *z, check_function check,
                                        uint32_t window_size);
void inflate_blocks_reset(block_decoder_state *s, codec_stream *z, uint32_t *check);
int inflate_blocks_free(block_decoder_state *s, codec_stream *z, uint32_t *check);
int inflate_blocks(block_decoder_state *s, codec_stream *z, int r);
// Builds the decode_entry tables of the current dynamic block from its code
// lengths, for the step-by-step decoder: RESULT_OK or RESULT_MEMORY_ERROR.
int inflate_blocks_tables(block_decoder_state *s, codec_stream *z);
void inflate_set_dictionary(block_decoder_state *s, const uint8_t *bytes, uint32_t count);

}  // namespace qelt::engine
