// deflate_support.h: helpers of the compressor tests: compressing a buffer with
// chosen parameters and feeding patterns, and reading back the block structure
// and match distances of raw DEFLATE data with a small independent reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qelt.h"
// gcc 12 reports a false out-of-bounds copy inside gzip_member's vector
// insert once it is inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include "test_support.h"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace qelt_test {

// Callers fill this by position, as in {0, -15, 8, 0}, so the order of the members is part of the
// interface.
struct deflate_params {
    int level = 6;
    int window_bits = -15;  // negative: raw
    int memory_level = 8;
    int strategy = STRATEGY_DEFAULT;
};

// How input and output are offered to deflate.
enum class feed { whole, byte_by_byte, random_pieces };

// Compresses `input` with one FLUSH_FINISH sequence; input and output are
// offered as `how` says.  Fails the test on any unexpected result.
inline bytes deflate_bytes(const bytes &input, const deflate_params &p = {}, feed how = feed::whole,
                           uint32_t seed = 7) {
    codec_stream s{};
    EXPECT_EQ(deflateInit2(&s, p.level, METHOD_DEFLATE, p.window_bits, p.memory_level, p.strategy),
              RESULT_OK);
    // Only a first guess at the room needed; the loop doubles it whenever fewer than 64 bytes are
    // left.
    bytes out(input.size() + input.size() / 8 + 1024);
    std::mt19937 gen(seed);
    size_t in_pos = 0, out_pos = 0;
    for (int guard = 0;; ++guard) {
        uint32_t in_n, out_n;
        size_t in_left = input.size() - in_pos;
        // Growing may move the storage, which is why output_next is set from out.data() afresh in
        // each round.
        if (out.size() - out_pos < 64) out.resize(out.size() * 2);
        size_t out_left = out.size() - out_pos;
        switch (how) {
            case feed::whole:
                in_n = uint32_t(in_left);
                out_n = uint32_t(out_left);
                break;
            case feed::byte_by_byte:
                in_n = in_left ? 1 : 0;
                out_n = 1;
                break;
            default:
                // A piece may be 0 bytes long, which tests calls without new input, but the output
                // room is at least 1 byte, since a call with none can only return a buffer error.
                in_n = uint32_t(std::min<size_t>(in_left, gen() % 5000));
                out_n = uint32_t(std::min<size_t>(out_left, 1 + gen() % 3000));
                break;
        }
        s.input_next = input.data() + in_pos;
        s.input_available = in_n;
        s.output_next = out.data() + out_pos;
        s.output_available = out_n;
        // Empty input finishes on the very first call, because 0 + 0 equals its size.
        int flush = in_pos + in_n == input.size() ? FLUSH_FINISH : FLUSH_NONE;
        int rc = deflate(&s, flush);
        // deflate lowers the available counts by what it used, so the difference is the progress
        // made: 5 bytes offered with 2 left over moves in_pos on by 3.
        in_pos += in_n - s.input_available;
        out_pos += out_n - s.output_available;
        if (rc == RESULT_STREAM_END) break;
        // A buffer error only means that this call could not move on, for instance with an empty
        // random piece, so the loop offers more instead of failing.
        if (rc != RESULT_OK && rc != RESULT_BUFFER_ERROR) {
            ADD_FAILURE() << "deflate returned " << rc;
            break;
        }
        if (guard > 100000000) {
            ADD_FAILURE() << "deflate makes no progress";
            break;
        }
    }
    // deflateEnd reports a data error for a stream dropped midway, so this also confirms that the
    // stream was really finished.
    EXPECT_EQ(deflateEnd(&s), RESULT_OK);
    out.resize(out_pos);
    return out;
}

// What a block-structure walk of raw DEFLATE data found.
struct stream_walk {
    // Set only once the final block has been read to its end; otherwise error holds the reason.
    bool ok = false;
    std::string error;
    // Filled on failure too, with what was decoded before the error and without the dictionary.
    bytes data;                       // the decoded bytes
    std::vector<int> block_types;     // 0 stored, 1 fixed, 2 dynamic, per block
    // Written at the end of a block, while block_types is written at its start, so after an error
    // this can be one entry shorter.
    std::vector<size_t> block_sizes;  // decoded bytes per block
    uint32_t farthest = 0;            // largest match distance seen
    size_t matches = 0;
    size_t consumed = 0;  // bytes of input up to the end of the final block
    // For every match: the decoded position it started at and its distance.
    std::vector<std::pair<size_t, uint32_t>> match_list;
};

// A small reader of raw DEFLATE data written for these tests, used to
// observe distances and block boundaries that the peer tools do not report.
class deflate_walker {
  public:
    // Keeps a reference, so the buffer must outlive the walker. The read position is never
    // rewound, so a walker serves for a single run.
    explicit deflate_walker(const bytes &in) : in_(in) {}

    stream_walk run(const bytes &dictionary = {}) {
        stream_walk w;
        // The dictionary goes in front of the decoded bytes, so that distances reach into it with
        // no special case; base marks where the stream's own data starts.
        history_ = dictionary;
        size_t base = dictionary.size();
        try {
            for (;;) {
                int final = bits(1);
                int type = bits(2);
                size_t before = history_.size();
                w.block_types.push_back(type);
                if (type == 0) {
                    align();
                    uint32_t len = bits(16), nlen = bits(16);
                    // NLEN is the ones' complement of LEN: 300 is 0x012c, so its partner must be
                    // 0xfed3.
                    if ((len ^ 0xffff) != nlen) throw std::runtime_error("stored length check");
                    for (uint32_t i = 0; i < len; ++i) history_.push_back(uint8_t(bits(8)));
                } else if (type == 1 || type == 2) {
                    std::vector<int> lit(288), dist(32);
                    if (type == 1) {
                        // All 288 symbols get a length, because the fixed code is only complete
                        // with 286 and 287, although those two are rejected as length symbols
                        // below.
                        for (int i = 0; i < 288; ++i)
                            lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                        for (int i = 0; i < 30; ++i) dist[i] = 5;
                    } else {
                        read_dynamic(lit, dist);
                    }
                    huffman lt(lit), dt(dist);
                    for (;;) {
                        int sym = decode(lt);
                        if (sym < 256) {
                            history_.push_back(uint8_t(sym));
                        } else if (sym == 256) {
                            break;
                        } else {
                            static const int lbase[29] = {
                                3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
                            static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                         1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                         4, 4, 4, 4, 5, 5, 5, 5, 0};
                            static const int dbase[30] = {
                                1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
                            static const int dext[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
                            // Symbol 257 becomes index 0. Symbol 265 becomes index 8, with base 11
                            // and one extra bit, so it stands for length 11 or 12. The extra bits
                            // of the length come before the distance symbol, so the order of these
                            // reads matters.
                            sym -= 257;
                            if (sym >= 29) throw std::runtime_error("bad length symbol");
                            uint32_t len = uint32_t(lbase[sym]) + bits(lext[sym]);
                            int ds = decode(dt);
                            if (ds >= 30) throw std::runtime_error("bad distance symbol");
                            uint32_t d = uint32_t(dbase[ds]) + bits(dext[ds]);
                            // The limit is everything decoded so far plus the dictionary, not the
                            // window size; tests compare farthest with the window themselves.
                            if (d > history_.size()) throw std::runtime_error("distance too far");
                            if (d > w.farthest) w.farthest = d;
                            ++w.matches;
                            // Recorded before the copy lengthens the history, and counted from the
                            // end of the dictionary. A distance greater than the position
                            // therefore means that the match starts inside the dictionary.
                            w.match_list.emplace_back(history_.size() - base, d);
                            // Copies one byte at a time because a match may overlap its own
                            // output: distance 1 and length 5 repeat the last byte five times. The
                            // history grows with each step, so the same d always points at the
                            // next source byte.
                            for (uint32_t i = 0; i < len; ++i) {
                                uint8_t byte = history_[history_.size() - d];
                                history_.push_back(byte);
                            }
                        }
                    }
                } else {
                    throw std::runtime_error("reserved block type");
                }
                w.block_sizes.push_back(history_.size() - before);
                if (final) break;
            }
            w.ok = true;
        } catch (const std::exception &e) {
            w.error = e.what();
        }
        // A byte of which only some bits were read counts as consumed.
        w.consumed = pos_ + (bit_ ? 1 : 0);
        w.data.assign(history_.begin() + static_cast<std::ptrdiff_t>(base), history_.end());
        return w;
    }

  private:
    // A canonical Huffman code: count holds the number of codes of each length, and symbol lists
    // the used symbols by code length, then by value. Lengths {2, 1, 2} give the symbols 1, 0, 2.
    // Lengths must lie in 0 to 15, as they index count directly.
    struct huffman {
        std::vector<int> count, symbol;
        explicit huffman(const std::vector<int> &lengths) : count(16), symbol() {
            for (int l : lengths) ++count[l];
            // Length 0 marks an unused symbol; left in, these would shift all the offsets computed
            // next.
            count[0] = 0;
            std::vector<int> offs(16);
            for (int i = 1; i < 16; ++i) offs[i] = offs[i - 1] + count[i - 1];
            symbol.resize(lengths.size());
            for (size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s]) symbol[size_t(offs[lengths[s]]++)] = int(s);
        }
    };

    // Takes bits from the lowest of each byte upwards, with the first one read as the lowest of
    // the result. The byte 0x4a thus starts with final 0 and then type 1. Asking for 0 bits reads
    // nothing and gives 0, which symbols without extra bits rely on.
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= in_.size()) throw std::runtime_error("out of input");
            v |= uint32_t((in_[pos_] >> bit_) & 1) << i;
            if (++bit_ == 8) bit_ = 0, ++pos_;
        }
        return v;
    }
    // Skips the rest of a byte that was begun; on a byte boundary it must not move.
    void align() {
        if (bit_) bit_ = 0, ++pos_;
    }
    // Huffman codes arrive highest bit first, so the code grows by one bit per round. Here first
    // is the lowest code of the current length and index the number of symbols with shorter codes.
    // With lengths {2, 1, 2}, the bits 1, 1 fail at length 1, then give code 3 with first 2 and
    // index 1, hence symbol[2], which is 2.
    int decode(const huffman &h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= int(bits(1));
            int c = h.count[size_t(len)];
            if (code - c < first) return h.symbol[size_t(index + (code - first))];
            index += c;
            first += c;
            first <<= 1;
            code <<= 1;
        }
        // Reached when 15 bits match no code, as happens with an incomplete or empty set of
        // lengths.
        throw std::runtime_error("bad code");
    }
    void read_dynamic(std::vector<int> &lit, std::vector<int> &dist) {
        // The fields are read in this order, giving 257 to 288 literal and length codes, 1 to 32
        // distance codes and 4 to 19 code length codes.
        int hlit = int(bits(5)) + 257, hdist = int(bits(5)) + 1, hclen = int(bits(4)) + 4;
        static const int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::vector<int> cl(19);
        // The lengths come in this fixed order and trailing ones may be left out; those stay 0,
        // meaning unused.
        for (int i = 0; i < hclen; ++i) cl[size_t(order[i])] = int(bits(3));
        huffman ch(cl);
        std::vector<int> lengths;
        // Both sets of lengths form one sequence, so a repeat may run from the literal lengths
        // into the distance lengths. They are split only after the loop.
        while (int(lengths.size()) < hlit + hdist) {
            int sym = decode(ch);
            if (sym < 16) {
                lengths.push_back(sym);
            } else {
                int rep, val = 0;
                // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and
                // 18 gives 11 to 138 zeros.
                if (sym == 16) {
                    if (lengths.empty()) throw std::runtime_error("repeat with no length");
                    val = lengths.back();
                    rep = 3 + int(bits(2));
                } else if (sym == 17) {
                    rep = 3 + int(bits(3));
                } else {
                    rep = 11 + int(bits(7));
                }
                lengths.insert(lengths.end(), size_t(rep), val);
            }
        }
        // A repeat is inserted whole, so the last one can run past the announced total.
        if (int(lengths.size()) != hlit + hdist) throw std::runtime_error("lengths overrun");
        lit.assign(lengths.begin(), lengths.begin() + hlit);
        lit.resize(288);
        dist.assign(lengths.begin() + hlit, lengths.end());
        dist.resize(32);
    }

    const bytes &in_;
    size_t pos_ = 0;
    // The next bit to read within in_[pos_], always 0 to 7 between reads.
    int bit_ = 0;
    bytes history_;
};

inline stream_walk walk_deflate(const bytes &raw, const bytes &dictionary = {}) {
    return deflate_walker(raw).run(dictionary);
}

}  // namespace qelt_test

namespace qelt_test {

// A compressing session that may also interleave flushes between pieces of
// input; records where (in input bytes) each flush took effect.
struct session_result {
    bytes out;
    // Pairs of input position and flush mode, the closing FLUSH_FINISH included.
    std::vector<std::pair<size_t, int>> flushes;
};

inline session_result deflate_session(const bytes &input, const deflate_params &p, feed how,
                                      bool interleave_flushes, uint32_t seed = 9) {
    session_result r;
    codec_stream s{};
    EXPECT_EQ(deflateInit2(&s, p.level, METHOD_DEFLATE, p.window_bits, p.memory_level, p.strategy),
              RESULT_OK);
    std::mt19937 gen(seed);
    bytes &out = r.out;
    out.resize(input.size() + input.size() / 4 + 4096);
    size_t in_pos = 0, out_pos = 0;
    // Points the stream at fresh output room and returns its size, from which the caller works out
    // how much was written.
    auto offer_output = [&] {
        if (out.size() - out_pos < 4096) out.resize(out.size() * 2);
        size_t left = out.size() - out_pos;
        uint32_t n = how == feed::whole ? uint32_t(left)
                     : how == feed::byte_by_byte
                         ? 1
                         : uint32_t(std::min<size_t>(left, 1 + gen() % 3000));
        s.output_next = out.data() + out_pos;
        s.output_available = n;
        return n;
    };
    for (;;) {
        size_t left = input.size() - in_pos;
        size_t n = how == feed::whole          ? left
                   : how == feed::byte_by_byte ? std::min<size_t>(left, 1)
                                               : std::min<size_t>(left, gen() % 5000);
        // About one piece in four that is not the last gets one of the three modes counted from
        // FLUSH_PARTIAL. With feed::whole the first piece is also the last, so no flush is
        // interleaved.
        int flush = FLUSH_NONE;
        if (in_pos + n == input.size())
            flush = FLUSH_FINISH;
        else if (interleave_flushes && gen() % 4 == 0)
            flush = FLUSH_PARTIAL + int(gen() % 3);
        s.input_next = input.data() + in_pos;
        s.input_available = uint32_t(n);
        // Repeats the call with the same flush mode until the piece is taken and its flush is
        // complete; only then may the next piece follow.
        for (int guard = 0;; ++guard) {
            uint32_t given = offer_output();
            int rc = deflate(&s, flush);
            out_pos += given - s.output_available;
            if (flush == FLUSH_FINISH && rc == RESULT_STREAM_END) break;
            // Happens when the call before exactly filled its output and left nothing to do. It
            // must be tested before the general check below, which treats a buffer error as a
            // failure.
            if (rc == RESULT_BUFFER_ERROR && s.input_available == 0 && flush != FLUSH_FINISH) break;
            if (rc != RESULT_OK) {
                ADD_FAILURE() << "deflate returned " << rc;
                deflateEnd(&s);
                return r;
            }
            if (s.input_available == 0 && flush == FLUSH_NONE) break;
            // Output room left over shows that the flush is complete; with the room used up, more
            // of it may be waiting, so the loop goes round again.
            if (s.input_available == 0 && flush != FLUSH_FINISH && s.output_available > 0) break;
            if (guard > 50000000) {
                ADD_FAILURE() << "no progress";
                deflateEnd(&s);
                return r;
            }
        }
        in_pos += n;
        if (flush != FLUSH_NONE) r.flushes.emplace_back(in_pos, flush);
        if (flush == FLUSH_FINISH) break;
    }
    EXPECT_EQ(deflateEnd(&s), RESULT_OK);
    out.resize(out_pos);
    return r;
}

// The raw DEFLATE data of a wrapped stream (header, dictionary id and trailer dropped).
inline bytes unwrap(const bytes &wrapped) {
    // Bit 32 of the second header byte announces a 4-byte dictionary id after the 2-byte header.
    // The 4 bytes cut from the end are the checksum.
    size_t head = (wrapped.size() > 1 && (wrapped[1] & 32)) ? 6 : 2;
    if (wrapped.size() < head + 4) return {};
    return bytes(wrapped.begin() + std::ptrdiff_t(head), wrapped.end() - 4);
}

// Every present peer decodes the raw data back to `original`.
inline void expect_peers_decode(const bytes &raw, const bytes &original, const std::string &what) {
    bytes member = gzip_member(raw, original);
    // With no peer present the list is empty and nothing is checked.
    for (const auto &cmd : peer_decoders()) {
        run_result r = run_program(cmd, member);
        EXPECT_EQ(r.status, 0) << cmd[0] << " failed on " << what << ": " << r.err;
        // Compares inside EXPECT_TRUE so that a mismatch does not print both buffers.
        EXPECT_TRUE(r.out == original) << cmd[0] << " decoded other bytes for " << what;
    }
}

}  // namespace qelt_test
