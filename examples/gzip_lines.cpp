// gzip_lines.cpp: writes numbered lines to a gzip file through qelt.hpp's
// gzip_ostream, reads them back with std::getline, and round-trips a buffer
// through qelt::compress and qelt::uncompress.
#include <cstdio>
#include <iostream>
#include <qelt.hpp>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    const std::string path = argc > 1 ? argv[1] : "gzip_lines.gz";
    try {
        {
            // The inner scope ends the writer before the same path is opened for reading.
            qelt::gzip_ostream out(path, qelt::Level::best);
            for (int i = 1; i <= 1000; ++i) out << "line " << i << " of 1000\n";
            // The state is tested after close, so a failure that close records in the stream
            // counts as well as one from the loop.
            out.close();
            if (!out) throw std::runtime_error("cannot write " + path);
        }
        qelt::gzip_istream in(path);
        std::string line, last;
        int lines = 0;
        for (; std::getline(in, line); ++lines) last = line;
        if (lines != 1000 || last != "line 1000 of 1000") throw std::runtime_error("lines differ");

        const std::string text(10000, 'q');
        std::vector<std::byte> packed = qelt::compress(text, {.level = qelt::Level{6}});
        std::vector<std::byte> unpacked = qelt::uncompress(packed);
        if (unpacked.size() != text.size()) throw std::runtime_error("sizes differ");

        std::cout << "qelt " << qelt::version() << ": " << lines << " lines through " << path
                  << ", " << text.size() << " bytes -> " << packed.size() << " bytes\n";
        // Reached only when no check has thrown, so a failed run leaves its file on disk; a path
        // given as argument is removed too.
        std::remove(path.c_str());
    } catch (const qelt::Error &e) {
        std::cerr << "qelt error " << e.code() << ": " << e.what() << '\n';
        return 1;
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
