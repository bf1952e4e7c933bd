// options.cpp: parsing of the qelt command line, help and version texts.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qelt.h"
#include "report.h"

namespace qelt_tool {

namespace {

const char help_text[] =
    "Usage: qelt [OPTION]... [FILE]...\n"
    "Compress or decompress FILEs in the gzip format (in place by default).\n"
    "With no FILE, or when FILE is -, read standard input and write standard output.\n"
    "\n"
    "  -c, --stdout       write on standard output, keep the input files\n"
    "  -d, --decompress   decompress\n"
    "  -f, --force        overwrite existing output, compress links and files\n"
    "                     that already end in the suffix, write compressed data\n"
    "                     to a terminal, copy input that is not gzip data\n"
    "  -h, --help         give this help\n"
    "  -k, --keep         keep (do not delete) the input files\n"
    "  -l, --list         list compressed and uncompressed sizes and the ratio\n"
    "  -n, --no-name      do not store the file name and time stamp\n"
    "  -q, --quiet        suppress all warnings\n"
    "  -S, --suffix=SUF   use suffix SUF instead of .gz\n"
    "  -p, --processes=N  compress on N threads (default: the online processors,\n"
    "                     at most 32); the output does not depend on N\n"
    "  -b, --blocksize=KIB  compress blocks of KIB KiB in parallel (32 and up;\n"
    "                     the default is 128)\n"
    "  -t, --test         test the integrity of compressed files\n"
    "  -v, --verbose      report each file (ratio, sizes, speed); progress on a terminal\n"
    "  -V, --version      show the version\n"
    "  -1, --fast         compress faster\n"
    "  -9, --best         compress better (levels -1 to -9; the default is -6)\n"
    "\n"
    "Exit status: 0 done, 1 an error, 2 a warning.\n";

int usage_error() {
    std::fprintf(stderr, "Try 'qelt --help' for more information.\n");
    return STATUS_ERROR;
}

// Long options, with the short letter each stands for.
struct long_option {
    const char *name;
    char letter;
};
constexpr long_option long_options[] = {
    {"stdout", 'c'}, {"to-stdout", 'c'}, {"decompress", 'd'}, {"uncompress", 'd'}, {"force", 'f'},
    {"help", 'h'},   {"keep", 'k'},      {"list", 'l'},       {"no-name", 'n'},    {"quiet", 'q'},
    {"silent", 'q'}, {"suffix", 'S'},    {"test", 't'},       {"verbose", 'v'},    {"version", 'V'},
    {"fast", '1'},   {"best", '9'},
    {"processes", 'p'}, {"blocksize", 'b'},
};

// The options that take a value: -S SUF, -p N, -b KIB.
bool takes_value(char letter) { return letter == 'S' || letter == 'p' || letter == 'b'; }

// Applies one option letter; -1 to go on, or an exit status.
int apply(options &opts, char letter) {
    switch (letter) {
        case 'c':
            opts.to_stdout = true;
            break;
        case 'd':
            opts.what = action::decompress;
            break;
        case 'f':
            opts.force = true;
            break;
        case 'k':
            opts.keep = true;
            break;
        case 'l':
            opts.what = action::list;
            break;
        case 'n':
            opts.no_name = true;
            break;
        case 'q':
            opts.quiet = true;
            opts.verbose = 0;
            break;
        case 't':
            opts.what = action::test;
            break;
        case 'v':
            ++opts.verbose;
            opts.quiet = false;
            break;
        case 'h':
            std::fputs(help_text, stdout);
            return STATUS_OK;
        case 'V':
            std::printf("qelt %s\n", qeltVersion());
            return STATUS_OK;
        default:
            if (letter >= '1' && letter <= '9') {
                opts.level = letter - '0';
                break;
            }
            std::fprintf(stderr, "qelt: invalid option -- '%c'\n", letter);
            return usage_error();
    }
    return -1;
}

int set_suffix(options &opts, const char *suffix) {
    if (suffix == nullptr || *suffix == 0 || std::strchr(suffix, '/')) {
        std::fprintf(stderr, "qelt: invalid suffix '%s'\n", suffix ? suffix : "");
        return usage_error();
    }
    opts.suffix = suffix;
    return -1;
}

// A whole decimal number from `low` to `high`, or the usage error.
int set_number(unsigned &place, const char *text, unsigned low, unsigned high, const char *what) {
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != 0 || errno || value < low || value > high) {
        std::fprintf(stderr, "qelt: invalid %s '%s' (%u to %u)\n", what, text, low, high);
        return usage_error();
    }
    place = static_cast<unsigned>(value);
    return -1;
}

int set_value(options &opts, char letter, const char *value) {
    if (letter == 'p') return set_number(opts.processes, value, 1, 1024, "number of processes");
    if (letter == 'b') return set_number(opts.block_kib, value, 32, 1048576, "block size");
    return set_suffix(opts, value);
}

int parse_long(options &opts, const char *text, int &index, int argc, char **argv) {
    const char *equals = std::strchr(text, '=');
    size_t length = equals ? static_cast<size_t>(equals - text) : std::strlen(text);
    for (const long_option &option : long_options) {
        if (std::strlen(option.name) != length || std::strncmp(option.name, text, length) != 0)
            continue;
        if (takes_value(option.letter)) {
            if (equals) return set_value(opts, option.letter, equals + 1);
            if (index + 1 >= argc) {
                std::fprintf(stderr, "qelt: option '--%s' requires an argument\n", option.name);
                return usage_error();
            }
            return set_value(opts, option.letter, argv[++index]);
        }
        if (equals) {
            std::fprintf(stderr, "qelt: option '--%s' doesn't allow an argument\n", option.name);
            return usage_error();
        }
        return apply(opts, option.letter);
    }
    std::fprintf(stderr, "qelt: unrecognized option '--%s'\n", text);
    return usage_error();
}

}  // namespace

int parse_options(int argc, char **argv, options &opts) {
    // Operands are gathered at the front of argv, in their order.
    int operands = 0;
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        char *arg = argv[index];
        if (options_ended || arg[0] != '-' || arg[1] == 0) {
            argv[1 + operands++] = arg;
            continue;
        }
        int outcome = -1;
        if (arg[1] == '-') {
            if (arg[2] == 0) {
                options_ended = true;
                continue;
            }
            outcome = parse_long(opts, arg + 2, index, argc, argv);
        } else {
            for (const char *letter = arg + 1; *letter && outcome < 0; ++letter) {
                if (takes_value(*letter)) {
                    // The value is the rest of this word, or the next word.
                    if (letter[1]) {
                        outcome = set_value(opts, *letter, letter + 1);
                    } else if (index + 1 < argc) {
                        outcome = set_value(opts, *letter, argv[++index]);
                    } else {
                        std::fprintf(stderr, "qelt: option requires an argument -- '%c'\n",
                                     *letter);
                        outcome = usage_error();
                    }
                    break;
                }
                outcome = apply(opts, *letter);
            }
        }
        if (outcome >= 0) return outcome;
    }
    opts.files = argv + 1;
    opts.file_count = operands;
    return -1;
}

}  // namespace qelt_tool
