// inflate.cpp: the exported decompressor entry points: initialisation, the
// RFC 1950 header, dictionary and trailer stages, reset, flush-point search.
#include "inflate.h"

#include "frame/qutil.h"
#include "infutil.h"

using namespace qelt::engine;

namespace {

// A null stream yields a null state, as does one whose internal pointer is null, so an entry point
// covers both with a single test.
decompressor_state *state_of(codec_stream *stream) {
    return stream == nullptr ? nullptr : static_cast<decompressor_state *>(stream->internal);
}

// Returns no result itself: the loop in inflate comes round to STAGE_BROKEN, which answers
// RESULT_DATA_ERROR on this and later calls. sync_matched is the count inflateSync resumes from,
// so refuse_sync decides here whether a later search starts from zero.
void break_stream(decompressor_state *d, codec_stream *stream, const char *message,
                  bool refuse_sync) {
    d->stage = STAGE_BROKEN;
    stream->message = message;
    d->sync_matched = refuse_sync ? SYNC_REFUSED : 0;
}

// Takes one wrapper byte from the input (the caller has checked there is one).
uint32_t take_byte(codec_stream *stream) {
    uint32_t byte = *stream->input_next++;
    stream->input_available--;
    stream->input_total++;
    return byte;
}

}  // namespace

// Needs a block decoder in place, so inflateInit2_ calls it only once that allocation has
// succeeded. The check value the block decoder hands back is dropped.
extern "C" QELT_EXPORT int inflateReset(codec_stream *z) {
    decompressor_state *d = state_of(z);
    if (d == nullptr) return RESULT_STREAM_ERROR;
    z->output_total = z->input_total = 0;
    z->message = nullptr;
    d->stage = d->raw_mode ? STAGE_BODY : STAGE_CMF;
    uint32_t scratch;
    inflate_blocks_reset(d->block_decoder, z, &scratch);
    return RESULT_OK;
}

// Also the cleanup path of inflateInit2_, hence the test for a block decoder not yet made. The
// state goes last because it holds the pointer to the block decoder; clearing internal makes a
// second call return RESULT_STREAM_ERROR.
extern "C" QELT_EXPORT int inflateEnd(codec_stream *z) {
    decompressor_state *d = state_of(z);
    if (d == nullptr || z->free_hook == nullptr) return RESULT_STREAM_ERROR;
    if (d->block_decoder != nullptr) {
        uint32_t scratch;
        inflate_blocks_free(d->block_decoder, z, &scratch);
    }
    stream_free(z, d);
    z->internal = nullptr;
    return RESULT_OK;
}

extern "C" QELT_EXPORT int inflateInit2_(codec_stream *z, int window_bits, const char *version_text,
                                         int record_size) {
    int r = version_handshake(z, version_text, record_size);
    if (r != RESULT_OK) return r;
    auto *d = static_cast<decompressor_state *>(stream_alloc(z, 1, sizeof(decompressor_state)));
    z->internal = d;
    if (d == nullptr) return RESULT_MEMORY_ERROR;
    *d = decompressor_state{};
    d->block_decoder = nullptr;
    d->raw_mode = 0;
    if (window_bits < 0) {
        d->raw_mode = 1;
        // Raw streams pass the size negated: -15 becomes 15, a 32768-byte window. Anything below
        // -15 becomes 16, which the range check below refuses, so extreme values are never
        // negated.
        window_bits = window_bits < -15 ? 16 : -window_bits;
    }
    if (window_bits < 8 || window_bits > 15) {
        inflateEnd(z);
        return RESULT_STREAM_ERROR;
    }
    d->window_bits = static_cast<uint32_t>(window_bits);
    d->block_decoder = inflate_blocks_new(z, d->raw_mode ? nullptr : adler32, 1u << d->window_bits);
    if (d->block_decoder == nullptr) {
        inflateEnd(z);
        return RESULT_MEMORY_ERROR;
    }
    inflateReset(z);
    return RESULT_OK;
}

extern "C" QELT_EXPORT int inflateInit_(codec_stream *z, const char *version_text,
                                        int record_size) {
    return inflateInit2_(z, 15, version_text, record_size);
}

// Resumable at any byte: the position lives in d->stage. r starts as RESULT_BUFFER_ERROR and turns
// to RESULT_OK once a wrapper byte is taken, so a call that finds no input at a wrapper stage
// reports that it made no progress.
extern "C" QELT_EXPORT int inflate(codec_stream *z, int flush) {
    decompressor_state *d = state_of(z);
    if (d == nullptr || z->input_next == nullptr || flush < 0) return RESULT_STREAM_ERROR;
    int r = RESULT_BUFFER_ERROR;
    for (;;) switch (d->stage) {
            case STAGE_CMF:
                if (z->input_available == 0) return r;
                r = RESULT_OK;
                d->method_byte = take_byte(z);
                if ((d->method_byte & 0xf) != METHOD_DEFLATE) {
                    // The high four bits hold the window size less 8: 0x78 gives 7 + 8 = 15 bits,
                    // refused if the stream was opened with fewer.
                    break_stream(d, z, "unknown compression method", true);
                } else if ((d->method_byte >> 4) + 8 > d->window_bits) {
                    break_stream(d, z, "invalid window size", true);
                } else {
                    d->stage = STAGE_FLG;
                }
                break;
            case STAGE_FLG: {
                if (z->input_available == 0) return r;
                r = RESULT_OK;
                uint32_t flags = take_byte(z);
                // The two header bytes, read as a big-endian number, must divide by 31: 0x78 0x9C
                // is 30876 = 31 * 996.
                if ((d->method_byte * 256 + flags) % 31 != 0) {
                    break_stream(d, z, "incorrect header check", true);
                } else {
                    d->stage = flags & 32 ? STAGE_DICT_ID_1 : STAGE_BODY;
                }
                break;
            }
            case STAGE_DICT_ID_1:
            case STAGE_DICT_ID_2:
            case STAGE_DICT_ID_3:
            case STAGE_DICT_ID_4:
            case STAGE_ADLER_1:
            case STAGE_ADLER_2:
            case STAGE_ADLER_3:
            case STAGE_ADLER_4: {
                if (z->input_available == 0) return r;
                r = RESULT_OK;
                uint32_t byte = take_byte(z);
                bool first = d->stage == STAGE_DICT_ID_1 || d->stage == STAGE_ADLER_1;
                // Both four-byte values arrive high byte first. The first byte drops what an
                // earlier value left behind; the others shift it up, so 00 00 01 2C builds 300.
                d->expected_check = (first ? 0 : d->expected_check << 8) | byte;
                if (d->stage == STAGE_DICT_ID_4) {
                    // Tells the caller which dictionary is wanted; inflateSetDictionary compares
                    // against this same field.
                    z->checksum = d->expected_check;
                    d->stage = STAGE_NEED_DICTIONARY;
                    return RESULT_NEED_DICTIONARY;
                }
                if (d->stage == STAGE_ADLER_4) {
                    if (d->expected_check != d->computed_check) {
                        break_stream(d, z, "incorrect data check", true);
                        break;
                    }
                    d->stage = STAGE_FINISHED;
                    return RESULT_STREAM_END;
                }
                // Relies on each group of four stages having consecutive values in driver_stage.
                d->stage = static_cast<driver_stage>(d->stage + 1);
                break;
            }
            case STAGE_NEED_DICTIONARY:
                // Reached when inflate is called again before a dictionary was accepted.
                break_stream(d, z, "need dictionary", false);
                return RESULT_STREAM_ERROR;
            case STAGE_BODY:
                r = inflate_blocks(d->block_decoder, z, r);
                if (r == RESULT_DATA_ERROR) {
                    d->stage = STAGE_BROKEN;
                    d->sync_matched = 0;
                    return r;
                }
                if (r != RESULT_STREAM_END) return r;
                // Without this, running out of input before the trailer would return
                // RESULT_STREAM_END with the check value still uncompared.
                r = RESULT_OK;
                // Hands over the check value of the output, which STAGE_ADLER_4 compares with the
                // trailer. Raw streams have no trailer and finish here.
                inflate_blocks_reset(d->block_decoder, z, &d->computed_check);
                d->stage = d->raw_mode ? STAGE_FINISHED : STAGE_ADLER_1;
                break;
            case STAGE_FINISHED:
                return RESULT_STREAM_END;
            case STAGE_BROKEN:
                return RESULT_DATA_ERROR;
            default:
                return RESULT_STREAM_ERROR;
        }
}

extern "C" QELT_EXPORT int inflateSetDictionary(codec_stream *z, const uint8_t *dictionary,
                                                uint32_t length) {
    decompressor_state *d = state_of(z);
    if (d == nullptr || d->stage != STAGE_NEED_DICTIONARY) return RESULT_STREAM_ERROR;
    if (dictionary == nullptr && length != 0) return RESULT_STREAM_ERROR;  // no bytes to take
    // A mismatch leaves the stage alone, so the caller can try another dictionary.
    if (adler32(1, dictionary, length) != z->checksum) return RESULT_DATA_ERROR;
    z->checksum = 1;
    uint32_t window_size = 1u << d->window_bits;
    if (length >= window_size) {
        // Keeps the tail, one byte short of a window: with 15 bits and 40000 bytes, 7233 are
        // skipped and 32767 kept.
        dictionary += length - (window_size - 1);
        length = window_size - 1;
    }
    inflate_set_dictionary(d->block_decoder, dictionary, length);
    d->stage = STAGE_BODY;
    return RESULT_OK;
}

// The match count outlasts the call, so a marker split across input buffers is still found. Until
// it is complete the stream stays broken and inflate returns RESULT_DATA_ERROR.
extern "C" QELT_EXPORT int inflateSync(codec_stream *z) {
    decompressor_state *d = state_of(z);
    if (d == nullptr) return RESULT_STREAM_ERROR;
    if (d->stage != STAGE_BROKEN) {
        d->stage = STAGE_BROKEN;
        d->sync_matched = 0;
    }
    if (z->input_available == 0) return RESULT_BUFFER_ERROR;
    uint32_t matched = d->sync_matched;
    const uint8_t *p = z->input_next;
    uint32_t left = z->input_available;
    // The flush point ends an empty stored block: LEN 0x0000, NLEN 0xFFFF.
    while (matched < 4 && left != 0) {
        uint8_t expected = matched < 2 ? 0x00 : 0xff;
        if (*p == expected) {
            ++matched;
        } else if (*p != 0) {
            matched = 0;
        } else {
            // A zero came where 0xff was due, and may itself belong to a new marker. After 00 00
            // another 00 keeps the count at 2; after 00 00 FF a 00 leaves 1.
            matched = 4 - matched;
        }
        ++p;
        --left;
    }
    z->input_total += static_cast<uint32_t>(p - z->input_next);
    z->input_next = p;
    z->input_available = left;
    d->sync_matched = matched;
    if (matched != 4) return RESULT_DATA_ERROR;
    // inflateReset clears the totals, so they are carried across it.
    uint32_t input_total = z->input_total, output_total = z->output_total;
    inflateReset(z);
    z->input_total = input_total;
    z->output_total = output_total;
    // Decoding resumes at a block boundary in mid-stream, so the header stage that the reset
    // selects for wrapped streams must be skipped.
    d->stage = STAGE_BODY;
    return RESULT_OK;
}
