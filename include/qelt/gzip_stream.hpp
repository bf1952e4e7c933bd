// qelt/gzip_stream.hpp: gzip files as iostreams: qelt::gzip_istream and
// qelt::gzip_ostream over qelt::gzip_streambuf. The one piece of the C++
// layer that includes iostreams headers; qelt.hpp includes it with the rest.
#ifndef QELT_GZIP_STREAM_HPP
#define QELT_GZIP_STREAM_HPP

#include <cstring>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

#include "qelt/gzip_file.hpp"

namespace qelt {

// The stream buffer under gzip_istream and gzip_ostream: one direction at a time.
class gzip_streambuf : public std::streambuf {
  public:
    gzip_streambuf() = default;
    gzip_streambuf(gzip_streambuf &&other) noexcept
        : std::streambuf(other),
          file_(std::move(other.file_)),
          buffer_(std::move(other.buffer_)),
          writing_(other.writing_) {
        // The get and put areas point into the buffer, which moved with its
        // address unchanged.
        other.setg(nullptr, nullptr, nullptr);
        other.setp(nullptr, nullptr);
    }
    gzip_streambuf &operator=(gzip_streambuf &&other) noexcept {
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
    ~gzip_streambuf() override { close_quietly(); }

    // Opens for reading ("rb") or writing ("wb", "ab", "wb9" ...); throws on failure.
    void open(const std::filesystem::path &path, const char *mode) {
        close();
        GzipFile file(path, mode);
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
    // would cost several bytes a line. GzipFile::flush does that when wanted.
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

    GzipFile file_;
    std::unique_ptr<char[]> buffer_;
    bool writing_ = false;
};

namespace detail {

// What gzip_istream and gzip_ostream share: the buffer they own, opening and closing.
// A failed open or close sets failbit, as for file streams (GzipFile gives the
// reason as a qelt::Error where that is wanted).
template <class Stream>
class gzip_stream_base : public Stream {
  public:
    bool is_open() const noexcept { return buffer_.is_open(); }
    void close() {
        try {
            buffer_.close();
        } catch (...) {
            this->setstate(std::ios_base::failbit);
        }
    }
    gzip_streambuf *rdbuf() const noexcept { return const_cast<gzip_streambuf *>(&buffer_); }

  protected:
    gzip_stream_base() : Stream(nullptr) { this->init(&buffer_); }
    gzip_stream_base(gzip_stream_base &&other) noexcept
        : Stream(std::move(other)), buffer_(std::move(other.buffer_)) {
        this->set_rdbuf(&buffer_);
    }
    gzip_stream_base &operator=(gzip_stream_base &&other) noexcept {
        Stream::operator=(std::move(other));
        buffer_ = std::move(other.buffer_);
        return *this;
    }

    void open_file(const std::filesystem::path &path, const char *mode) {
        try {
            buffer_.open(path, mode);
            this->clear();
        } catch (...) {
            this->setstate(std::ios_base::failbit);
        }
    }

  private:
    gzip_streambuf buffer_;
};

}  // namespace detail

// Reads a gzip file (or plain data, passed through) as a std::istream.
// Damaged data sets badbit, or throws the qelt::Error under exceptions(badbit).
class gzip_istream : public detail::gzip_stream_base<std::istream> {
  public:
    gzip_istream() = default;
    explicit gzip_istream(const std::filesystem::path &path) { open(path); }
    // Written out: a defaulted move would try to move the virtual base.
    gzip_istream(gzip_istream &&other) noexcept : gzip_stream_base(std::move(other)) {}
    gzip_istream &operator=(gzip_istream &&other) noexcept {
        gzip_stream_base::operator=(std::move(other));
        return *this;
    }

    void open(const std::filesystem::path &path) { open_file(path, "rb"); }
};

// Writes a gzip file as a std::ostream. close() (or the destructor) finishes it.
class gzip_ostream : public detail::gzip_stream_base<std::ostream> {
  public:
    gzip_ostream() = default;
    explicit gzip_ostream(const std::filesystem::path &path, Level level = Level::standard) {
        open(path, level);
    }
    // Written out: a defaulted move would try to move the virtual base.
    gzip_ostream(gzip_ostream &&other) noexcept : gzip_stream_base(std::move(other)) {}
    gzip_ostream &operator=(gzip_ostream &&other) noexcept {
        gzip_stream_base::operator=(std::move(other));
        return *this;
    }

    // `append` adds a member to an existing file. A level outside 0 to 9
    // fails the open, as it would the Compressor's.
    void open(const std::filesystem::path &path, Level level = Level::standard,
              bool append = false) {
        char mode[4] = {append ? 'a' : 'w', 'b', 0, 0};
        int n = static_cast<int>(level);
        if (n >= 0 && n <= 9) {
            mode[2] = static_cast<char>('0' + n);
        } else if (level != Level::standard) {
            this->setstate(std::ios_base::failbit);
            return;
        }
        open_file(path, mode);
    }
};

}  // namespace qelt

#endif  // QELT_GZIP_STREAM_HPP
