// inffast.h: the fast code decoder, run while input and window room are
// ample.
#pragma once

#include <cstdint>

#include "infblock.h"
#include "inftrees.h"

namespace qelt::engine {

// The input the fast decoder needs to start: the refill that starts it
// moves on at most 7 bytes, and an iteration, which it begins only with 16
// bytes left, reads at most 15 past where it starts.
inline constexpr uint32_t FAST_MIN_INPUT = 23;

// Decodes while FAST_MIN_INPUT input bytes and a byte of room remain.  A
// match that does not fit the room is left decoded to the code decoder
// (STEP_MATCH_COPY).
int inflate_fast(const decoding_tables *tables, block_decoder_state *s, codec_stream *stream);

// Output space beyond what the window holds pending from which the code
// decoder delivers first and then decodes straight into the caller's output.
inline constexpr uint32_t DIRECT_MIN_OUTPUT = 1024;
// The window size for which it does so: the largest, which every distance
// (at most 32768) fits, so the output written reaches back as far as a window.
inline constexpr uint32_t DIRECT_WINDOW_SIZE = 32768;

// As inflate_fast, but decoding straight into the caller's output while the
// window has nothing pending; on leaving, the output is delivered (totals and
// check value).  The window is brought up to date only by
// inflate_fast_catch_up, so that runs of one call through many blocks copy
// their output into it once.
int inflate_fast_direct(const decoding_tables *tables, block_decoder_state *s,
                        codec_stream *stream);

// Puts the last window-size bytes of what direct runs delivered where the
// window would hold them, so that history, positions and window_full are as
// if those bytes had been decoded into the window and flushed.  Called before
// anything else writes into the window and before the block decoder leaves.
void inflate_fast_catch_up(block_decoder_state *s, const codec_stream *stream);

// Whether the code decoder may use inflate_fast_direct (it may unless
// forbidden); tests forbid it to hold both ways of decoding against each other.
void allow_direct_output(bool allowed);
bool direct_output_allowed();

// Whether the portable fast loops run whatever the CPU offers (false: the
// best the CPU allows, chosen again at the next call); tests hold the vector
// loops against the portable ones with it.
void use_portable_fast_loops(bool portable);

}  // namespace qelt::engine
