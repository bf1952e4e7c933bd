// inftrees.cpp: builds decoding tables from the code lengths of a DEFLATE
// block, and the fixed code's tables once per process.
#include "inftrees.h"

#include <atomic>

#include "frame/qutil.h"

namespace qelt::engine {

namespace {

constexpr uint32_t max_code_bits = 15;
}  // namespace

namespace {

// Counts the lengths and measures the code space: RESULT_DATA_ERROR for an
// over-subscribed set (found before anything is allocated), otherwise
// RESULT_OK with `free_patterns` the patterns of the longest length that no
// code uses.  An all-zero set gives longest 0.
int measure_code(const uint32_t *lengths, uint32_t n, uint32_t count[max_code_bits + 1],
                 uint32_t *shortest, uint32_t *longest, int32_t *free_patterns) {
    count_code_lengths(lengths, n, count);
    *shortest = 1;
    *longest = 0;
    *free_patterns = 0;
    if (count[0] == n) return RESULT_OK;
    while (count[*shortest] == 0) ++*shortest;
    *longest = max_code_bits;
    while (count[*longest] == 0) --*longest;
    int32_t left = 1 << *shortest;
    for (uint32_t len = *shortest; len < *longest; ++len) {
        left -= static_cast<int32_t>(count[len]);
        if (left < 0) return RESULT_DATA_ERROR;
        left <<= 1;
    }
    left -= static_cast<int32_t>(count[*longest]);
    if (left < 0) return RESULT_DATA_ERROR;
    *free_patterns = left;
    return RESULT_OK;
}

// What build_decoding_table would answer for the set, without building it.
int classify_code(const uint32_t *lengths, uint32_t n) {
    uint32_t count[max_code_bits + 1] = {};
    uint32_t shortest, longest;
    int32_t free_patterns;
    if (measure_code(lengths, n, count, &shortest, &longest, &free_patterns) != RESULT_OK)
        return RESULT_DATA_ERROR;
    return free_patterns != 0 && longest > 1 ? RESULT_BUFFER_ERROR : RESULT_OK;
}

}  // namespace

int build_decoding_table(const uint32_t *lengths, uint32_t n, uint32_t s, const uint32_t *bases,
                         const uint32_t *extras, const decode_entry **table, uint32_t *bits,
                         codec_stream *z) {
    uint32_t count[max_code_bits + 1] = {};
    uint32_t shortest, longest;
    int32_t free_patterns;
    int measured = measure_code(lengths, n, count, &shortest, &longest, &free_patterns);
    if (longest == 0) {
        *table = nullptr;
        *bits = 0;
        return RESULT_OK;
    }
    uint32_t root = *bits;
    if (root < shortest) root = shortest;
    if (root > longest) root = longest;
    *bits = root;
    if (measured != RESULT_OK) return measured;
    // The patterns left free at the longest length become dummy codes with
    // invalid entries.
    count[longest] += static_cast<uint32_t>(free_patterns);

    uint32_t start[max_code_bits + 2] = {};
    for (uint32_t len = 1; len < longest; ++len) start[len + 1] = start[len] + count[len];
    uint16_t sorted[288];
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (lengths[i] != 0) {
            sorted[start[lengths[i]]++] = static_cast<uint16_t>(i);
            ++used;
        }

    // Codes are generated in input bit order (first bit lowest), counting
    // from the code's last bit, so the first code under a new prefix has all
    // bits above that prefix clear: that code's value is the prefix.
    uint32_t code = 0;
    int level = -1;
    int consumed = -static_cast<int>(root);
    decode_entry *open[max_code_bits + 1];
    uint32_t open_size[max_code_bits + 1];
    uint32_t prefix[max_code_bits + 1] = {};
    const decode_entry **waiting = table;
    uint32_t position = 0;
    decode_entry entry{};
    for (uint32_t len = shortest; len <= longest; ++len) {
        for (uint32_t left = count[len]; left > 0; --left) {
            while (static_cast<int>(len) > consumed + static_cast<int>(root)) {
                ++level;
                consumed += static_cast<int>(root);
                uint32_t limit = longest - static_cast<uint32_t>(consumed);
                if (limit > root) limit = root;
                uint32_t width = len - static_cast<uint32_t>(consumed);
                if ((1u << width) > left && width < limit) {
                    uint32_t spare = (1u << width) - left;
                    uint32_t next = len;
                    for (;;) {
                        if (++width >= limit) break;
                        spare <<= 1;
                        if (count[++next] >= spare) break;
                        spare -= count[next];
                    }
                }
                auto *allocated = static_cast<decode_entry *>(
                    stream_alloc(z, (1u << width) + 1, sizeof(decode_entry)));
                if (allocated == nullptr) {
                    if (level > 0) inflate_trees_free(*table, z);
                    return RESULT_MEMORY_ERROR;
                }
                allocated[0] = decode_entry{};
                allocated[0].value.table = nullptr;
                *waiting = allocated + 1;
                waiting = &allocated[0].value.table;
                open[level] = allocated + 1;
                open_size[level] = 1u << width;
                if (level > 0) {
                    prefix[level] = code;
                    decode_entry link{};
                    link.operation = static_cast<uint8_t>(width);
                    link.drop_bits = static_cast<uint8_t>(root);
                    link.value.table = allocated + 1;
                    open[level - 1][code >> (consumed - static_cast<int>(root))] = link;
                }
            }

            entry.drop_bits = static_cast<uint8_t>(len - static_cast<uint32_t>(consumed));
            if (position >= used) {
                entry.operation = ENTRY_INVALID;
            } else {
                uint32_t symbol = sorted[position++];
                if (symbol < s) {
                    entry.operation =
                        symbol < 256 ? ENTRY_LITERAL : ENTRY_NOT_LINK | ENTRY_END_OF_BLOCK;
                    entry.value.number = symbol;
                } else if (extras[symbol - s] == invalid_marker) {
                    entry.operation = ENTRY_INVALID;
                } else {
                    entry.operation =
                        static_cast<uint8_t>(ENTRY_NOT_LINK | ENTRY_BASE | extras[symbol - s]);
                    entry.value.number = bases[symbol - s];
                }
            }

            uint32_t step = 1u << (len - static_cast<uint32_t>(consumed));
            for (uint32_t i = code >> consumed; i < open_size[level]; i += step)
                open[level][i] = entry;

            uint32_t bit = 1u << (len - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code |= bit;

            while ((code & ((1u << consumed) - 1)) != prefix[level]) {
                --level;
                consumed -= static_cast<int>(root);
            }
        }
    }
    return free_patterns != 0 && longest != 1 ? RESULT_BUFFER_ERROR : RESULT_OK;
}

int inflate_trees_bits(const uint32_t *lengths, uint32_t *bits, const decode_entry **table,
                       codec_stream *z) {
    int r = build_decoding_table(lengths, 19, 19, nullptr, nullptr, table, bits, z);
    if (r == RESULT_DATA_ERROR) {
        z->message = "oversubscribed dynamic bit lengths tree";
    } else if (r == RESULT_BUFFER_ERROR) {
        inflate_trees_free(*table, z);
        z->message = "incomplete dynamic bit lengths tree";
        r = RESULT_DATA_ERROR;
    }
    return r;
}

int inflate_trees_dynamic(uint32_t nl, uint32_t nd, const uint32_t *lengths, uint32_t *literal_bits,
                          uint32_t *distance_bits, const decode_entry **literal_table,
                          const decode_entry **distance_table, codec_stream *z) {
    int r = build_decoding_table(lengths, nl, 257, decode_length_base, decode_length_extra,
                                 literal_table, literal_bits, z);
    if (r != RESULT_OK) {
        if (r == RESULT_DATA_ERROR) {
            z->message = "oversubscribed literal/length tree";
        } else if (r == RESULT_BUFFER_ERROR) {
            inflate_trees_free(*literal_table, z);
            z->message = "incomplete literal/length tree";
            r = RESULT_DATA_ERROR;
        }
        return r;
    }
    r = build_decoding_table(lengths + nl, nd, 0, decode_distance_base, decode_distance_extra,
                             distance_table, distance_bits, z);
    if (r == RESULT_OK) return RESULT_OK;
    if (r == RESULT_DATA_ERROR) {
        z->message = message_oversubscribed_distance;
    } else if (r == RESULT_BUFFER_ERROR) {
        inflate_trees_free(*distance_table, z);
        z->message = message_incomplete_distance;
        r = RESULT_DATA_ERROR;
    }
    inflate_trees_free(*literal_table, z);
    return r;
}

int inflate_trees_check(uint32_t nl, uint32_t nd, const uint32_t *lengths, codec_stream *z) {
    switch (classify_code(lengths, nl)) {
        case RESULT_DATA_ERROR:
            z->message = "oversubscribed literal/length tree";
            return RESULT_DATA_ERROR;
        case RESULT_BUFFER_ERROR:
            z->message = "incomplete literal/length tree";
            return RESULT_DATA_ERROR;
        default:
            break;
    }
    switch (classify_code(lengths + nl, nd)) {
        case RESULT_DATA_ERROR:
            z->message = message_oversubscribed_distance;
            return RESULT_DATA_ERROR;
        case RESULT_BUFFER_ERROR:
            z->message = message_incomplete_distance;
            return RESULT_DATA_ERROR;
        default:
            return RESULT_OK;
    }
}

namespace {

constexpr uint32_t fixed_pool_size = 530;

// The fixed code's tables, built once into a static pool: 497 entries for the
// literal/length table and its sub-tables, 33 for the distance table.
struct fixed_decode_tables {
    decode_entry fixed_decode_pool[fixed_pool_size];
    uint32_t pool_left;
    uint32_t fixed_literal_bits;
    uint32_t fixed_distance_bits;
    const decode_entry *fixed_literal_root;
    const decode_entry *fixed_distance_root;
};

// The pool is handed out from its top downwards; the two builds use it up exactly.
void *take_from_fixed_pool(void *context, uint32_t count, uint32_t) {
    auto *tables = static_cast<fixed_decode_tables *>(context);
    if (count > tables->pool_left) return nullptr;
    tables->pool_left -= count;
    return tables->fixed_decode_pool + tables->pool_left;
}

void build_fixed_tables(fixed_decode_tables *tables) {
    codec_stream pool_stream{};
    pool_stream.alloc_hook = take_from_fixed_pool;
    pool_stream.hook_context = tables;
    tables->pool_left = fixed_pool_size;
    uint32_t lengths[288];
    for (uint32_t i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    tables->fixed_literal_bits = 7;
    build_decoding_table(lengths, 288, 257, decode_length_base, decode_length_extra,
                         &tables->fixed_literal_root, &tables->fixed_literal_bits, &pool_stream);
    for (uint32_t i = 0; i < 30; ++i) lengths[i] = 5;
    tables->fixed_distance_bits = 5;
    build_decoding_table(lengths, 30, 0, decode_distance_base, decode_distance_extra,
                         &tables->fixed_distance_root, &tables->fixed_distance_bits, &pool_stream);
}

// The fixed tables hold addresses into their own pool, so they are built at
// run time, once.  The first thread to claim the build does it; any other
// thread that meets the first fixed-code block meanwhile waits for it to be
// published.  Both objects are constant-initialized: no guard and no library
// support is involved.
fixed_decode_tables fixed_pool_tables;
std::atomic<uint32_t> fixed_decode_ready{0};  // 0 not built, 1 being built, 2 ready

const fixed_decode_tables &fixed_tables() {
    if (fixed_decode_ready.load(std::memory_order_acquire) != 2) {
        uint32_t expected = 0;
        if (fixed_decode_ready.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            build_fixed_tables(&fixed_pool_tables);
            fixed_decode_ready.store(2, std::memory_order_release);
        } else {
            while (fixed_decode_ready.load(std::memory_order_acquire) != 2) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    return fixed_pool_tables;
}

}  // namespace

int inflate_trees_fixed(uint32_t *literal_bits, uint32_t *distance_bits,
                        const decode_entry **literal_table, const decode_entry **distance_table) {
    const fixed_decode_tables &tables = fixed_tables();
    *literal_bits = tables.fixed_literal_bits;
    *distance_bits = tables.fixed_distance_bits;
    *literal_table = tables.fixed_literal_root;
    *distance_table = tables.fixed_distance_root;
    return RESULT_OK;
}

int inflate_trees_free(const decode_entry *table, codec_stream *z) {
    if (table == nullptr) return RESULT_OK;
    // Reverse the chain so that the tables go back in the reverse order of
    // their allocation, each through the header address the hook returned.
    decode_entry *header = const_cast<decode_entry *>(table) - 1;
    decode_entry *previous = nullptr;
    while (header != nullptr) {
        const decode_entry *next = header->value.table;
        header->value.table = previous == nullptr ? nullptr : previous + 1;
        previous = header;
        header = next == nullptr ? nullptr : const_cast<decode_entry *>(next) - 1;
    }
    while (previous != nullptr) {
        const decode_entry *next = previous->value.table;
        stream_free(z, previous);
        previous = next == nullptr ? nullptr : const_cast<decode_entry *>(next) - 1;
    }
    return RESULT_OK;
}

}  // namespace qelt::engine
