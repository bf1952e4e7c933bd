// sync_points.cpp: the rolling sum that chooses --rsyncable's flush points.
#include "sync_points.h"

namespace qelt_tool {

namespace {

static_assert((SYNC_WINDOW & (SYNC_WINDOW - 1)) == 0 && (SYNC_MODULUS & (SYNC_MODULUS - 1)) == 0);

struct weight_table {
    uint32_t of[256];
};

// The weights: a fixed sequence of a 64-bit mixing generator, so that
// every build chooses the same points.
constexpr weight_table make_weights() {
    weight_table t{};
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (uint32_t &w : t.of) {
        state += 0x9e3779b97f4a7c15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        w = static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    return t;
}

constexpr weight_table weights = make_weights();

}  // namespace

size_t sync_finder::next_point(const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t &slot = window[seen % SYNC_WINDOW];
        sum += weights.of[data[i]] - weights.of[slot];  // less the byte that left the window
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
