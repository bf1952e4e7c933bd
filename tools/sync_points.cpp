// sync_points.cpp: the rolling sum that chooses --rsyncable's flush points.
#include "sync_points.h"

namespace qelt_tool {

static_assert((SYNC_WINDOW & (SYNC_WINDOW - 1)) == 0 && (SYNC_MODULUS & (SYNC_MODULUS - 1)) == 0);

size_t sync_finder::next_point(const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t &slot = window[seen % SYNC_WINDOW];
        sum += static_cast<uint32_t>(data[i]) - slot;  // the byte that left the window
        slot = data[i];
        ++seen;
        if (++since_point >= SYNC_WINDOW && (sum & (SYNC_MODULUS - 1)) == 0) {
            since_point = 0;
            return i + 1;
        }
    }
    return length;
}

}  // namespace qelt_tool
