// inffast.h: the fast code decoder, run while input and window room are ample.
#pragma once

#include <cstdint>

#include "infblock.h"
#include "inftrees.h"

namespace qelt::engine {

// Entered with at least 10 input bytes and 258 bytes of room at write_pos.
int inflate_fast(uint32_t literal_bits, uint32_t distance_bits, const decode_entry *literal_table,
                 const decode_entry *distance_table, block_decoder_state *s, codec_stream *z);

}  // namespace qelt::engine
