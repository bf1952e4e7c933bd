// qelt.hpp: the C++20 interface of the QELT104 compression library, header
// only, over the C interface of qelt.h: whole-buffer calls, RAII streams, gzip
// files and iostreams over them, with failures reported as qelt::Error or a
// std::error_code. The one header to include; its pieces are under qelt/. A
// program that works in memory only may include qelt/codec.hpp alone, which
// pulls in no iostreams header.
#ifndef QELT_HPP
#define QELT_HPP

#include "qelt/codec.hpp"
#include "qelt/gzip_file.hpp"
#include "qelt/gzip_stream.hpp"

#include "qelt/parallel_writer.hpp"  // needs the qelt104_parallel library

#include "qelt/parallel_reader.hpp"  // needs the qelt104_parallel library

#endif  // QELT_HPP
