// inffast.h: the fast code decoder, run while input and window room are
// ample, and the packed lookup tables it decodes with.
#pragma once

#include <cstdint>

#include "infblock.h"
#include "inftrees.h"

namespace qelt::engine {

// Packed lookup tables of one block's codes for the fast decoder.  Each entry
// is one 32-bit word, so that one load yields everything a symbol needs:
//   bits 0-7    bits to drop: the code (at this level) and its extra bits
//   bits 8-11   bits of the code at this level (of a link: the sub-table's index bits)
//   bit 12      a link to a sub-table, whose entries start at the value
//   bit 13      end of block
//   bit 15      not a literal or base: a link, the end of block, or invalid
//   bits 16-30  the value: literal, base length or distance, sub-table start
//   bit 31      a literal
// The step-by-step decoder keeps using the block's decode_entry tables; both
// are built from the same code lengths, so both decode the same symbols.
inline constexpr uint32_t FAST_LITERAL_BITS = 11;
inline constexpr uint32_t FAST_DISTANCE_BITS = 8;
inline constexpr uint32_t FAST_LINK = 1u << 12;
inline constexpr uint32_t FAST_END_OF_BLOCK = 1u << 13;
inline constexpr uint32_t FAST_EXCEPTIONAL = 1u << 15;
inline constexpr uint32_t FAST_LITERAL = 1u << 31;

// Room for the root and the sub-tables of any complete code of up to 288
// (30) symbols and 15 bits under these root widths, with margin (the largest
// known need is 294 (146) sub-table entries); a block whose code would need
// more is decoded step by step.
struct fast_tables {
    uint32_t literal[(1u << FAST_LITERAL_BITS) + 512];
    uint32_t distance[(1u << FAST_DISTANCE_BITS) + 256];
};

// Builds both tables from the literal/length lengths (nl of them) followed by
// the distance lengths (nd).  False if a table would not fit, which no code
// that the decode_entry builder accepts can cause.
bool build_fast_tables(const uint32_t *lengths, uint32_t nl, uint32_t nd, fast_tables *tables);

// The fixed code's packed tables, built once per process.
const fast_tables *fixed_fast_tables();

// Decodes while 32 input bytes and a byte of room remain.  A match that does
// not fit the room is left decoded to the code decoder (STEP_MATCH_COPY).
int inflate_fast(const fast_tables *tables, block_decoder_state *s, codec_stream *z);

// Output space beyond what the window holds pending from which the code
// decoder delivers first and then decodes straight into the caller's output.
inline constexpr uint32_t DIRECT_MIN_OUTPUT = 1024;
// The window size for which it does so: the largest, which every distance
// (at most 32768) fits, so the output written reaches back as far as a window.
inline constexpr uint32_t DIRECT_WINDOW_SIZE = 32768;

// As inflate_fast, but decoding straight into the caller's output while the
// window has nothing pending; on leaving, the output is delivered (totals and
// check value) and the window holds what it would have held had the bytes
// gone through it and been flushed.
int inflate_fast_direct(const fast_tables *tables, block_decoder_state *s, codec_stream *z);

// Whether the code decoder may use inflate_fast_direct (it may unless
// forbidden); tests forbid it to hold both ways of decoding against each other.
void allow_direct_output(bool allowed);
bool direct_output_allowed();

// Whether the portable fast loops run whatever the CPU offers (false: the
// best the CPU allows, chosen again at the next call); tests hold the vector
// loops against the portable ones with it.
void use_portable_fast_loops(bool portable);

}  // namespace qelt::engine
