// infutil.cpp: delivery of decoded window bytes to the caller's output, with
// the running check value kept on the way.
#include "infutil.h"

namespace qelt::engine {

namespace {

// Delivers the run from read_pos to `end`, clipped to the output space.
void deliver_run(block_decoder_state *s, codec_stream *stream, const uint8_t *end, int &result) {
    uint32_t n = static_cast<uint32_t>(end - s->read_pos);
    if (n > stream->output_available) n = stream->output_available;
    if (n != 0 && result == RESULT_BUFFER_ERROR) result = RESULT_OK;
    stream->output_available -= n;
    stream->output_total += n;
    if (s->check_function != nullptr) {
        s->check_value = s->check_function(s->check_value, s->read_pos, n);
        stream->checksum = s->check_value;
    }
    if (n != 0) std::memcpy(stream->output_next, s->read_pos, n);
    stream->output_next += n;
    s->read_pos += n;
}

}  // namespace

int inflate_flush(block_decoder_state *s, codec_stream *stream, int result) {
    deliver_run(s, stream, s->read_pos <= s->write_pos ? s->write_pos : s->window_end, result);
    if (s->read_pos == s->window_end) {
        s->read_pos = s->window_start;
        if (s->write_pos == s->window_end) {
            s->write_pos = s->window_start;
            s->window_full = 1;
        }
        deliver_run(s, stream, s->write_pos, result);
    }
    return result;
}

}  // namespace qelt::engine
