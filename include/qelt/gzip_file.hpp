// qelt/gzip_file.hpp: qelt::GzipFile, a gzip file open for reading or
// writing, closed when it goes; failures throw qelt::Error or, in the twin
// calls, set a std::error_code. qelt.hpp includes it with the rest.
#ifndef QELT_GZIP_FILE_HPP
#define QELT_GZIP_FILE_HPP

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "qelt/codec.hpp"

namespace qelt {

// An open gzip file: reading (mode "rb") or writing ("wb", "ab", with an
// optional level digit: "wb9"). Closes the file when destroyed. Each call
// that throws qelt::Error has a twin that reports through a std::error_code.
class GzipFile {
  public:
    GzipFile() noexcept = default;
    GzipFile(const std::filesystem::path &path, const char *mode) {
        detail::raise_if(open(path, mode));
    }
    // Check `ec` before using the file; on failure it is not open.
    GzipFile(const std::filesystem::path &path, const char *mode, std::error_code &ec) {
        detail::report(open(path, mode), ec);
    }
    // Takes over an open descriptor, which closing the file closes. When the
    // open fails, the descriptor stays the caller's.
    static GzipFile from_descriptor(int descriptor, const char *mode) {
        GzipFile file;
        detail::raise_if(file.adopt(descriptor, mode));
        return file;
    }
    static GzipFile from_descriptor(int descriptor, const char *mode, std::error_code &ec) {
        GzipFile file;
        detail::report(file.adopt(descriptor, mode), ec);
        return file;
    }
    GzipFile(GzipFile &&other) noexcept
        : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)) {}
    GzipFile &operator=(GzipFile &&other) noexcept {
        if (this != &other) {
            if (file_ != nullptr) ::gzclose(file_);
            file_ = std::exchange(other.file_, nullptr);
            name_ = std::move(other.name_);
        }
        return *this;
    }
    ~GzipFile() {
        if (file_ != nullptr) ::gzclose(file_);
    }

    bool is_open() const noexcept { return file_ != nullptr; }
    // The path as given, or "<fd:N>": the name in the failures' texts.
    const std::string &name() const noexcept { return name_; }
    gzip_file *native() noexcept { return file_; }

    // Fills `buffer` as far as the data goes; returns the bytes delivered, 0
    // only at the end of the data. Damaged or truncated data fails, once the
    // bytes decoded before the damage have been delivered.
    std::size_t read(std::span<std::byte> buffer) {
        std::size_t done = 0;
        detail::raise_if(read_into(buffer, done));
        return done;
    }
    std::size_t read(std::span<std::byte> buffer, std::error_code &ec) {
        std::size_t done = 0;
        detail::report(read_into(buffer, done), ec);
        return done;
    }

    void write(std::span<const std::byte> data) { detail::raise_if(write_all(data)); }
    void write(std::span<const std::byte> data, std::error_code &ec) {
        detail::report(write_all(data), ec);
    }
    void write(std::string_view text) { write(std::as_bytes(std::span(text))); }
    void write(std::string_view text, std::error_code &ec) {
        write(std::as_bytes(std::span(text)), ec);
    }

    // Pushes the compressed data so far to the file, decodable up to here.
    void flush(Flush mode = Flush::sync) { detail::raise_if(flush_failure(mode)); }
    void flush(Flush mode, std::error_code &ec) { detail::report(flush_failure(mode), ec); }

    // Finishes the file (trailer, for writing) and closes it.
    void close() { detail::raise_if(close_failure()); }
    void close(std::error_code &ec) { detail::report(close_failure(), ec); }

  private:
    detail::Failure open(const std::filesystem::path &path, const char *mode) {
        name_ = path.string();
        errno = 0;
        file_ = ::gzopen(name_.c_str(), mode);
        return file_ == nullptr ? open_failure() : detail::Failure{};
    }

    detail::Failure adopt(int descriptor, const char *mode) {
        name_ = "<fd:" + std::to_string(descriptor) + ">";
        errno = 0;
        file_ = ::gzdopen(descriptor, mode);
        return file_ == nullptr ? open_failure() : detail::Failure{};
    }

    detail::Failure not_open() const {
        return detail::Failure(RESULT_STREAM_ERROR, "gzip file not open");
    }

    detail::Failure read_into(std::span<std::byte> buffer, std::size_t &done) {
        if (file_ == nullptr) return not_open();
        while (done < buffer.size()) {
            // gzread counts in a signed int.
            uint32_t ask =
                static_cast<uint32_t>(std::min<std::size_t>(buffer.size() - done, INT_MAX));
            int got = ::gzread(file_, buffer.data() + done, ask);
            if (got > 0) {
                done += static_cast<std::size_t>(got);
                continue;
            }
            if (done != 0) break;  // the failure, if any, is reported next time
            if (got < 0) return failure();
            int result = RESULT_OK;
            ::gzerror(file_, &result);
            // The input ended inside a member: the decompressor could make no
            // progress without the rest of it.
            if (result == RESULT_BUFFER_ERROR) return cut_short();
            break;
        }
        return {};
    }

    detail::Failure write_all(std::span<const std::byte> data) {
        if (file_ == nullptr) return not_open();
        while (!data.empty()) {
            uint32_t give = static_cast<uint32_t>(std::min<std::size_t>(data.size(), INT_MAX));
            int taken = ::gzwrite(file_, data.data(), give);
            if (taken < 0 || static_cast<uint32_t>(taken) < give) return failure();
            data = data.subspan(give);
        }
        return {};
    }

    detail::Failure flush_failure(Flush mode) {
        if (file_ == nullptr) return not_open();
        int result = ::gzflush(file_, static_cast<int>(mode));
        // A flush with nothing new since the last one has nothing to do.
        return result == RESULT_OK || result == RESULT_BUFFER_ERROR ? detail::Failure{} : failure();
    }

    detail::Failure close_failure() {
        if (file_ == nullptr) return {};
        errno = 0;
        int result = ::gzclose(std::exchange(file_, nullptr));
        int saved_errno = errno;
        if (result == RESULT_BUFFER_ERROR) return cut_short();
        if (result == RESULT_FILE_ERROR && saved_errno != 0)
            return detail::Failure(result, name_ + ": " + std::strerror(saved_errno));
        if (result < 0) return detail::Failure(result, name_ + ": " + result_text(result));
        return {};
    }

    detail::Failure cut_short() const {
        return detail::Failure(RESULT_DATA_ERROR, name_ + ": unexpected end of file");
    }

    // The file's last failure, with errno's reason for a file failure.
    detail::Failure failure() {
        int saved_errno = errno;
        int result = RESULT_OK;
        const char *text = ::gzerror(file_, &result);
        if (result == RESULT_FILE_ERROR && saved_errno != 0)
            return detail::Failure(result, name_ + ": " + std::strerror(saved_errno));
        return detail::Failure(result < 0 ? result : RESULT_FILE_ERROR, text);
    }

    detail::Failure open_failure() const {
        return detail::Failure(RESULT_FILE_ERROR,
                               name_ + ": " + (errno != 0 ? std::strerror(errno) : "cannot open"));
    }

    gzip_file *file_ = nullptr;
    std::string name_;
};

}  // namespace qelt

#endif  // QELT_GZIP_FILE_HPP
