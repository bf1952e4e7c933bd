// qelt/codec.hpp: the C++20 layer's work in memory: result codes as
// qelt::Error and std::error_code, the typed levels, strategies and flush
// modes, the streaming Compressor and Decompressor, and the whole-buffer
// calls. It includes no iostreams header; qelt.hpp includes it with the rest.
#ifndef QELT_CODEC_HPP
#define QELT_CODEC_HPP

#if __cplusplus < 202002L
#error "qelt.hpp needs C++20"
#endif

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "qelt.h"

namespace qelt {

// The library's version text, "1.0.4".
inline std::string_view version() noexcept { return ::qeltVersion(); }

// The result codes of qelt.h, for std::error_code.
enum class Result : int {
    need_dictionary = RESULT_NEED_DICTIONARY,
    stream_end = RESULT_STREAM_END,
    ok = RESULT_OK,
    file_error = RESULT_FILE_ERROR,
    stream_error = RESULT_STREAM_ERROR,
    data_error = RESULT_DATA_ERROR,
    memory_error = RESULT_MEMORY_ERROR,
    buffer_error = RESULT_BUFFER_ERROR,
    version_error = RESULT_VERSION_ERROR,
};

// The generic text of a result code, the library's own, as it reports it
// when a failure has no text of its own.
inline const char *result_text(int code) noexcept {
    static constexpr const char *texts[] = {QELT_RESULT_TEXTS};
    return code <= RESULT_NEED_DICTIONARY && code >= RESULT_VERSION_ERROR
               ? texts[RESULT_NEED_DICTIONARY - code]
               : "unknown result";
}

namespace detail {
class result_category_type final : public std::error_category {
  public:
    const char *name() const noexcept override { return "qelt"; }
    std::string message(int code) const override { return result_text(code); }
};
}  // namespace detail

// The error category of the result codes: an error_code in it holds a
// RESULT_... value, and its message() is the library's generic text.
inline const std::error_category &result_category() noexcept {
    static const detail::result_category_type category;
    return category;
}

inline std::error_code make_error_code(Result result) noexcept {
    return {static_cast<int>(result), result_category()};
}

// A failed library call: the result code (RESULT_...) and the library's text.
class Error : public std::runtime_error {
  public:
    Error(int code, const std::string &message)
        : std::runtime_error(message.empty() ? result_text(code) : message), code_(code) {}
    int code() const noexcept { return code_; }
    // The same code in the result category.
    std::error_code error_code() const noexcept { return make_error_code(Result{code_}); }

  private:
    int code_;
};

}  // namespace qelt

template <>
struct std::is_error_code_enum<qelt::Result> : std::true_type {};

namespace qelt {

enum class Flush : int {
    none = FLUSH_NONE,
    partial = FLUSH_PARTIAL,
    sync = FLUSH_SYNC,
    full = FLUSH_FULL,
    finish = FLUSH_FINISH,
};

// A compression level: 0 (store) to 9 (smallest); qelt::Level{5} names any
// of them, standard means LEVEL_DEFAULT (6).
enum class Level : int {
    standard = LEVEL_DEFAULT,
    none = LEVEL_NONE,
    fastest = LEVEL_FASTEST,
    best = LEVEL_BEST,
};

enum class Strategy : int {
    standard = STRATEGY_DEFAULT,
    filtered = STRATEGY_FILTERED,
    huffman_only = STRATEGY_HUFFMAN_ONLY,
};

// How to compress. Designated initialisers read well here:
// qelt::compress(data, {.level = qelt::Level::best, .raw = true}).
struct CompressOptions {
    Level level = Level::standard;
    Strategy strategy = Strategy::standard;
    int window_bits = 15;  // 8 to 15: a window of 2^window_bits bytes
    int memory_level = 8;  // 1 to 9: match-finder and block memory
    bool raw = false;      // bare DEFLATE, without header and Adler-32 trailer
    std::span<const std::byte> dictionary = {};  // preset history; not for raw streams
};

// How to decompress. The window must be at least the compressor's.
struct DecompressOptions {
    int window_bits = 15;  // 8 to 15
    bool raw = false;
    std::span<const std::byte> dictionary = {};  // given when the stream asks for one
};

// What one streaming step did.
struct Progress {
    std::size_t consumed = 0;  // input bytes taken
    std::size_t produced = 0;  // output bytes written
    bool finished = false;     // the stream is complete
};

// A container the layer can append bytes to: std::vector<std::byte>,
// std::string, std::vector<unsigned char> and the like.
template <class Buffer>
concept byte_buffer = requires(Buffer &b, std::size_t n) {
    b.resize(n);
    { b.size() } -> std::convertible_to<std::size_t>;
    { b.data() } -> std::convertible_to<const void *>;
}
&&sizeof(*std::declval<Buffer &>().data()) == 1;

namespace detail {

// Counts in the stream record are 32 bits wide; larger spans go in slices.
constexpr std::size_t slice_limit = UINT32_MAX;
constexpr std::size_t first_output = 1 << 14;
// What the library checks against its own record: this header's layout.
constexpr int record_size = static_cast<int>(sizeof(codec_stream));

inline uint32_t slice(std::size_t n) noexcept {
    return static_cast<uint32_t>(std::min(n, slice_limit));
}

inline const uint8_t *bytes_of(std::span<const std::byte> s) noexcept {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// The window bits the Init functions take: the magnitude 8 to 15 of the
// options, negative for a raw stream. Any other magnitude becomes 0, which
// the library refuses, rather than a value whose sign says the wrong thing
// (or, for INT_MIN, one that cannot be negated).
template <class Options>
int window_bits_of(const Options &options) noexcept {
    const int bits =
        options.window_bits >= 8 && options.window_bits <= 15 ? options.window_bits : 0;
    return options.raw ? -bits : bits;
}

// Codes that end a call: failures other than "no progress possible".
inline bool failed(int result) noexcept { return result < 0 && result != RESULT_BUFFER_ERROR; }

// The code and the library's text of a failure, thrown at the end of a
// throwing call or handed to an error_code.
struct Failure {
    int code = RESULT_OK;
    std::string text;
    Failure() = default;
    Failure(int c, const char *t) : code(c), text(t != nullptr ? t : "") {}
    Failure(int c, std::string t) : code(c), text(std::move(t)) {}
    explicit operator bool() const noexcept { return code != RESULT_OK; }
};

[[noreturn]] inline void raise(const Failure &failure) { throw Error(failure.code, failure.text); }
inline void raise_if(const Failure &failure) {
    if (failure) raise(failure);
}
inline void report(const Failure &failure, std::error_code &ec) noexcept {
    ec = failure ? make_error_code(Result{failure.code}) : std::error_code{};
}

// Appends engine output to a buffer: hands out free space at its end, and
// trims the buffer to what was written when done, also when an exception
// leaves early. The space grows with what this appender has written, not
// with the buffer, so that a short append to a long buffer stays cheap and
// appending n bytes zero-fills O(n) bytes.
template <byte_buffer Buffer>
class Appender {
  public:
    explicit Appender(Buffer &out) : out_(out), start_(out.size()), used_(out.size()) {}
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;
    ~Appender() { out_.resize(used_); }  // only ever shrinks: cannot throw

    // At least one free byte.
    std::span<std::byte> room() {
        if (used_ == out_.size()) out_.resize(used_ + std::max(first_output, used_ - start_));
        return std::span<std::byte>(reinterpret_cast<std::byte *>(out_.data()), out_.size())
            .subspan(used_);
    }
    void wrote(std::size_t n) noexcept { used_ += n; }

  private:
    Buffer &out_;
    std::size_t start_;
    std::size_t used_;
};

// Owns one engine of either direction, ended by `End` when the owner goes.
// The record lives on the heap, so that moving the owner never moves it.
template <int (*End)(codec_stream *)>
class StreamBase {
  public:
    bool finished() const noexcept { return finished_; }
    // The record's own totals are 32 bits wide and wrap; these do not.
    uint64_t input_total() const noexcept { return input_total_; }
    uint64_t output_total() const noexcept { return output_total_; }
    codec_stream *native() noexcept { return stream_; }
    const codec_stream *native() const noexcept { return stream_; }

  protected:
    StreamBase() : stream_(new codec_stream{}) {}
    StreamBase(StreamBase &&other) noexcept
        : input_total_(other.input_total_),
          output_total_(other.output_total_),
          finished_(other.finished_),
          stream_(std::exchange(other.stream_, nullptr)) {}
    StreamBase &operator=(StreamBase &&other) noexcept {
        if (this != &other) {
            release();
            stream_ = std::exchange(other.stream_, nullptr);
            input_total_ = other.input_total_;
            output_total_ = other.output_total_;
            finished_ = other.finished_;
        }
        return *this;
    }
    // Also runs when a derived constructor throws after the engine started.
    ~StreamBase() { release(); }

    bool valid() const noexcept { return stream_ != nullptr && stream_->internal != nullptr; }
    // The record for a call, or null (with `failure` set) after a move.
    codec_stream *checked(Failure &failure) noexcept {
        if (!valid()) {
            failure = Failure(RESULT_STREAM_ERROR, "stream used after it was moved from");
            return nullptr;
        }
        stream_->message = nullptr;  // so that a failure shows only its own text
        return stream_;
    }
    Failure failure_of(int result) const {
        return Failure(result, stream_ != nullptr ? stream_->message : nullptr);
    }
    Failure restart(int (*reset)(codec_stream *)) {
        Failure failure;
        codec_stream *s = checked(failure);
        if (s == nullptr) return failure;
        int result = reset(s);
        if (result != RESULT_OK) return failure_of(result);
        input_total_ = output_total_ = 0;
        finished_ = false;
        return {};
    }

    // Feeds one slice of each buffer to `engine` and accounts for what it took
    // and gave, failure or not: a failing call may still deliver bytes. The
    // record must be valid.
    template <class Engine>
    int run(Engine engine, std::span<const std::byte> in, std::span<std::byte> out, int flush,
            Progress &progress) noexcept {
        codec_stream &s = *stream_;
        s.message = nullptr;
        // The decompressor refuses a null input pointer even with nothing to take.
        static constexpr uint8_t nothing = 0;
        const uint8_t *first_in = in.empty() ? &nothing : bytes_of(in);
        uint8_t *first_out = reinterpret_cast<uint8_t *>(out.data());
        s.input_next = first_in;
        s.input_available = slice(in.size());
        s.output_next = first_out;
        s.output_available = slice(out.size());
        int result = engine(&s, flush);
        progress.consumed = static_cast<std::size_t>(s.input_next - first_in);
        progress.produced = static_cast<std::size_t>(s.output_next - first_out);
        input_total_ += progress.consumed;
        output_total_ += progress.produced;
        s.input_next = nullptr;
        s.output_next = nullptr;
        s.input_available = s.output_available = 0;
        if (result == RESULT_STREAM_END) finished_ = progress.finished = true;
        return result;
    }

    uint64_t input_total_ = 0;
    uint64_t output_total_ = 0;
    bool finished_ = false;

  private:
    void release() noexcept {
        if (stream_ == nullptr) return;
        if (stream_->internal != nullptr) End(stream_);
        delete stream_;
        stream_ = nullptr;
    }

    codec_stream *stream_;
};

// The whole-buffer calls, with the code and text of a failure.
template <byte_buffer Buffer>
Failure compress_into(std::span<const std::byte> input, const CompressOptions &options,
                      Buffer &out);
template <byte_buffer Buffer>
Failure uncompress_into(std::span<const std::byte> input, const DecompressOptions &options,
                        Buffer &out);

}  // namespace detail

// A compressing stream. Feed it input in pieces of any size; it ends its
// engine when it is destroyed. Each call that throws qelt::Error has a twin
// that reports through a std::error_code instead.
class Compressor : public detail::StreamBase<::deflateEnd> {
  public:
    explicit Compressor(const CompressOptions &options = {}) { detail::raise_if(start(options)); }
    // Check `ec` before using the stream; on failure the stream is not valid.
    Compressor(const CompressOptions &options, std::error_code &ec) {
        detail::report(start(options), ec);
    }
    Compressor(Compressor &&) noexcept = default;
    Compressor &operator=(Compressor &&) noexcept = default;

    // Presets the window; only before the first input of a wrapped stream.
    void set_dictionary(std::span<const std::byte> dictionary) {
        detail::raise_if(dictionary_failure(dictionary));
    }
    void set_dictionary(std::span<const std::byte> dictionary, std::error_code &ec) {
        detail::report(dictionary_failure(dictionary), ec);
    }

    // Changes level and strategy for the input that follows. The data given so
    // far is flushed into `out` first when the compression routine changes.
    template <byte_buffer Buffer>
    void set_params(Level level, Strategy strategy, Buffer &out) {
        detail::raise_if(params_failure(level, strategy, out));
    }
    template <byte_buffer Buffer>
    void set_params(Level level, Strategy strategy, Buffer &out, std::error_code &ec) {
        detail::report(params_failure(level, strategy, out), ec);
    }

    // One step over caller-owned buffers, for callers who manage their own
    // output space. Progress::finished reports the end after Flush::finish.
    // After an exception, input_total() and output_total() still count what
    // the failing step took and wrote.
    Progress step(std::span<const std::byte> in, std::span<std::byte> out,
                  Flush flush = Flush::none) {
        Progress progress;
        detail::raise_if(advance(in, out, flush, progress));
        return progress;
    }
    Progress step(std::span<const std::byte> in, std::span<std::byte> out, Flush flush,
                  std::error_code &ec) {
        Progress progress;
        detail::report(advance(in, out, flush, progress), ec);
        return progress;
    }

    // Compresses all of `in`, appending to `out` whatever the engine releases.
    template <byte_buffer Buffer>
    void write(std::span<const std::byte> in, Buffer &out) {
        detail::raise_if(drive(in, out, Flush::none));
    }
    template <byte_buffer Buffer>
    void write(std::span<const std::byte> in, Buffer &out, std::error_code &ec) {
        detail::report(drive(in, out, Flush::none), ec);
    }
    // Makes everything written so far decodable from `out`.
    template <byte_buffer Buffer>
    void flush(Buffer &out, Flush mode = Flush::sync) {
        detail::raise_if(drive({}, out, mode));
    }
    template <byte_buffer Buffer>
    void flush(Buffer &out, Flush mode, std::error_code &ec) {
        detail::report(drive({}, out, mode), ec);
    }
    // Ends the stream: the last block and, for a wrapped stream, the trailer.
    template <byte_buffer Buffer>
    void finish(Buffer &out) {
        detail::raise_if(drive({}, out, Flush::finish));
    }
    template <byte_buffer Buffer>
    void finish(Buffer &out, std::error_code &ec) {
        detail::report(drive({}, out, Flush::finish), ec);
    }

    // Starts a new stream with the same parameters, keeping the memory.
    void reset() { detail::raise_if(restart(::deflateReset)); }
    void reset(std::error_code &ec) { detail::report(restart(::deflateReset), ec); }

  private:
    template <byte_buffer Buffer>
    friend detail::Failure detail::compress_into(std::span<const std::byte>,
                                                 const CompressOptions &, Buffer &);
    Compressor(const CompressOptions &options, detail::Failure &failure) {
        failure = start(options);
    }

    detail::Failure start(const CompressOptions &options) {
        codec_stream *s = native();
        int result =
            ::deflateInit2_(s, static_cast<int>(options.level), METHOD_DEFLATE,
                            detail::window_bits_of(options), options.memory_level,
                            static_cast<int>(options.strategy), QELT_VERSION, detail::record_size);
        if (result != RESULT_OK) return failure_of(result);
        if (!options.dictionary.empty()) return dictionary_failure(options.dictionary);
        return {};
    }

    template <byte_buffer Buffer>
    detail::Failure params_failure(Level level, Strategy strategy, Buffer &out) {
        // Compress everything taken so far under the old parameters; then the
        // switch itself has nothing left to flush and cannot stop short. A
        // stream that has taken nothing yet keeps its header unwritten, so
        // that a dictionary may still follow.
        if (input_total_ != 0) {
            detail::Failure flushed = drive({}, out, Flush::partial);
            if (flushed) return flushed;
        }
        detail::Failure failure;
        codec_stream *s = checked(failure);
        if (s == nullptr) return failure;
        detail::Appender<Buffer> appender(out);
        std::span<std::byte> free = appender.room();
        s->output_next = reinterpret_cast<uint8_t *>(free.data());
        s->output_available = detail::slice(free.size());
        int result = ::deflateParams(s, static_cast<int>(level), static_cast<int>(strategy));
        std::size_t produced =
            static_cast<std::size_t>(s->output_next - reinterpret_cast<uint8_t *>(free.data()));
        output_total_ += produced;
        appender.wrote(produced);
        s->output_next = nullptr;
        s->output_available = 0;
        // "No progress" here means there was nothing left to flush.
        return result == RESULT_OK || result == RESULT_BUFFER_ERROR ? detail::Failure{}
                                                                    : failure_of(result);
    }

    detail::Failure dictionary_failure(std::span<const std::byte> dictionary) {
        if (dictionary.size() > detail::slice_limit)
            return detail::Failure(RESULT_STREAM_ERROR, "dictionary too large");
        detail::Failure failure;
        codec_stream *s = checked(failure);
        if (s == nullptr) return failure;
        int result = ::deflateSetDictionary(s, detail::bytes_of(dictionary),
                                            static_cast<uint32_t>(dictionary.size()));
        return result == RESULT_OK ? detail::Failure{} : failure_of(result);
    }

    detail::Failure advance(std::span<const std::byte> in, std::span<std::byte> out, Flush flush,
                            Progress &progress) {
        detail::Failure failure;
        if (checked(failure) == nullptr) return failure;
        if (out.empty()) return {};  // no room: no progress, no failure
        int result = run(::deflate, in, out, static_cast<int>(flush), progress);
        return detail::failed(result) ? failure_of(result) : detail::Failure{};
    }

    template <byte_buffer Buffer>
    detail::Failure drive(std::span<const std::byte> in, Buffer &out, Flush mode) {
        if (mode == Flush::none && in.empty()) return {};
        detail::Appender<Buffer> appender(out);
        for (;;) {
            std::span<std::byte> free = appender.room();
            Progress p;
            detail::Failure failure = advance(in, free, mode, p);
            in = in.subspan(p.consumed);
            appender.wrote(p.produced);
            if (failure) return failure;
            // The engine stops short of filling the output only when it has
            // done all it was asked; a full buffer may hide more to come.
            bool out_left = p.produced < free.size();
            if (mode == Flush::finish ? p.finished : in.empty() && out_left) return {};
            if (p.consumed == 0 && p.produced == 0 && out_left) return {};  // nothing more to do
        }
    }
};

// A decompressing stream, fed in pieces of any size. It ends its engine when
// it is destroyed. Each call that throws qelt::Error has a twin that reports
// through a std::error_code instead.
class Decompressor : public detail::StreamBase<::inflateEnd> {
  public:
    explicit Decompressor(const DecompressOptions &options = {})
        : dictionary_(options.dictionary.begin(), options.dictionary.end()) {
        detail::raise_if(start(options));
    }
    // Check `ec` before using the stream; on failure the stream is not valid.
    Decompressor(const DecompressOptions &options, std::error_code &ec)
        : dictionary_(options.dictionary.begin(), options.dictionary.end()) {
        detail::report(start(options), ec);
    }
    Decompressor(Decompressor &&) noexcept = default;
    Decompressor &operator=(Decompressor &&) noexcept = default;

    // One step over caller-owned buffers. When the stream asks for a preset
    // dictionary that was not given in the options, the step returns with
    // needs_dictionary() set; give it with set_dictionary() and go on. After
    // an exception, input_total() and output_total() still count what the
    // failing step took and delivered (bytes decoded before the damage).
    Progress step(std::span<const std::byte> in, std::span<std::byte> out) {
        Progress progress;
        detail::raise_if(advance(in, out, progress));
        return progress;
    }
    Progress step(std::span<const std::byte> in, std::span<std::byte> out, std::error_code &ec) {
        Progress progress;
        detail::report(advance(in, out, progress), ec);
        return progress;
    }

    // Decodes `in`, appending the output to `out`, and returns the input bytes
    // taken: fewer than given only when the stream ended inside `in`.
    template <byte_buffer Buffer>
    std::size_t write(std::span<const std::byte> in, Buffer &out) {
        std::size_t taken = 0;
        detail::raise_if(drive(in, out, taken));
        return taken;
    }
    template <byte_buffer Buffer>
    std::size_t write(std::span<const std::byte> in, Buffer &out, std::error_code &ec) {
        std::size_t taken = 0;
        detail::report(drive(in, out, taken), ec);
        return taken;
    }

    // The identifier (Adler-32) of the dictionary that the stream asks for.
    uint32_t dictionary_id() const noexcept { return valid() ? native()->checksum : 0; }
    bool needs_dictionary() const noexcept { return needs_dictionary_; }
    void set_dictionary(std::span<const std::byte> dictionary) {
        detail::raise_if(dictionary_failure(dictionary));
    }
    void set_dictionary(std::span<const std::byte> dictionary, std::error_code &ec) {
        detail::report(dictionary_failure(dictionary), ec);
    }

    // Starts a new stream with the same window and wrapper.
    void reset() { detail::raise_if(restart_failure()); }
    void reset(std::error_code &ec) { detail::report(restart_failure(), ec); }

  private:
    template <byte_buffer Buffer>
    friend detail::Failure detail::uncompress_into(std::span<const std::byte>,
                                                   const DecompressOptions &, Buffer &);
    Decompressor(const DecompressOptions &options, detail::Failure &failure)
        : dictionary_(options.dictionary.begin(), options.dictionary.end()) {
        failure = start(options);
    }

    detail::Failure restart_failure() {
        detail::Failure failure = restart(::inflateReset);
        if (!failure) needs_dictionary_ = false;
        return failure;
    }

    detail::Failure start(const DecompressOptions &options) {
        codec_stream *s = native();
        int result =
            ::inflateInit2_(s, detail::window_bits_of(options), QELT_VERSION, detail::record_size);
        return result == RESULT_OK ? detail::Failure{} : failure_of(result);
    }

    detail::Failure dictionary_failure(std::span<const std::byte> dictionary) {
        if (dictionary.size() > detail::slice_limit)
            return detail::Failure(RESULT_DATA_ERROR, "dictionary too large");
        detail::Failure failure;
        codec_stream *s = checked(failure);
        if (s == nullptr) return failure;
        int result = ::inflateSetDictionary(s, detail::bytes_of(dictionary),
                                            static_cast<uint32_t>(dictionary.size()));
        if (result == RESULT_DATA_ERROR) return detail::Failure(result, "wrong dictionary");
        if (result != RESULT_OK) return failure_of(result);
        needs_dictionary_ = false;
        return {};
    }

    detail::Failure advance(std::span<const std::byte> in, std::span<std::byte> out,
                            Progress &progress) {
        detail::Failure failure;
        if (checked(failure) == nullptr) return failure;
        int result = run(::inflate, in, out, FLUSH_NONE, progress);
        if (result == RESULT_NEED_DICTIONARY) {
            if (dictionary_.empty()) {
                needs_dictionary_ = true;
                return {};
            }
            failure = dictionary_failure(dictionary_);
            if (failure) return failure;
            // Go on decoding what is left of this input into what is left of
            // this output.
            Progress rest;
            failure = advance(in.subspan(progress.consumed), out.subspan(progress.produced), rest);
            progress.consumed += rest.consumed;
            progress.produced += rest.produced;
            progress.finished = rest.finished;
            return failure;
        }
        return detail::failed(result) ? failure_of(result) : detail::Failure{};
    }

    template <byte_buffer Buffer>
    detail::Failure drive(std::span<const std::byte> in, Buffer &out, std::size_t &taken) {
        detail::Appender<Buffer> appender(out);
        for (;;) {
            std::span<std::byte> free = appender.room();
            Progress p;
            detail::Failure failure = advance(in.subspan(taken), free, p);
            taken += p.consumed;
            appender.wrote(p.produced);
            if (failure) return failure;
            if (p.finished) return {};
            if (needs_dictionary_)
                return detail::Failure(RESULT_NEED_DICTIONARY, "need dictionary");
            // With output space left over and no input consumed, the decoder
            // has nothing more to give until it sees more input.
            if (p.consumed == 0 && p.produced < free.size()) return {};
        }
    }

    std::vector<std::byte> dictionary_;
    bool needs_dictionary_ = false;
};

namespace detail {

template <byte_buffer Buffer>
Failure compress_into(std::span<const std::byte> input, const CompressOptions &options,
                      Buffer &out) {
    Failure failure;
    Compressor compressor(options, failure);
    if (failure) return failure;
    // Most inputs shrink; start at half and let the buffer double from there.
    out.reserve(input.size() / 2 + 64);
    failure = compressor.drive(input, out, Flush::none);
    if (failure) return failure;
    return compressor.drive({}, out, Flush::finish);
}

template <byte_buffer Buffer>
Failure uncompress_into(std::span<const std::byte> input, const DecompressOptions &options,
                        Buffer &out) {
    Failure failure;
    Decompressor decompressor(options, failure);
    if (failure) return failure;
    out.reserve(std::min<std::size_t>(input.size() * 4, std::size_t{1} << 26) + 64);
    std::size_t taken = 0;
    failure = decompressor.drive(input, out, taken);
    if (failure) return failure;
    if (!decompressor.finished()) return Failure(RESULT_DATA_ERROR, "unexpected end of stream");
    if (taken != input.size())
        return Failure(RESULT_DATA_ERROR, "bytes after the end of the stream");
    return {};
}

// A whole-buffer call's result, the failure thrown or reported.
template <byte_buffer Buffer, class Call>
Buffer thrown(Call call) {
    Buffer out;
    raise_if(call(out));
    return out;
}
template <byte_buffer Buffer, class Call>
Buffer reported(Call call, std::error_code &ec) {
    Buffer out;
    report(call(out), ec);
    return out;
}

}  // namespace detail

// The whole of `input` compressed, in a std::vector<std::byte> or any other
// byte_buffer: qelt::compress<std::string>(data).
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer compress(std::span<const std::byte> input, const CompressOptions &options = {}) {
    return detail::thrown<Buffer>(
        [&](Buffer &out) { return detail::compress_into(input, options, out); });
}
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer compress(std::span<const std::byte> input, const CompressOptions &options,
                std::error_code &ec) {
    return detail::reported<Buffer>(
        [&](Buffer &out) { return detail::compress_into(input, options, out); }, ec);
}
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer compress(std::string_view text, const CompressOptions &options = {}) {
    return compress<Buffer>(std::as_bytes(std::span(text)), options);
}
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer compress(std::string_view text, const CompressOptions &options, std::error_code &ec) {
    return compress<Buffer>(std::as_bytes(std::span(text)), options, ec);
}

// The whole of `input`, which must hold exactly one complete stream,
// decompressed, in a std::vector<std::byte> or any other byte_buffer:
// qelt::uncompress<std::string>(packed). A stream cut short, or followed by
// other bytes, is damaged.
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer uncompress(std::span<const std::byte> input, const DecompressOptions &options = {}) {
    return detail::thrown<Buffer>(
        [&](Buffer &out) { return detail::uncompress_into(input, options, out); });
}
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer uncompress(std::span<const std::byte> input, const DecompressOptions &options,
                  std::error_code &ec) {
    return detail::reported<Buffer>(
        [&](Buffer &out) { return detail::uncompress_into(input, options, out); }, ec);
}
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer uncompress(std::string_view packed, const DecompressOptions &options = {}) {
    return uncompress<Buffer>(std::as_bytes(std::span(packed)), options);
}
template <byte_buffer Buffer = std::vector<std::byte>>
Buffer uncompress(std::string_view packed, const DecompressOptions &options, std::error_code &ec) {
    return uncompress<Buffer>(std::as_bytes(std::span(packed)), options, ec);
}

}  // namespace qelt

#endif  // QELT_CODEC_HPP
