// trees.cpp: the block emitter: bit writer, stored and empty blocks, Huffman
// tree construction, the dynamic block header and the choice of block form.
#include "compressor/trees.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "compressor/deflate.h"
#include "frame/unaligned.h"

namespace qelt::engine {

namespace {

constexpr static_tree_info literal_tree_info = {
    fixed.fixed_literal_tree, length_extra_bits,        LITERALS + 1,
    LITERAL_SYMBOLS,          MAX_CODE_BITS,            fixed.literal_extra_bits,
    fixed.literal_fixed_cost};
constexpr static_tree_info distance_tree_info = {
    fixed.fixed_distance_tree, distance_extra_bits, 0,      DISTANCE_CODES,
    MAX_CODE_BITS,             distance_extra_bits, fixed.distance_fixed_cost};
constexpr static_tree_info bit_length_tree_info = {
    nullptr, code_length_extra_bits, 0, CODE_LENGTH_SYMBOLS, MAX_CODE_LENGTH_BITS,
    code_length_extra_bits, nullptr};

inline void store64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

// The bit writer.  Between operations the state keeps what a 16-bit buffer
// that moves out two bytes whenever it overflows would keep: the last
// ((T - 1) mod 16) + 1 of the T bits written since the output was last
// byte-aligned, and all earlier bits, an even number of bytes, in the
// pending output.  Within an operation the bits gather in 64 bits and go out
// eight bytes at a time; `finish` then moves bytes in or out so that exactly
// that split is restored, so the bytes the caller can be given after any
// operation are the same as with the narrow buffer.  A wide store writes up
// to seven bytes past the last whole byte, so only the spills within a coded
// block use them: such a block ends at least 8 bytes before the end of the
// pending storage (see deflateInit2_).  The ends of blocks, where a stored
// block may have filled the storage to its last byte, go out byte by byte.
struct bit_writer {
    uint64_t acc;
    uint32_t count;
    uint8_t *out;
    uint8_t *start;

    explicit bit_writer(compressor_state *s)
        : acc(s->bit_buffer),
          count(uint32_t(s->bit_count)),
          out(s->pending_buffer + s->pending_count),
          start(out) {}

    // Appends the n low bits of value; at most 56 bits may gather between
    // two calls of `spill`.
    void put(uint32_t value, uint32_t n) {
        acc |= uint64_t(value) << count;
        count += n;
    }
    // Moves whole bytes out, leaving fewer than 8 bits.
    void spill() {
        store64(out, acc);
        out += count >> 3;
        acc >>= count & 56;
        count &= 7;
    }
    void put_code(const tree_entry *tree, uint32_t symbol) {
        put(tree[symbol].frequency_or_code, tree[symbol].parent_or_length);
    }
    // Moves whole bytes out one at a time, leaving fewer than 8 bits.
    void spill_bytes() {
        while (count >= 8) {
            *out++ = uint8_t(acc);
            acc >>= 8;
            count -= 8;
        }
    }
    // Writes every waiting bit, completing the last byte with zero bits.
    void align() {
        spill_bytes();
        if (count > 0) *out++ = uint8_t(acc);
        acc = 0;
        count = 0;
    }
    void finish(compressor_state *s) {
        spill_bytes();
        // The bytes this operation moved out must be even in number, and
        // between 1 and 16 bits must wait unless nothing waits at all.
        if (((out - start) & 1) != 0) {
            if (count >= 8) {
                *out++ = uint8_t(acc);
                acc >>= 8;
                count -= 8;
            } else {
                acc = (acc << 8) | *--out;
                count += 8;
            }
        }
        if (count == 0 && out - start >= 2) {
            out -= 2;
            acc = uint64_t(out[0]) | uint64_t(out[1]) << 8;
            count = 16;
        }
        s->bit_buffer = uint16_t(acc);
        s->bit_count = int32_t(count);
        s->pending_count = int32_t(out - s->pending_buffer);
    }
};

void start_block(compressor_state *s) {
    // The whole entries are cleared, lengths too: every length is set again
    // when the block's trees are built, before anything reads it.
    std::memset(s->literal_tree, 0, LITERAL_SYMBOLS * sizeof(tree_entry));
    std::memset(s->distance_tree, 0, DISTANCE_CODES * sizeof(tree_entry));
    std::memset(s->bit_length_tree, 0, CODE_LENGTH_SYMBOLS * sizeof(tree_entry));
    s->literal_tree[END_BLOCK].frequency_or_code = 1;
    s->optimal_bits = s->static_bits = 0;
    s->match_count = s->symbol_count = 0;
}

// The symbols a tree uses, in order: the leaves of its Huffman tree.
struct used_symbols {
    uint16_t symbol[LITERAL_SYMBOLS];
    int count = 0;
};

// Canonical codes from code lengths, bit-reversed for writing, for the
// symbols in use (the others keep frequency 0 and length 0).
void assign_codes(tree_entry *tree, const used_symbols &used, const uint16_t *counts) {
    uint16_t next[MAX_CODE_BITS + 1];
    uint16_t code = 0;
    for (int bits = 1; bits <= MAX_CODE_BITS; ++bits) {
        code = uint16_t((code + counts[bits - 1]) << 1);
        next[bits] = code;
    }
    for (int i = 0; i < used.count; ++i) {
        tree_entry &entry = tree[used.symbol[i]];
        int len = entry.parent_or_length;
        entry.frequency_or_code = uint16_t(format::reversed_code(next[len]++, uint32_t(len)));
    }
}

// The tree builder's heap holds each node with its sort key: the node's
// frequency, then its depth (the taller subtree of two equal frequencies
// goes later), in the upper half, and the node number, which only rides
// along, in the lower half.  One node precedes another when its frequency
// and depth, taken together, are no greater; the number takes no part in
// the order, and the upper halves compare alone, loaded as they are.
using heap_entry = uint64_t;

inline heap_entry make_heap_entry(uint32_t node, uint16_t frequency, uint8_t depth) {
    return heap_entry(uint32_t(frequency) << 8 | depth) << 32 | node;
}
inline uint32_t node_of(heap_entry e) { return uint32_t(e); }
inline uint16_t frequency_of(heap_entry e) { return uint16_t(e >> 40); }
inline uint8_t depth_of(heap_entry e) { return uint8_t(e >> 32); }
inline bool precedes(heap_entry a, heap_entry b) { return uint32_t(a >> 32) <= uint32_t(b >> 32); }

// An entry behind the last one of the heap, which every node precedes.
constexpr heap_entry HEAP_END = ~heap_entry(0);

// Restores the heap order below index k of heap[1..length], for an entry at
// k that may be out of place.  The descent from k always takes the child
// that comes first (the right one when neither does), so its path does not
// depend on the entry; the entry belongs at the first place on that path
// whose chosen child it precedes, and since the children along the path come
// in order, that place is found as well by lifting every child one level up
// to the bottom, then walking back up while the entry precedes the child
// above it.  The lift needs no comparison with the entry, and the walk back
// is short (the entry moved from the bottom usually belongs there), so this
// is cheaper than testing the entry at every level.  The entries behind
// heap[length] hold HEAP_END, so that the choice of the child needs no test
// of the length.  `Lift` moves the children up: lift_children_portable, or
// on x86-64 lift_children_paired.
template <typename Lift>
[[gnu::always_inline]] inline void sift_down(heap_entry *heap, int heap_length, int first) {
    // Indices as wide as pointers: no widening on the path from one load to
    // the next.
    const size_t length = size_t(heap_length), k = size_t(first);
    heap_entry v = heap[k];
    size_t hole = Lift::lift(heap, length, k);
    while (hole > k && precedes(v, heap[hole >> 1])) {
        heap[hole] = heap[hole >> 1];
        hole >>= 1;
    }
    heap[hole] = v;
}

// The lift of sift_down, one level at a time: each level's choice gives
// the address of the next level's children.  Returns the hole left at the
// bottom.
struct lift_children_portable {
    [[gnu::always_inline]] static size_t lift(heap_entry *heap, size_t length, size_t k) {
        size_t hole = k;
        for (size_t j = 2 * k; j <= length; j = 2 * hole) {
            j += size_t(precedes(heap[j + 1], heap[j]));
            heap[hole] = heap[j];
            hole = j;
        }
        return hole;
    }
};

#if defined(__x86_64__)
// The same lift with the next level's choice started before this one's is
// known: the keys of all four grandchildren are loaded at once, and the
// comparison of this level's pair picks the next pair with conditional
// moves.  Each level then waits for a comparison and a move, not for a
// load from an address that the comparison gives, which roughly halves
// the cost of a level.  The loads reach heap[2 * length + 3], which holds
// HEAP_END like every entry behind the last one.
struct lift_children_paired {
    static uint32_t key_of(heap_entry e) { return uint32_t(e >> 32); }

    [[gnu::always_inline]] static size_t lift(heap_entry *heap, size_t length, size_t k) {
        size_t hole = k, j = 2 * k;
        if (j > length) return hole;
        uint32_t left = key_of(heap[j]), right = key_of(heap[j + 1]);
        for (;;) {
            uint32_t next_left = key_of(heap[2 * j]), next_right = key_of(heap[2 * j + 1]);
            uint32_t other_left = key_of(heap[2 * j + 2]), other_right = key_of(heap[2 * j + 3]);
            // chosen = j, plus one when the right child comes first (its key
            // no greater than the left one's); then the chosen one's children.
            size_t chosen = j;
            __asm__("cmpl %[right], %[left]\n\t"
                    "cmovael %[other_left], %[next_left]\n\t"
                    "cmovael %[other_right], %[next_right]\n\t"
                    "sbbq $-1, %[chosen]"
                    : [next_left] "+r"(next_left), [next_right] "+r"(next_right),
                      [chosen] "+r"(chosen)
                    : [left] "r"(left), [right] "r"(right), [other_left] "rm"(other_left),
                      [other_right] "rm"(other_right)
                    : "cc");
            heap[hole] = heap[chosen];
            hole = chosen;
            j = 2 * chosen;
            if (j > length) return hole;
            left = next_left;
            right = next_right;
        }
    }
};
#endif

// Whether the tree builder takes the portable lift whatever the machine
// (see use_portable_heap_lift).
std::atomic<bool> portable_lift{false};

// Gives every symbol of a built tree its code length, the depth of its leaf,
// and adds the block's cost in this code (and in the fixed code) to
// optimal_bits (static_bits).  The nodes are visited from the root down
// (build_heap from heap_max_index on lists them by falling frequency, each
// parent before its children), so a node's length is its parent's plus one.
// Leaves deeper than the code's length limit are cut to the limit, which
// leaves too many codes of that length for a prefix code: the repair below
// restores one.
void assign_bit_lengths(compressor_state *s, tree_descriptor *desc, const used_symbols &used) {
    tree_entry *tree = desc->tree_entries;
    const int largest_symbol = desc->largest_code;  // nodes above it are inner nodes
    const static_tree_info *info = desc->static_info;
    const int limit = info->length_limit;
    uint16_t *count_of_length = s->length_counts;

    tree[s->build_heap[s->heap_max_index]].parent_or_length = 0;  // the root
    int over_limit = 0;  // nodes whose depth the limit cut
    for (int h = s->heap_max_index + 1; h < HEAP_SIZE; ++h) {
        int node = s->build_heap[h];
        int bits = tree[tree[node].parent_or_length].parent_or_length + 1;
        over_limit += bits > limit;
        bits = bits > limit ? limit : bits;
        tree[node].parent_or_length = uint16_t(bits);  // the parent is no longer needed
    }

    // The leaves: the counts of codes per length, and the block's costs.
    const uint8_t *extra_bits = info->extra_bits_by_symbol;
    const uint8_t *fixed_cost = info->fixed_cost_by_symbol;
    for (int bits = 0; bits <= MAX_CODE_BITS; ++bits) count_of_length[bits] = 0;
    uint32_t optimal = 0, fixed_total = 0;
    for (int i = 0; i < used.count; ++i) {
        int n = used.symbol[i];
        uint32_t bits = tree[n].parent_or_length;
        uint32_t frequency = tree[n].frequency_or_code;
        ++count_of_length[bits];
        optimal += frequency * (bits + extra_bits[n]);
        if (fixed_cost) fixed_total += frequency * fixed_cost[n];
    }
    s->optimal_bits += optimal;
    s->static_bits += fixed_total;
    if (over_limit == 0) return;

    // The repair, on the counts of codes per length: take a leaf of the
    // longest length below the limit that has one, and make it an inner node
    // with two leaves one longer: one is the leaf that was there, the other
    // one of the leaves cut to the limit, whose slot at the limit goes.  Each
    // step settles two of the cut nodes, and the sum of 2^-length over all
    // codes is 1 again once all are settled.
    do {
        int bits = limit - 1;
        while (count_of_length[bits] == 0) --bits;
        --count_of_length[bits];
        count_of_length[bits + 1] += 2;
        --count_of_length[limit];
        over_limit -= 2;
    } while (over_limit > 0);

    // The new counts handed out again, longest first, to the symbols from
    // the least frequent up, with the block's cost corrected as lengths move.
    int h = HEAP_SIZE;
    for (int bits = limit; bits != 0; --bits) {
        for (int left = count_of_length[bits]; left != 0;) {
            int node = s->build_heap[--h];
            if (node > largest_symbol) continue;
            if (tree[node].parent_or_length != bits) {
                s->optimal_bits += uint32_t(bits - int(tree[node].parent_or_length)) *
                                   uint32_t(tree[node].frequency_or_code);
                tree[node].parent_or_length = uint16_t(bits);
            }
            --left;
        }
    }
}

// Builds the tree from the heap of its leaves, heap[1..length]: orders the
// heap, then joins the two nodes that come first into a new one, numbered
// from `node` on, until one is left.
template <typename Lift>
void join_nodes(compressor_state *s, tree_entry *tree, heap_entry *heap, int length,
                uint32_t node) {
    for (int k = length / 2; k >= 1; --k) sift_down<Lift>(heap, length, k);

    // The nodes go to the top of build_heap as they leave the heap, so that
    // it lists them by falling frequency for assign_bit_lengths.
    int32_t *sorted = s->build_heap;
    int top = HEAP_SIZE;
    do {
        heap_entry n = heap[1];
        heap[1] = heap[length];
        heap[length--] = HEAP_END;
        sift_down<Lift>(heap, length, 1);
        heap_entry m = heap[1];
        sorted[--top] = int32_t(node_of(n));
        sorted[--top] = int32_t(node_of(m));
        uint16_t frequency = uint16_t(frequency_of(n) + frequency_of(m));
        uint8_t dn = depth_of(n), dm = depth_of(m);
        tree[node].frequency_or_code = frequency;
        tree[node_of(n)].parent_or_length = tree[node_of(m)].parent_or_length = uint16_t(node);
        heap[1] = make_heap_entry(node, frequency, uint8_t((dn >= dm ? dn : dm) + 1));
        ++node;
        sift_down<Lift>(heap, length, 1);
    } while (length >= 2);
    sorted[--top] = int32_t(node_of(heap[1]));
    s->heap_length = length;
    s->heap_max_index = top;
}

void build_huffman_tree(compressor_state *s, tree_descriptor *desc, used_symbols &used) {
    tree_entry *tree = desc->tree_entries;
    const tree_entry *fixed_tree = desc->static_info->fixed_tree;
    int elems = desc->static_info->alphabet_size;
    int largest = -1;
    // From index 1: never more than the leaves, then HEAP_END as far as the
    // lift reads (see lift_children_paired).
    heap_entry heap[2 * LITERAL_SYMBOLS + 4];
    int length = 0;

    // The used symbols, without a test for each: each is written at the next
    // place and kept only when used.  The unused ones have length 0 already:
    // every length was cleared when the block started, so four entries that
    // are all zero are four unused symbols, passed over at once.
    auto gather = [&](int n) {
        uint32_t frequency = tree[n].frequency_or_code;
        heap[length + 1] = make_heap_entry(uint32_t(n), uint16_t(frequency), 0);
        length += frequency != 0;
    };
    int n = 0;
    for (; n + 4 <= elems; n += 4) {
        uint64_t first, second;
        std::memcpy(&first, tree + n, sizeof first);
        std::memcpy(&second, tree + n + 2, sizeof second);
        if ((first | second) == 0) continue;
        for (int i = n; i < n + 4; ++i) gather(i);
    }
    for (; n < elems; ++n) gather(n);
    if (length != 0) largest = int(node_of(heap[length]));
    const bool enough = length >= 2;
    // At least two codes must exist, so that every tree written is complete.
    while (length < 2) {
        int node = largest < 2 ? ++largest : 0;
        heap[++length] = make_heap_entry(uint32_t(node), 1, 0);
        tree[node].frequency_or_code = 1;
        --s->optimal_bits;
        if (fixed_tree) s->static_bits -= fixed_tree[node].parent_or_length;
    }
    desc->largest_code = largest;
    used.count = length;
    for (int i = 0; i < length; ++i) used.symbol[i] = uint16_t(node_of(heap[i + 1]));
    // A symbol 0 added above came after the one in use.
    if (!enough && used.symbol[0] > used.symbol[1]) std::swap(used.symbol[0], used.symbol[1]);

    for (int i = length + 1; i <= 2 * length + 3; ++i) heap[i] = HEAP_END;
#if defined(__x86_64__)
    if (!portable_lift.load(std::memory_order_relaxed))
        join_nodes<lift_children_paired>(s, tree, heap, length, uint32_t(elems));
    else
#endif
        join_nodes<lift_children_portable>(s, tree, heap, length, uint32_t(elems));

    assign_bit_lengths(s, desc, used);
    assign_codes(tree, used, s->length_counts);
}

// The code-length symbols of a dynamic block's two trees, in the order they
// are written, each with its repeat count in the bits above the symbol:
// found once, when the code-length code is counted, and written from here.
struct length_runs {
    // At most one symbol per code length, and two for a run of four or more;
    // and room for the two that the shortest runs write past their end.
    uint16_t symbols[LITERAL_SYMBOLS + DISTANCE_CODES + 4];
    int count = 0;
};

// Adds the code-length symbols that send one tree's lengths, symbols 0 to
// `largest`, to `runs` and their frequencies to the code-length tree.  Each
// stretch of equal lengths is sent in pieces: at most 138 zeros a piece, or
// 7 of another length (6 after a piece of the same length, which the repeat
// symbol 16 then repeats with no leading length); a piece of fewer than 3
// zeros, or fewer than 4 of another length after a different one, goes as
// the lengths themselves.
void count_length_runs(compressor_state *s, length_runs &runs, const tree_entry *tree,
                       int largest, const used_symbols &used) {
    // The lengths as bytes, then a stop mark that equals no length, wide
    // enough for a stretch to be measured eight lengths at a time.
    uint8_t lengths[LITERAL_SYMBOLS + 8];
    std::memset(lengths, 0, size_t(largest) + 1);
    for (int i = 0; i < used.count; ++i)
        lengths[used.symbol[i]] = uint8_t(tree[used.symbol[i]].parent_or_length);
    std::memset(lengths + largest + 1, 0xff, 8);
    tree_entry *counts = s->bit_length_tree;
    uint16_t *out = runs.symbols + runs.count;
    uint32_t previous = 0xff;  // the length of the piece before: none yet
    for (int n = 0; n <= largest;) {
        uint32_t length = lengths[n];
        int end = n + 1;
        const uint64_t same = 0x0101010101010101ull * length;
        for (;;) {
            uint64_t differ = load64(lengths + end) ^ same;
            if (differ != 0) {
                end += __builtin_ctzll(differ) >> 3;
                break;
            }
            end += 8;
        }
        int left = end - n;
        n = end;
        int most = length == 0 ? 138 : 7, fewest = length == 0 ? 3 : 4;
        do {
            int count = left < most ? left : most;
            left -= count;
            if (count < fewest) {
                // One to three lengths as they are; three are written and
                // the unused ones overwritten.
                out[0] = out[1] = out[2] = uint16_t(length);
                out += count;
                counts[length].frequency_or_code =
                    uint16_t(counts[length].frequency_or_code + count);
            } else if (length != 0) {
                if (length != previous) {
                    *out++ = uint16_t(length);
                    ++counts[length].frequency_or_code;
                    --count;
                }
                *out++ = uint16_t(16 | (count - 3) << 5);
                ++counts[16].frequency_or_code;
            } else if (count <= 10) {
                *out++ = uint16_t(17 | (count - 3) << 5);
                ++counts[17].frequency_or_code;
            } else {
                *out++ = uint16_t(18 | (count - 11) << 5);
                ++counts[18].frequency_or_code;
            }
            previous = length;
            if (length != 0) most = 6, fewest = 3;
        } while (left > 0);
    }
    runs.count = int(out - runs.symbols);
}

void write_length_runs(compressor_state *s, bit_writer &writer, const length_runs &runs) {
    bit_writer w = writer;  // in registers, as in write_symbols
    for (int i = 0; i < runs.count; ++i) {
        uint32_t symbol = runs.symbols[i] & 31u;
        w.put_code(s->bit_length_tree, symbol);
        w.put(uint32_t(runs.symbols[i] >> 5), code_length_extra_bits[symbol]);
        w.spill();
    }
    writer = w;
}

int build_code_length_tree(compressor_state *s, length_runs &runs, const used_symbols &literals,
                           const used_symbols &distances) {
    count_length_runs(s, runs, s->literal_tree, s->literal_descriptor.largest_code, literals);
    count_length_runs(s, runs, s->distance_tree, s->distance_descriptor.largest_code, distances);
    used_symbols code_lengths;
    build_huffman_tree(s, &s->bit_length_descriptor, code_lengths);
    int last = CODE_LENGTH_SYMBOLS - 1;
    while (last >= 3 && s->bit_length_tree[code_length_order[last]].parent_or_length == 0) --last;
    s->optimal_bits += 3 * (uint32_t(last) + 1) + 5 + 5 + 4;
    return last;
}

void write_tree_headers(compressor_state *s, bit_writer &w, int literal_codes, int distance_codes,
                        int code_length_codes, const length_runs &runs) {
    w.put(uint32_t(literal_codes - 257), 5);
    w.put(uint32_t(distance_codes - 1), 5);
    w.put(uint32_t(code_length_codes - 4), 4);
    w.spill();
    for (int r = 0; r < code_length_codes; ++r) {
        w.put(s->bit_length_tree[code_length_order[r]].parent_or_length, 3);
        w.spill();
    }
    write_length_runs(s, w, runs);
}

// A match length's code and extra bits (value = length - 3) joined into one
// field: writing them together puts the same bits in the same order.
struct length_field {
    uint32_t bits;
    uint32_t count;
};

inline length_field length_field_of(const tree_entry *ltree, uint32_t value) {
    uint32_t c = fixed.length_to_code[value];
    const tree_entry &code = ltree[LITERALS + 1 + c];
    uint32_t extra = uint32_t(length_extra_bits[c]);
    uint32_t extra_value = extra ? value - fixed.length_code_base[c] : 0;
    uint32_t code_bits = code.parent_or_length;
    return {code.frequency_or_code | extra_value << code_bits, code_bits + extra};
}

// A distance code, its length and extra bits, and the first distance it
// sends, less one: one load per match.
struct distance_field {
    uint16_t code;
    uint8_t code_bits;
    uint8_t bits;  // code and extra bits
    uint32_t base;
};

inline distance_field distance_field_of(const tree_entry *dtree, uint32_t c) {
    const tree_entry &code = dtree[c];
    return {code.frequency_or_code, uint8_t(code.parent_or_length),
            uint8_t(code.parent_or_length + distance_extra_bits[c]), fixed.distance_code_base[c]};
}

template <bool with_table>
void write_symbols(compressor_state *s, bit_writer &writer, const tree_entry *ltree,
                   const tree_entry *dtree) {
    // With many matches, every length's field and every distance code's is
    // worked out once per block.
    length_field table[with_table ? 256 : 1];
    distance_field distances[with_table ? DISTANCE_CODES : 1];
    if (with_table) {
        for (uint32_t v = 0; v < 256; ++v) table[v] = length_field_of(ltree, v);
        for (int c = 0; c < DISTANCE_CODES; ++c) distances[c] = distance_field_of(dtree, uint32_t(c));
    }
    const uint16_t *dbuf = s->distance_buffer;
    const uint8_t *lbuf = s->literal_buffer;
    // The writer in a local of its own, which the output's byte stores
    // cannot touch, so that it stays in registers.
    bit_writer w = writer;
    for (uint32_t i = 0, n = s->symbol_count; i < n; ++i) {
        uint32_t d = dbuf[i];
        uint32_t v = lbuf[i];
        if (d == 0) {
            w.put_code(ltree, v);
        } else {
            length_field field = with_table ? table[v] : length_field_of(ltree, v);
            w.put(field.bits, field.count);
            uint32_t c = distance_code_of(d);
            distance_field f = with_table ? distances[c] : distance_field_of(dtree, c);
            w.put(f.code | (d - 1 - f.base) << f.code_bits, f.bits);
        }
        w.spill();
    }
    writer = w;
}

void write_block_symbols(compressor_state *s, bit_writer &w, const tree_entry *ltree,
                         const tree_entry *dtree) {
    if (s->match_count >= 256)
        write_symbols<true>(s, w, ltree, dtree);
    else
        write_symbols<false>(s, w, ltree, dtree);
    w.put_code(ltree, END_BLOCK);
    s->last_end_code_bits = ltree[END_BLOCK].parent_or_length;
}

void guess_data_kind(compressor_state *s) {
    uint32_t binary = 0, text = 0;
    for (int n = 0; n < 7; ++n) binary += s->literal_tree[n].frequency_or_code;
    for (int n = 7; n < 128; ++n) text += s->literal_tree[n].frequency_or_code;
    for (int n = 128; n < LITERALS; ++n) binary += s->literal_tree[n].frequency_or_code;
    s->data_kind = uint8_t(binary > (text >> 2) ? DATA_BINARY : DATA_TEXT);
    s->stream->data_kind = s->data_kind;
}

// Moves the waiting bits out as whole bytes, leaving fewer than 8 waiting.
void move_whole_bytes(compressor_state *s) {
    while (s->bit_count >= 8) {
        s->pending_buffer[s->pending_count++] = uint8_t(s->bit_buffer);
        s->bit_buffer = uint16_t(s->bit_buffer >> 8);
        s->bit_count -= 8;
    }
}

}  // namespace

void use_portable_heap_lift(bool portable) {
    portable_lift.store(portable, std::memory_order_relaxed);
}

void _tr_init(compressor_state *s) {
    s->literal_descriptor = {s->literal_tree, 0, &literal_tree_info};
    s->distance_descriptor = {s->distance_tree, 0, &distance_tree_info};
    s->bit_length_descriptor = {s->bit_length_tree, 0, &bit_length_tree_info};
    s->compressed_bits = 0;
    s->bit_buffer = 0;
    s->bit_count = 0;
    s->last_end_code_bits = 8;
    start_block(s);
}

void _tr_stored_block(compressor_state *s, const uint8_t *bytes, uint32_t length, int last) {
    bit_writer w(s);
    w.put(uint32_t(last), 3);
    s->compressed_bits = ((s->compressed_bits + 3 + 7) & ~7u) + (length + 4) * 8;
    w.align();
    s->last_end_code_bits = 8;
    w.out[0] = uint8_t(length);
    w.out[1] = uint8_t(length >> 8);
    w.out[2] = uint8_t(~length);
    w.out[3] = uint8_t(~length >> 8);
    w.out += 4;
    if (length) std::memcpy(w.out, bytes, length);
    w.out += length;
    s->bit_buffer = 0;
    s->bit_count = 0;
    s->pending_count = int32_t(w.out - s->pending_buffer);
}

void _tr_align(compressor_state *s) {
    for (int round = 0; round < 2; ++round) {
        // An empty fixed-code block: its header and its end code, 10 bits,
        // then out as whole bytes before the test below counts what waits.
        bit_writer w(s);
        w.put(2, 3);
        w.put_code(fixed.fixed_literal_tree, END_BLOCK);
        s->compressed_bits += 10;
        w.finish(s);
        move_whole_bytes(s);
        // A decoder that looks 9 bits ahead may need that many bits past the
        // end code of the block before the flush to finish that block.  The
        // bits written from that end code on (its own last_end_code_bits,
        // the 10 of the empty block, one more) less those still waiting are
        // the ones now out in whole bytes; when they are fewer than 9, a
        // second empty block follows.
        int bits_out_since_end_code = 1 + s->last_end_code_bits + 10 - s->bit_count;
        if (round == 0 && bits_out_since_end_code >= 9) break;
    }
    s->last_end_code_bits = 7;
}

uint32_t _tr_flush_block(compressor_state *s, const uint8_t *bytes, uint32_t stored_length,
                         int last) {
    uint32_t best, fixed_size;
    int last_position = 0;
    length_runs runs;
    if (s->level > 0) {
        if (s->data_kind == DATA_UNKNOWN) guess_data_kind(s);
        used_symbols literals, distances;
        build_huffman_tree(s, &s->literal_descriptor, literals);
        build_huffman_tree(s, &s->distance_descriptor, distances);
        last_position = build_code_length_tree(s, runs, literals, distances);
        uint32_t dynamic_size = (s->optimal_bits + 3 + 7) >> 3;
        fixed_size = (s->static_bits + 3 + 7) >> 3;
        best = fixed_size <= dynamic_size ? fixed_size : dynamic_size;
    } else {
        best = fixed_size = stored_length + 5;
    }

    if (stored_length + 4 <= best && bytes != nullptr) {
        _tr_stored_block(s, bytes, stored_length, last);
    } else if (fixed_size == best) {
        bit_writer w(s);
        w.put(uint32_t(2 + last), 3);
        w.spill();
        write_block_symbols(s, w, fixed.fixed_literal_tree, fixed.fixed_distance_tree);
        s->compressed_bits += 3 + s->static_bits;
        w.finish(s);
    } else {
        bit_writer w(s);
        w.put(uint32_t(4 + last), 3);
        w.spill();
        write_tree_headers(s, w, s->literal_descriptor.largest_code + 1,
                           s->distance_descriptor.largest_code + 1, last_position + 1, runs);
        write_block_symbols(s, w, s->literal_tree, s->distance_tree);
        s->compressed_bits += 3 + s->optimal_bits;
        w.finish(s);
    }
    start_block(s);
    if (last) {
        bit_writer w(s);
        w.align();
        s->bit_buffer = 0;
        s->bit_count = 0;
        s->pending_count = int32_t(w.out - s->pending_buffer);
        s->compressed_bits += 7;
    }
    return s->compressed_bits >> 3;
}

}  // namespace qelt::engine
