// qelt/gzip_file.hpp: qelt::GzipFile, a gzip file open for reading or
// writing, closed when it goes; failures throw qelt::Error. qelt.hpp includes
// it with the rest.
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
// optional level digit: "wb9"). Closes the file when destroyed.
class GzipFile {
  public:
    GzipFile() noexcept = default;
    GzipFile(const std::filesystem::path &path, const char *mode) : name_(path.string()) {
        errno = 0;
        file_ = ::gzopen(name_.c_str(), mode);
        if (file_ == nullptr) open_failed();
    }
    // Takes over an open descriptor, which closing the file closes. When the
    // open fails, the descriptor stays the caller's.
    static GzipFile from_descriptor(int descriptor, const char *mode) {
        GzipFile file;
        file.name_ = "<fd:" + std::to_string(descriptor) + ">";
        errno = 0;
        file.file_ = ::gzdopen(descriptor, mode);
        if (file.file_ == nullptr) file.open_failed();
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

}  // namespace qelt

#endif  // QELT_GZIP_FILE_HPP
