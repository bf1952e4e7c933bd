// qelt.cpp: the qelt command: prints the library version and the CRC-32 and
// Adler-32 of each file given (standard input when none).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qelt.h"

namespace {

int checksum_file(const char *name, std::FILE *in) {
    static unsigned char buffer[1 << 16];
    uint32_t crc = crc32(0, nullptr, 0);
    uint32_t adler = adler32(0, nullptr, 0);
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        crc = crc32(crc, buffer, static_cast<uint32_t>(got));
        adler = adler32(adler, buffer, static_cast<uint32_t>(got));
    }
    if (std::ferror(in)) {
        std::fprintf(stderr, "qelt: %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    std::printf("%08x %08x %s\n", static_cast<unsigned>(crc), static_cast<unsigned>(adler), name);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::printf("qelt %s\n", qeltVersion());
    if (argc < 2) return checksum_file("-", stdin);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::FILE *in = std::fopen(argv[i], "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "qelt: %s: %s\n", argv[i], std::strerror(errno));
            status = 1;
            continue;
        }
        status |= checksum_file(argv[i], in);
        std::fclose(in);
    }
    return status;
}
