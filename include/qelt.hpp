// qelt.hpp: the C++20 interface of the QELT104 compression library, header
// only, over the C interface of qelt.h: whole-buffer calls, RAII streams, gzip
// files and iostreams over them, with failures reported as qelt::Error.
#ifndef QELT_HPP
#define QELT_HPP

#if __cplusplus < 202002L
#error "qelt.hpp needs C++20"
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelt.h"

namespace qelt {

// The library's version text, "1.0.4".
inline std::string_view version() noexcept { return ::qeltVersion(); }

// The generic text of a result code, as the library reports it when a failure
// has no text of its own.
inline const char *result_text(int code) noexcept {
    static constexpr const char *texts[] = {
        "need dictionary",     "stream end",   "",
        "file error",          "stream error", "data error",
        "insufficient memory", "buffer error", "incompatible version",
    };
    return code <= RESULT_NEED_DICTIONARY && code >= RESULT_VERSION_ERROR
               ? texts[RESULT_NEED_DICTIONARY - code]
               : "unknown result";
}

// A failed library call: the result code (RESULT_...) and the library's text.
class Error : public std::runtime_error {
  public:
    Error(int code, const std::string &message)
        : std::runtime_error(message.empty() ? result_text(code) : message), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

enum class Flush : int {
    none = FLUSH_NONE,
    partial = FLUSH_PARTIAL,
    sync = FLUSH_SYNC,
    full = FLUSH_FULL,
    finish = FLUSH_FINISH,
};

// How to compress. Designated initialisers read well here:
// qelt::compress(data, {.level = 9, .raw = true}).
struct CompressOptions {
    int level = LEVEL_DEFAULT;        // 0 (store) to 9, or LEVEL_DEFAULT (6)
    int strategy = STRATEGY_DEFAULT;  // STRATEGY_...
    int window_bits = 15;             // 8 to 15: a window of 2^window_bits bytes
    int memory_level = 8;             // 1 to 9: match-finder and block memory
    bool raw = false;                 // bare DEFLATE, without header and Adler-32 trailer
    std::span<const std::byte> dictionary = {};  // preset history; not for raw streams
};

// How to decompress. The window must be at least the compressor's.
struct DecompressOptions {
    int window_bits = 15;
    bool raw = false;
    std::span<const std::byte> dictionary = {};  // given when the stream asks for one
};

// What one streaming step did.
struct Progress {
    std::size_t consumed = 0;  // input bytes taken
    std::size_t produced = 0;  // output bytes written
    bool finished = false;     // the stream is complete
};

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

[[noreturn]] inline void fail(int code, const codec_stream &stream) {
    throw Error(code, stream.message != nullptr ? stream.message : "");
}

// Appends engine output to a vector: hands out free space at its end, and
// trims the vector to what was written when done, also when an exception
// leaves early. The space grows with what this appender has written, not
// with the vector, so that a short append to a long vector stays cheap and
// appending n bytes zero-fills O(n) bytes.
class Appender {
  public:
    explicit Appender(std::vector<std::byte> &out)
        : out_(out), start_(out.size()), used_(out.size()) {}
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;
    ~Appender() { out_.resize(used_); }  // only ever shrinks: cannot throw

    // At least one free byte.
    std::span<std::byte> room() {
        if (used_ == out_.size()) out_.resize(used_ + std::max(first_output, used_ - start_));
        return std::span<std::byte>(out_).subspan(used_);
    }
    void wrote(std::size_t n) noexcept { used_ += n; }

  private:
    std::vector<std::byte> &out_;
    std::size_t start_;
    std::size_t used_;
};

// Owns one engine of either direction, ended by `End` when the owner goes.
// The record lives on the heap because the engine keeps a pointer back to it:
// moving the owner must not move the record.
template <int (*End)(codec_stream *)>
class StreamBase {
  public:
    bool finished() const noexcept { return finished_; }
    // The record's own totals are 32 bits wide and wrap; these do not.
    uint64_t total_in() const noexcept { return total_in_; }
    uint64_t total_out() const noexcept { return total_out_; }
    codec_stream *native() noexcept { return stream_.get(); }
    const codec_stream *native() const noexcept { return stream_.get(); }

  protected:
    StreamBase() : stream_(new codec_stream{}) {}
    StreamBase(StreamBase &&) noexcept = default;
    StreamBase &operator=(StreamBase &&other) noexcept {
        if (this != &other) {
            end();
            stream_ = std::move(other.stream_);
            total_in_ = other.total_in_;
            total_out_ = other.total_out_;
            finished_ = other.finished_;
        }
        return *this;
    }
    // Also runs when a derived constructor throws after the engine started.
    ~StreamBase() { end(); }

    bool valid() const noexcept { return stream_ && stream_->internal != nullptr; }
    codec_stream *checked() {
        if (!valid()) throw Error(RESULT_STREAM_ERROR, "stream used after it was moved from");
        stream_->message = nullptr;  // so that a failure shows only its own text
        return stream_.get();
    }
    void check(int result) {
        if (result != RESULT_OK) fail(result, *stream_);
    }
    void restart(int (*reset)(codec_stream *)) {
        check(reset(checked()));
        total_in_ = total_out_ = 0;
        finished_ = false;
    }

    // A failure throws; "no progress possible" is none.
    void raise(int result) {
        if (result < 0 && result != RESULT_BUFFER_ERROR) fail(result, *stream_);
    }

    // Feeds one slice of each buffer to `engine` and accounts for what it took
    // and gave, failure or not: a failing call may still deliver bytes.
    template <class Engine>
    int run(Engine engine, std::span<const std::byte> in, std::span<std::byte> out, int flush,
            Progress &progress) {
        codec_stream &s = *checked();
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
        total_in_ += progress.consumed;
        total_out_ += progress.produced;
        s.input_next = nullptr;
        s.output_next = nullptr;
        s.input_available = s.output_available = 0;
        if (result == RESULT_STREAM_END) finished_ = progress.finished = true;
        return result;
    }

    uint64_t total_in_ = 0;
    uint64_t total_out_ = 0;
    bool finished_ = false;

  private:
    void end() noexcept {
        if (valid()) End(stream_.get());
    }

    std::unique_ptr<codec_stream> stream_;
};

}  // namespace detail

// A compressing stream. Feed it input in pieces of any size; it ends its
// engine when it is destroyed.
class Compressor : public detail::StreamBase<::deflateEnd> {
  public:
    explicit Compressor(const CompressOptions &options = {}) {
        codec_stream *s = native();
        int result = ::deflateInit2_(s, options.level, METHOD_DEFLATE,
                                     options.raw ? -options.window_bits : options.window_bits,
                                     options.memory_level, options.strategy, QELT_VERSION,
                                     detail::record_size);
        if (result != RESULT_OK) detail::fail(result, *s);
        if (!options.dictionary.empty()) set_dictionary(options.dictionary);
    }
    Compressor(Compressor &&) noexcept = default;
    Compressor &operator=(Compressor &&) noexcept = default;

    // Presets the window; only before the first input of a wrapped stream.
    void set_dictionary(std::span<const std::byte> dictionary) {
        if (dictionary.size() > detail::slice_limit)
            throw Error(RESULT_STREAM_ERROR, "dictionary too large");
        check(::deflateSetDictionary(checked(), detail::bytes_of(dictionary),
                                     static_cast<uint32_t>(dictionary.size())));
    }

    // Changes level and strategy for the input that follows. The data given so
    // far is flushed into `out` first when the compression routine changes.
    void set_params(int level, int strategy, std::vector<std::byte> &out) {
        // Compress everything taken so far under the old parameters; then the
        // switch itself has nothing left to flush and cannot stop short. A
        // stream that has taken nothing yet keeps its header unwritten, so
        // that a dictionary may still follow.
        if (total_in_ != 0) flush(out, Flush::partial);
        codec_stream *s = checked();
        detail::Appender appender(out);
        std::span<std::byte> free = appender.room();
        s->output_next = reinterpret_cast<uint8_t *>(free.data());
        s->output_available = detail::slice(free.size());
        int result = ::deflateParams(s, level, strategy);
        std::size_t produced =
            static_cast<std::size_t>(s->output_next - reinterpret_cast<uint8_t *>(free.data()));
        total_out_ += produced;
        appender.wrote(produced);
        s->output_next = nullptr;
        s->output_available = 0;
        // "No progress" here means there was nothing left to flush.
        if (result != RESULT_BUFFER_ERROR) check(result);
    }

    // One step over caller-owned buffers, for callers who manage their own
    // output space. Progress::finished reports the end after Flush::finish.
    // After an exception, total_in() and total_out() still count what the
    // failing step took and wrote.
    Progress step(std::span<const std::byte> in, std::span<std::byte> out,
                  Flush flush = Flush::none) {
        Progress progress;
        raise(advance(in, out, flush, progress));
        return progress;
    }

    // Compresses all of `in`, appending to `out` whatever the engine releases.
    void write(std::span<const std::byte> in, std::vector<std::byte> &out) {
        drive(in, out, Flush::none);
    }
    // Makes everything written so far decodable from `out`.
    void flush(std::vector<std::byte> &out, Flush mode = Flush::sync) { drive({}, out, mode); }
    // Ends the stream: the last block and, for a wrapped stream, the trailer.
    void finish(std::vector<std::byte> &out) { drive({}, out, Flush::finish); }

    // Starts a new stream with the same parameters, keeping the memory.
    void reset() { restart(::deflateReset); }

  private:
    int advance(std::span<const std::byte> in, std::span<std::byte> out, Flush flush,
                Progress &progress) {
        if (out.empty()) return RESULT_BUFFER_ERROR;
        return run(::deflate, in, out, static_cast<int>(flush), progress);
    }

    void drive(std::span<const std::byte> in, std::vector<std::byte> &out, Flush mode) {
        if (mode == Flush::none && in.empty()) return;
        detail::Appender appender(out);
        for (;;) {
            std::span<std::byte> free = appender.room();
            Progress p;
            int result = advance(in, free, mode, p);
            in = in.subspan(p.consumed);
            appender.wrote(p.produced);
            raise(result);
            // The engine stops short of filling the output only when it has
            // done all it was asked; a full buffer may hide more to come.
            bool out_left = p.produced < free.size();
            if (mode == Flush::finish ? p.finished : in.empty() && out_left) break;
            if (p.consumed == 0 && p.produced == 0 && out_left) break;  // nothing more to do
        }
    }
};

// A decompressing stream, fed in pieces of any size. It ends its engine when
// it is destroyed.
class Decompressor : public detail::StreamBase<::inflateEnd> {
  public:
    explicit Decompressor(const DecompressOptions &options = {})
        : dictionary_(options.dictionary.begin(), options.dictionary.end()) {
        codec_stream *s = native();
        int result = ::inflateInit2_(s, options.raw ? -options.window_bits : options.window_bits,
                                     QELT_VERSION, detail::record_size);
        if (result != RESULT_OK) detail::fail(result, *s);
    }
    Decompressor(Decompressor &&) noexcept = default;
    Decompressor &operator=(Decompressor &&) noexcept = default;

    // One step over caller-owned buffers. When the stream asks for a preset
    // dictionary that was not given in the options, the step returns with
    // needs_dictionary() set; give it with set_dictionary() and go on. After
    // an exception, total_in() and total_out() still count what the failing
    // step took and delivered (bytes decoded before the damage).
    Progress step(std::span<const std::byte> in, std::span<std::byte> out) {
        Progress progress;
        raise(advance(in, out, progress));
        return progress;
    }

    // Decodes `in`, appending the output to `out`, and returns the input bytes
    // taken: fewer than given only when the stream ended inside `in`.
    std::size_t write(std::span<const std::byte> in, std::vector<std::byte> &out) {
        detail::Appender appender(out);
        std::size_t taken = 0;
        for (;;) {
            std::span<std::byte> free = appender.room();
            Progress p;
            int result = advance(in.subspan(taken), free, p);
            taken += p.consumed;
            appender.wrote(p.produced);
            raise(result);
            if (p.finished) break;
            if (needs_dictionary_) throw Error(RESULT_NEED_DICTIONARY, "need dictionary");
            // With output space left over and no input consumed, the decoder
            // has nothing more to give until it sees more input.
            if (p.consumed == 0 && p.produced < free.size()) break;
        }
        return taken;
    }

    // The identifier (Adler-32) of the dictionary that the stream asks for.
    uint32_t dictionary_id() const noexcept { return valid() ? native()->checksum : 0; }
    bool needs_dictionary() const noexcept { return needs_dictionary_; }
    void set_dictionary(std::span<const std::byte> dictionary) {
        if (dictionary.size() > detail::slice_limit)
            throw Error(RESULT_DATA_ERROR, "dictionary too large");
        int result = ::inflateSetDictionary(checked(), detail::bytes_of(dictionary),
                                            static_cast<uint32_t>(dictionary.size()));
        if (result == RESULT_DATA_ERROR) throw Error(result, "wrong dictionary");
        check(result);
        needs_dictionary_ = false;
    }

    // Starts a new stream with the same window and wrapper.
    void reset() {
        restart(::inflateReset);
        needs_dictionary_ = false;
    }

  private:
    int advance(std::span<const std::byte> in, std::span<std::byte> out, Progress &progress) {
        int result = run(::inflate, in, out, FLUSH_NONE, progress);
        if (result != RESULT_NEED_DICTIONARY) return result;
        if (dictionary_.empty()) {
            needs_dictionary_ = true;
            return RESULT_OK;
        }
        set_dictionary(dictionary_);
        // Go on decoding what is left of this input into what is left of
        // this output.
        Progress rest;
        result = advance(in.subspan(progress.consumed), out.subspan(progress.produced), rest);
        progress.consumed += rest.consumed;
        progress.produced += rest.produced;
        progress.finished = rest.finished;
        return result;
    }

    std::vector<std::byte> dictionary_;
    bool needs_dictionary_ = false;
};

// The whole of `input` compressed.
inline std::vector<std::byte> compress(std::span<const std::byte> input,
                                       const CompressOptions &options = {}) {
    Compressor compressor(options);
    std::vector<std::byte> out;
    // Most inputs shrink; start at half and let the vector double from there.
    out.reserve(input.size() / 2 + 64);
    compressor.write(input, out);
    compressor.finish(out);
    return out;
}

// The whole of `input`, which must hold exactly one complete stream,
// decompressed. A stream cut short, or followed by other bytes, is damaged.
inline std::vector<std::byte> uncompress(std::span<const std::byte> input,
                                         const DecompressOptions &options = {}) {
    Decompressor decompressor(options);
    std::vector<std::byte> out;
    out.reserve(std::min<std::size_t>(input.size() * 4, std::size_t{1} << 26) + 64);
    std::size_t taken = decompressor.write(input, out);
    if (!decompressor.finished()) throw Error(RESULT_DATA_ERROR, "unexpected end of stream");
    if (taken != input.size()) throw Error(RESULT_DATA_ERROR, "bytes after the end of the stream");
    return out;
}

inline std::vector<std::byte> compress(std::string_view text, const CompressOptions &options = {}) {
    return compress(std::as_bytes(std::span(text)), options);
}

// An open gzip file: reading (mode "rb") or writing ("wb", "ab", with an
// optional level digit: "wb9"). Closes the file when destroyed.
class GzFile {
  public:
    GzFile() noexcept = default;
    GzFile(const std::string &path, const char *mode) : name_(path) {
        errno = 0;
        file_ = ::gzopen(path.c_str(), mode);
        if (file_ == nullptr) open_failed();
    }
    // Takes over an open descriptor, which closing the file closes. When the
    // open fails, the descriptor stays the caller's.
    static GzFile from_descriptor(int descriptor, const char *mode) {
        GzFile file;
        file.name_ = "<fd:" + std::to_string(descriptor) + ">";
        errno = 0;
        file.file_ = ::gzdopen(descriptor, mode);
        if (file.file_ == nullptr) file.open_failed();
        return file;
    }
    GzFile(GzFile &&other) noexcept
        : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)) {}
    GzFile &operator=(GzFile &&other) noexcept {
        if (this != &other) {
            if (file_ != nullptr) ::gzclose(file_);
            file_ = std::exchange(other.file_, nullptr);
            name_ = std::move(other.name_);
        }
        return *this;
    }
    ~GzFile() {
        if (file_ != nullptr) ::gzclose(file_);
    }

    bool is_open() const noexcept { return file_ != nullptr; }
    const std::string &name() const noexcept { return name_; }
    gzip_file *native() noexcept { return file_; }

    // Fills `buffer` as far as the data goes; returns the bytes delivered, 0
    // only at the end of the data. Damaged or truncated data throws, once the
    // bytes decoded before the damage have been delivered.
    std::size_t read(std::span<std::byte> buffer) {
        std::size_t done = 0;
        while (done < buffer.size()) {
            // gzread counts in a signed int.
            uint32_t ask =
                static_cast<uint32_t>(std::min<std::size_t>(buffer.size() - done, INT_MAX));
            int got = ::gzread(checked(), buffer.data() + done, ask);
            if (got > 0) {
                done += static_cast<std::size_t>(got);
                continue;
            }
            if (done != 0) break;  // the failure, if any, is reported next time
            if (got < 0) fail();
            int result = RESULT_OK;
            ::gzerror(file_, &result);
            // The input ended inside a member: the decompressor could make no
            // progress without the rest of it.
            if (result == RESULT_BUFFER_ERROR)
                throw Error(RESULT_DATA_ERROR, name_ + ": unexpected end of file");
            break;
        }
        return done;
    }

    void write(std::span<const std::byte> data) {
        while (!data.empty()) {
            uint32_t give = static_cast<uint32_t>(std::min<std::size_t>(data.size(), INT_MAX));
            int taken = ::gzwrite(checked(), data.data(), give);
            if (taken < 0 || static_cast<uint32_t>(taken) < give) fail();
            data = data.subspan(give);
        }
    }
    void write(std::string_view text) { write(std::as_bytes(std::span(text))); }

    // Pushes the compressed data so far to the file, decodable up to here.
    void flush(Flush mode = Flush::sync) {
        int result = ::gzflush(checked(), static_cast<int>(mode));
        // A flush with nothing new since the last one has nothing to do.
        if (result != RESULT_OK && result != RESULT_BUFFER_ERROR) fail();
    }

    // Finishes the file (trailer, for writing) and closes it.
    void close() {
        if (file_ == nullptr) return;
        errno = 0;
        int result = ::gzclose(std::exchange(file_, nullptr));
        int saved_errno = errno;
        if (result == RESULT_BUFFER_ERROR)
            throw Error(RESULT_DATA_ERROR, name_ + ": unexpected end of file");
        if (result == RESULT_FILE_ERROR && saved_errno != 0)
            throw Error(result, name_ + ": " + std::strerror(saved_errno));
        if (result < 0) throw Error(result, name_ + ": " + result_text(result));
    }

  private:
    gzip_file *checked() {
        if (file_ == nullptr) throw Error(RESULT_STREAM_ERROR, "gzip file not open");
        return file_;
    }

    [[noreturn]] void fail() {
        int saved_errno = errno;
        int result = RESULT_OK;
        const char *text = ::gzerror(file_, &result);
        if (result == RESULT_FILE_ERROR && saved_errno != 0)
            throw Error(result, name_ + ": " + std::strerror(saved_errno));
        throw Error(result < 0 ? result : RESULT_FILE_ERROR, text);
    }

    [[noreturn]] void open_failed() {
        throw Error(RESULT_FILE_ERROR,
                    name_ + ": " + (errno != 0 ? std::strerror(errno) : "cannot open"));
    }

    gzip_file *file_ = nullptr;
    std::string name_;
};

// The stream buffer under igzstream and ogzstream: one direction at a time.
class gzstreambuf : public std::streambuf {
  public:
    gzstreambuf() = default;
    gzstreambuf(gzstreambuf &&other) noexcept
        : std::streambuf(other),
          file_(std::move(other.file_)),
          buffer_(std::move(other.buffer_)),
          writing_(other.writing_) {
        // The get and put areas point into the buffer, which moved with its
        // address unchanged.
        other.setg(nullptr, nullptr, nullptr);
        other.setp(nullptr, nullptr);
    }
    gzstreambuf &operator=(gzstreambuf &&other) noexcept {
        if (this != &other) {
            close_quietly();
            std::streambuf::operator=(other);
            file_ = std::move(other.file_);
            buffer_ = std::move(other.buffer_);
            writing_ = other.writing_;
            other.setg(nullptr, nullptr, nullptr);
            other.setp(nullptr, nullptr);
        }
        return *this;
    }
    ~gzstreambuf() override { close_quietly(); }

    // Opens for reading ("rb") or writing ("wb", "ab", "wb9" ...); throws on failure.
    void open(const std::string &path, const char *mode) {
        close();
        GzFile file(path, mode);
        writing_ = std::strpbrk(mode, "wa") != nullptr;
        if (!buffer_) buffer_.reset(new char[buffer_size]);
        file_ = std::move(file);
        if (writing_) {
            setg(nullptr, nullptr, nullptr);
            setp(buffer_.get(), buffer_.get() + buffer_size);
        } else {
            setp(nullptr, nullptr);
            setg(buffer_.get(), buffer_.get() + putback_size, buffer_.get() + putback_size);
        }
    }
    bool is_open() const noexcept { return file_.is_open(); }

    // Writes what is buffered, finishes the file and closes it; throws on failure.
    void close() {
        if (!file_.is_open()) return;
        if (writing_) write_out();
        setg(nullptr, nullptr, nullptr);
        setp(nullptr, nullptr);
        file_.close();
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (!file_.is_open() || writing_) return traits_type::eof();
        // Keep the last few bytes read, so that putback and unget work.
        std::size_t keep = std::min(static_cast<std::size_t>(gptr() - eback()), putback_size);
        std::memmove(buffer_.get() + putback_size - keep, gptr() - keep, keep);
        std::size_t got = file_.read(std::as_writable_bytes(
            std::span(buffer_.get() + putback_size, buffer_size - putback_size)));
        setg(buffer_.get() + putback_size - keep, buffer_.get() + putback_size,
             buffer_.get() + putback_size + got);
        return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

    int_type overflow(int_type c) override {
        if (!file_.is_open() || !writing_) return traits_type::eof();
        write_out();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // Large writes go straight to the file, past the buffer.
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        if (n < static_cast<std::streamsize>(buffer_size)) return std::streambuf::xsputn(s, n);
        if (!file_.is_open() || !writing_) return 0;
        write_out();
        file_.write(std::as_bytes(std::span(s, static_cast<std::size_t>(n))));
        return n;
    }

    // Hands the buffered bytes to the compressor. It does not flush the
    // compressor itself: std::endl calls this, and a sync flush per line
    // would cost several bytes a line. GzFile::flush does that when wanted.
    int sync() override {
        if (file_.is_open() && writing_) write_out();
        return 0;
    }

  private:
    static constexpr std::size_t buffer_size = 1 << 16;
    static constexpr std::size_t putback_size = 16;

    void write_out() {
        std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        // Reset the put area first, so that a failed write is not retried.
        setp(buffer_.get(), buffer_.get() + buffer_size);
        file_.write(std::as_bytes(std::span(buffer_.get(), n)));
    }

    void close_quietly() noexcept {
        try {
            close();
        } catch (...) {
            // A destructor has no way to report it; close() does.
        }
    }

    GzFile file_;
    std::unique_ptr<char[]> buffer_;
    bool writing_ = false;
};

namespace detail {

// What igzstream and ogzstream share: the buffer they own, opening and closing.
// A failed open or close sets failbit, as for file streams (GzFile gives the
// reason as a qelt::Error where that is wanted).
template <class Stream>
class gzstream_base : public Stream {
  public:
    bool is_open() const noexcept { return buffer_.is_open(); }
    void close() {
        try {
            buffer_.close();
        } catch (...) {
            this->setstate(std::ios_base::failbit);
        }
    }
    gzstreambuf *rdbuf() const noexcept { return const_cast<gzstreambuf *>(&buffer_); }

  protected:
    gzstream_base() : Stream(nullptr) { this->init(&buffer_); }
    gzstream_base(gzstream_base &&other) noexcept
        : Stream(std::move(other)), buffer_(std::move(other.buffer_)) {
        this->set_rdbuf(&buffer_);
    }
    gzstream_base &operator=(gzstream_base &&other) noexcept {
        Stream::operator=(std::move(other));
        buffer_ = std::move(other.buffer_);
        return *this;
    }

    void open_file(const std::string &path, const char *mode) {
        try {
            buffer_.open(path, mode);
            this->clear();
        } catch (...) {
            this->setstate(std::ios_base::failbit);
        }
    }

  private:
    gzstreambuf buffer_;
};

}  // namespace detail

// Reads a gzip file (or plain data, passed through) as a std::istream.
// Damaged data sets badbit, or throws the qelt::Error under exceptions(badbit).
class igzstream : public detail::gzstream_base<std::istream> {
  public:
    igzstream() = default;
    explicit igzstream(const std::string &path) { open(path); }
    // Written out: a defaulted move would try to move the virtual base.
    igzstream(igzstream &&other) noexcept : gzstream_base(std::move(other)) {}
    igzstream &operator=(igzstream &&other) noexcept {
        gzstream_base::operator=(std::move(other));
        return *this;
    }

    void open(const std::string &path) { open_file(path, "rb"); }
};

// Writes a gzip file as a std::ostream. close() (or the destructor) finishes it.
class ogzstream : public detail::gzstream_base<std::ostream> {
  public:
    ogzstream() = default;
    explicit ogzstream(const std::string &path, int level = LEVEL_DEFAULT) { open(path, level); }
    // Written out: a defaulted move would try to move the virtual base.
    ogzstream(ogzstream &&other) noexcept : gzstream_base(std::move(other)) {}
    ogzstream &operator=(ogzstream &&other) noexcept {
        gzstream_base::operator=(std::move(other));
        return *this;
    }

    // Level 0 to 9 or LEVEL_DEFAULT; `append` adds a member to an existing file.
    void open(const std::string &path, int level = LEVEL_DEFAULT, bool append = false) {
        char mode[4] = {append ? 'a' : 'w', 'b', 0, 0};
        if (level >= 0 && level <= 9) mode[2] = static_cast<char>('0' + level);
        open_file(path, mode);
    }
};

}  // namespace qelt

#include "qelt/parallel_reader.hpp"  // needs the qelt104_parallel library

#endif  // QELT_HPP
