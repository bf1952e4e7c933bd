// inflate.h: the decompressor stream driver's record: the RFC 1950 wrapper
// stages around the block decoder.
#pragma once

#include <cstdint>

#include "frame/qutil.h"
#include "infblock.h"

namespace qelt::engine {

enum driver_stage : uint8_t {
    STAGE_CMF = 0,
    STAGE_FLG = 1,
    STAGE_DICT_ID_1 = 2,
    STAGE_DICT_ID_2 = 3,
    STAGE_DICT_ID_3 = 4,
    STAGE_DICT_ID_4 = 5,
    STAGE_NEED_DICTIONARY = 6,
    STAGE_BODY = 7,
    STAGE_ADLER_1 = 8,
    STAGE_ADLER_2 = 9,
    STAGE_ADLER_3 = 10,
    STAGE_ADLER_4 = 11,
    STAGE_FINISHED = 12,
    STAGE_BROKEN = 13,
};

// sync_matched value of a stream whose search for a flush point is refused.
inline constexpr uint32_t SYNC_REFUSED = 5;

struct decompressor_state {
    engine_tag tag;  // ENGINE_DECOMPRESSOR; first, as in every engine state
    driver_stage stage;
    uint32_t method_byte;     // STAGE_FLG: the CMF byte
    uint32_t computed_check;  // trailer stages: Adler-32 of all decoded bytes
    uint32_t sync_matched;    // STAGE_BROKEN: flush-point bytes matched, or SYNC_REFUSED
    uint32_t expected_check;  // dictionary identifier or trailer, built up MSB first
    int raw_mode;
    uint32_t window_bits;
    block_decoder_state *block_decoder;
};

}  // namespace qelt::engine
