// gzread_fuzz.cpp: the gzip file reader on arbitrary file contents, read in
// pieces the input chooses, through gzdopen or gzopen on an in-memory file.
//
// Input layout: a settings byte (bit 0 open by path rather than descriptor,
// bit 1 read a second time after the end or failure, bits 2-4 mode suffix
// length), four read-length codes, the mode suffix characters; the file's
// contents are the rest.
//
// Beyond the sanitizers' verdict (each read goes to an exact-size heap buffer),
// the reader must never claim more bytes than asked, must hand over non-gzip
// files unchanged, must keep a failure once it has reported one, and must give
// a text for every state.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "qelt.h"
#include "robust_support.h"

namespace {

using qelt_fuzz::fuzz_input;
using qelt_fuzz::piece_size;
using qelt_robust::exact_buffer;

constexpr size_t output_cap = 1 << 18;
constexpr int read_cap = 1 << 14;

// An in-memory file holding `length` bytes, positioned at its start.
int memory_file(const uint8_t *bytes, size_t length) {
    int fd = memfd_create("gzread-fuzz", 0);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_input in(data, size);
    uint8_t settings = in.byte();
    bool by_path = settings & 1;
    bool read_after_end = settings & 2;
    uint8_t pieces[4];
    for (auto &piece : pieces) piece = in.byte();
    // Mode letters that standard I/O and the gzip layer both understand, so
    // that the reader, not the C library's locale machinery, is what is tested.
    static const char suffix_letters[] = "b0123456789fhr+e";
    std::string mode = "r";
    for (int i = (settings >> 2) & 7; i > 0; --i) mode += suffix_letters[in.byte() & 15];
    const uint8_t *contents = in.rest();
    const size_t length = in.left();

    int fd = memory_file(contents, length);
    gzip_file *file;
    if (by_path) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        file = gzopen(path, mode.c_str());
        close(fd);
    } else {
        file = gzdopen(fd, mode.c_str());
        if (file == nullptr) close(fd);
    }
    // A '+' in the suffix may still open for reading; anything else must open.
    FUZZ_REQUIRE(file != nullptr);

    std::vector<uint8_t> output;
    int last = 0;
    for (int call = 0; call < read_cap && output.size() < output_cap; ++call) {
        size_t want = piece_size(pieces[call & 3], 1 << 16);
        exact_buffer buffer(want);
        last = gzread(file, buffer.data(), static_cast<uint32_t>(want));
        FUZZ_REQUIRE(last >= -1 && last <= static_cast<int>(want));
        int code = 0;
        const char *text = gzerror(file, &code);
        FUZZ_REQUIRE(text != nullptr);
        if (last > 0) output.insert(output.end(), buffer.data(), buffer.data() + last);
        if (last <= 0) break;
    }

    // A failure or the end, once reported, stays.
    if (read_after_end && (last == 0 || last == -1)) {
        uint8_t byte;
        int again = gzread(file, &byte, 1);
        FUZZ_REQUIRE(last == -1 ? again == -1 : (again == 0 || again == -1));
    }

    // A file that does not start with the gzip signature is its own contents.
    bool gzip = length >= 2 && contents[0] == 0x1F && contents[1] == 0x8B;
    if (!gzip && output.size() < output_cap) {
        FUZZ_REQUIRE(last == 0);
        FUZZ_REQUIRE(output.size() == length && std::equal(output.begin(), output.end(), contents));
    }
    int result = gzclose(file);
    FUZZ_REQUIRE(result <= RESULT_OK);
    return 0;
}
