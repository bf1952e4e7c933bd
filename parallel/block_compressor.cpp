// block_compressor.cpp: a block compressed by one deflate call over all of it.
#include "block_compressor.h"

#include <cstdlib>
#include <cstring>

#include "qelt.hpp"

namespace qelt::parallel {

namespace {

constexpr int WINDOW_BITS = 15;  // wrapped: a header, so a dictionary is taken
constexpr int MEMORY_LEVEL = 8;
constexpr size_t WRAPPER_HEADER = 2;
constexpr size_t DICTIONARY_ID = 4;
constexpr size_t WRAPPER_CHECK = 4;
constexpr uint8_t FLAG_DICTIONARY = 0x20;  // in the second header byte

[[noreturn]] void fail(int result, const codec_stream &stream) {
    throw Error(result, stream.message ? stream.message : "");
}

}  // namespace

// Incompressible data grows by a few bytes per stored block, well inside an
// eighth.
size_t output_room(size_t length) { return length + length / 8 + 1024; }

void *block_compressor::allocate(void *arena, uint32_t count, uint32_t size) {
    memory_arena &a = *static_cast<memory_arena *>(arena);
    const size_t bytes = (size_t{count} * size + 63) / 64 * 64;
    if (bytes > static_cast<size_t>(a.end - a.next)) {
        a.spilled = true;
        return std::calloc(count, size);
    }
    void *block = a.next;
    a.next += bytes;
    return std::memset(block, 0, bytes);
}

void block_compressor::release(void *arena, void *block) {
    const memory_arena &a = *static_cast<memory_arena *>(arena);
    const uint8_t *at = static_cast<const uint8_t *>(block);
    if (at < a.begin || at >= a.end) std::free(block);
}

block_compressor::block_compressor(int level, int strategy, uint8_t *memory, size_t memory_size)
    : arena_{memory, memory, memory + memory_size} {
    stream_.alloc_hook = allocate;
    stream_.free_hook = release;
    stream_.hook_context = &arena_;
    int result = deflateInit2_(&stream_, level, METHOD_DEFLATE, WINDOW_BITS, MEMORY_LEVEL, strategy,
                               QELT_VERSION, static_cast<int>(sizeof stream_));
    if (result != RESULT_OK) fail(result, stream_);
}

block_compressor::~block_compressor() { deflateEnd(&stream_); }

void block_compressor::compress(block_slot &block) {
    const uint8_t *data = block.data();
    const uint32_t length = static_cast<uint32_t>(block.length);
    block.crc = crc32(crc32(0, nullptr, 0), data, length);
    const int flush = block.last ? FLUSH_FINISH : FLUSH_SYNC;
    // The output never fills: a call stopped short by a full buffer would
    // end differently when resumed, so the bytes would depend on the buffer.
    // Should it fill all the same, the block starts over with more room.
    output_buffer &out = *block.output;
    if (out.size() < output_room(block.length)) out.grow(output_room(block.length));
    for (;;) {
        int result = deflateReset(&stream_);
        if (result == RESULT_OK && block.history_length > 0)
            result = deflateSetDictionary(&stream_, block.history,
                                          static_cast<uint32_t>(block.history_length));
        if (result != RESULT_OK) fail(result, stream_);
        stream_.input_next = data;
        stream_.input_available = length;
        stream_.output_next = out.data();
        stream_.output_available = static_cast<uint32_t>(out.size());
        result = deflate(&stream_, flush);
        if (stream_.output_available == 0) {
            out.grow(out.size() * 2);
            continue;
        }
        bool complete = block.last ? result == RESULT_STREAM_END
                                   : result == RESULT_OK && stream_.input_available == 0;
        if (!complete) fail(result < 0 ? result : RESULT_STREAM_ERROR, stream_);
        break;
    }
    size_t produced = out.size() - stream_.output_available;
    block.body_begin = WRAPPER_HEADER;
    if (out.data()[1] & FLAG_DICTIONARY) block.body_begin += DICTIONARY_ID;
    block.body_end = produced - (block.last ? WRAPPER_CHECK : 0);
}

}  // namespace qelt::parallel
