// block_finder.h: the search for the first place at or after a given bit of
// a gzip file where a piece of work can begin without what comes before it:
// a dynamic DEFLATE block whose header builds complete codes, or the header
// of a gzip member.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelt::parallel {

// A place where decoding may begin: a block header at bit `position`; with
// `member`, a gzip member header at byte `position / 8`; with `stored`, the
// LEN field of a stored block (not the last) at byte `position / 8`, whose
// header lies somewhere in the bits before it.
struct start_point {
    uint64_t position = 0;
    bool member = false;
    bool stored = false;

    friend bool operator==(const start_point &, const start_point &) = default;
};

inline constexpr uint64_t NO_POSITION = ~uint64_t{0};

// The first plausible start in bits [from, to) of `data`; its position is
// NO_POSITION when there is none.  Blocks marked last are not taken: one
// ends every member, and a false start there would cost more than it gains.
// A stored block is taken when LEN and NLEN agree and the three bits before
// the byte boundary (its header, or the zero padding after it) are 0, and
// when its header, up to 10 bits before LEN, cannot start before `from`.
// Where a stored block (not the last) begins, at most 10 bits before LEN.
inline constexpr uint64_t STORED_HEADER_REACH = 10;
start_point find_start(const uint8_t *data, size_t size, uint64_t from, uint64_t to);

}  // namespace qelt::parallel
