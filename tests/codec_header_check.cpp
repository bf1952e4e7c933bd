// codec_header_check.cpp: qelt/codec.hpp alone gives the whole-buffer calls
// without pulling in any iostreams header. Included first, before anything
// else could bring those headers in; a plain program, not a GoogleTest one,
// since GoogleTest itself includes iostreams.
#include "qelt/codec.hpp"

#if defined(_GLIBCXX_ISTREAM) || defined(_GLIBCXX_OSTREAM) || defined(_GLIBCXX_STREAMBUF) || \
    defined(_LIBCPP_ISTREAM) || defined(_LIBCPP_OSTREAM) || defined(_LIBCPP_STREAMBUF)
#error "qelt/codec.hpp pulls in an iostreams header"
#endif

#include <cstdio>

int main() {
    const std::string text(1000, 'z');
    std::string packed = qelt::compress<std::string>(text, {.level = qelt::Level::best});
    std::error_code ec;
    std::string back = qelt::uncompress<std::string>(std::as_bytes(std::span(packed)), {}, ec);
    if (ec || back != text) {
        std::fprintf(stderr, "round trip through qelt/codec.hpp failed: %s\n",
                     ec.message().c_str());
        return 1;
    }
    return 0;
}
