// parallel_block_compressor_test.cpp: the compressor of the parallel
// writer's threads: its engine lives in the memory the writer sets aside for
// it at every level and strategy, and gives the same bytes there as with
// memory of the C library.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "parallel/block_compressor.h"
#include "test_support.h"

using namespace qelt_test;
using qelt::parallel::block_compressor;
using qelt::parallel::block_slot;
using qelt::parallel::HISTORY_SIZE;

namespace {

struct compressed {
    bytes body;
    bool spilled;
};

// One block after its history, compressed with `memory` (or none).
compressed compress_block(int level, int strategy, const bytes &input, bool last, uint8_t *memory,
                          size_t memory_size) {
    block_compressor engine(level, strategy, memory, memory_size);
    std::vector<uint8_t> in(input);
    qelt::parallel::input_buffer input_buffer{in.data(), in.data() + HISTORY_SIZE, 1};
    qelt::parallel::output_buffer output;
    std::vector<uint8_t> room(qelt::parallel::output_room(input.size()));
    output.bytes = room.data();
    output.piece_size = room.size();
    block_slot block;
    block.input = &input_buffer;
    block.length = input.size() - HISTORY_SIZE;
    block.last = last;
    block.history = in.data();
    block.history_length = HISTORY_SIZE;
    block.output = &output;
    engine.compress(block);
    const uint8_t *out = output.data();
    return {bytes(out + block.body_begin, out + block.body_end), engine.spilled()};
}

// Every level and strategy, for a block in the middle of an input and for
// the last one: an engine that outgrew the writer's allowance would take its
// memory from the C library on every thread, and give it back there as the
// threads end.
TEST(parallel_block_compressor, EngineFitsTheMemorySetAsideForIt) {
    bytes input = text_like(HISTORY_SIZE + 100000, 5);
    const bytes noise = random_bytes(20000, 6);
    input.insert(input.end(), noise.begin(), noise.end());
    struct deleter {
        void operator()(uint8_t *p) const { ::operator delete(p, std::align_val_t{64}); }
    };
    std::unique_ptr<uint8_t, deleter> memory(static_cast<uint8_t *>(
        ::operator new(qelt::parallel::ENGINE_MEMORY, std::align_val_t{64})));
    for (int level = 0; level <= 9; ++level) {
        for (int strategy : {STRATEGY_DEFAULT, STRATEGY_FILTERED, STRATEGY_HUFFMAN_ONLY}) {
            for (bool last : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "level " << level << " strategy " << strategy << " last " << last);
                const compressed own = compress_block(level, strategy, input, last, memory.get(),
                                                      qelt::parallel::ENGINE_MEMORY);
                EXPECT_FALSE(own.spilled);
                const compressed library = compress_block(level, strategy, input, last, nullptr, 0);
                EXPECT_EQ(own.body, library.body);
            }
        }
    }
}

}  // namespace
