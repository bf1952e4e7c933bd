// infblock.h: the block decoder's record (block structure, output window and
// bit input) and its operations.
#pragma once

#include <cstdint>

#include "frame/checksum.h"
#include "infcodes.h"
#include "inftrees.h"
#include "qelt.h"

namespace qelt::engine {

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

// What a dynamic block's header is read into and its codes decoded from.
// Taken at the first dynamic block of the stream and kept until
// inflate_blocks_free, so that decoding itself never allocates.
struct dynamic_block_storage {
    // The code-length code's lengths (19, by symbol), then the literal/length
    // lengths followed by the distance lengths.
    // The slack past the last length takes the last piece of a repeat
    // written in wide pieces.
    uint8_t code_lengths[format::LITERAL_SYMBOLS + format::DISTANCE_CODES + 16];
    decode_entry length_table[CODE_LENGTH_TABLE_SIZE];  // the code-length code
    decoding_tables tables;                             // the block's two codes
};

struct block_decoder_state {
    block_stage stage;

    // Per-block values, each live only in its stages.
    uint32_t stored_left;             // BLOCK_STORED_COPY
    uint32_t table_counts;            // BLOCK_TABLE_COUNTS to BLOCK_DATA (dynamic)
    uint32_t length_index;            // BLOCK_LENGTH_CODES, BLOCK_CODE_LENGTHS
    dynamic_block_storage *dynamic;   // null until the first dynamic block
    code_decoder_state code_decoder;  // BLOCK_DATA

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
    // How many of the last bytes delivered by the direct fast decoder are
    // not yet copied into the window (inflate_fast_catch_up); while any are,
    // nothing is pending and write_pos stands where they begin.
    uint32_t window_lag;
};

block_decoder_state *inflate_blocks_new(codec_stream *stream, check_function check,
                                        uint32_t window_size);
void inflate_blocks_reset(block_decoder_state *blocks, codec_stream *stream, uint32_t *check);
int inflate_blocks_free(block_decoder_state *blocks, codec_stream *stream, uint32_t *check);
int inflate_blocks(block_decoder_state *blocks, codec_stream *stream, int result);
void inflate_set_dictionary(block_decoder_state *blocks, const uint8_t *bytes, uint32_t count);

}  // namespace qelt::engine
