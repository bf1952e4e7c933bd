// parallel_gzip.cpp: compresses a buffer into a gzip file on several threads
// with qelt::ParallelWriter, and reads the file back through gzip_istream.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <qelt.hpp>
#include <string>

int main(int argc, char **argv) {
    const std::string path = argc > 1 ? argv[1] : "parallel_gzip.gz";
    try {
        std::string text;
        // A record takes 8 bytes plus its digits, so the text comes to 800000 + 488895 = 1288895
        // bytes.
        for (int i = 1; i <= 100000; ++i) text += "record " + std::to_string(i) + '\n';
        {
            // Declared before the writer and so destroyed after it, since the sink holds file by
            // reference. The end of the scope then closes the file, which writes out its buffered
            // bytes before the read below.
            std::ofstream file(path, std::ios::binary);
            qelt::ParallelWriter writer(
                [&file, &path](std::span<const std::byte> bytes) {
                    file.write(reinterpret_cast<const char *>(bytes.data()),
                               static_cast<std::streamsize>(bytes.size()));
                    if (!file) throw std::runtime_error("cannot write " + path);
                },
                {.level = qelt::Level{6}, .threads = 4});
            writer.write(std::as_bytes(std::span(text)));
            writer.finish();
        }
        qelt::gzip_istream in(path);
        // The extra parentheses keep this from being parsed as a function declaration. These
        // iterators skip no whitespace, so the newlines survive for the comparison.
        std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (back != text) throw std::runtime_error("the data read back differs");
        std::cout << "qelt " << qelt::version() << ": " << text.size() << " bytes through " << path
                  << " on 4 threads\n";
        std::remove(path.c_str());
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
