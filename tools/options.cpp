// options.cpp: parsing of the qelt command line and of the GZIP environment
// variable, help, version and licence texts.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qelt.h"
#include "qelt/parallel_writer.hpp"
#include "report.h"

namespace qelt_tool {

namespace {

// Printed by -h and -H. The limits and defaults quoted here are plain text, while apply takes the
// bounds it enforces from the qelt::parallel_ constants, so a change there needs an edit here too.
// The list of options allowed in GZIP likewise repeats what safe_in_environment accepts.
const char help_text[] =
    "Usage: qelt [OPTION]... [FILE]...\n"
    "Compress or decompress FILEs in the gzip format (in place by default).\n"
    "With no FILE, or when FILE is -, read standard input and write standard output.\n"
    "Long options may be abbreviated to any unique prefix.\n"
    "\n"
    "  -a, --ascii        accepted and ignored (no line conversion on this system)\n"
    "  -b, --blocksize=K  compress in blocks of K KiB, one per thread at a time\n"
    "                     (32 and up; the default is 128)\n"
    "  -c, --stdout       write on standard output, keep the input files\n"
    "  -d, --decompress   decompress\n"
    "  -f, --force        overwrite existing output, compress links and files\n"
    "                     that already end in the suffix, write compressed data\n"
    "                     to a terminal; with -c, copy input that is not gzip data\n"
    "  -h, --help         give this help\n"
    "  -k, --keep         keep (do not delete) the input files\n"
    "  -l, --list         list compressed and uncompressed sizes and the ratio\n"
    "  -L, --license      show the version and the licence\n"
    "  -m, -M             like -n and -N, for the time stamp alone\n"
    "  -n, --no-name      do not store the file name and time stamp; do not\n"
    "                     restore them (the default when decompressing)\n"
    "  -N, --name         store the file name and time stamp (the default when\n"
    "                     compressing); restore them when decompressing\n"
    "  -p, --processes=N  work on N threads (default: the online processors, at\n"
    "                     most 32); compressed output does not depend on N\n"
    "  -q, --quiet        suppress all warnings\n"
    "  -r, --recursive    compress or decompress the files in directories\n"
    "      --rsyncable    make output that rsync can update in small pieces\n"
    "  -S, --suffix=SUF   use suffix SUF instead of .gz\n"
    "      --synchronous  write outputs to the disk before removing the inputs\n"
    "  -t, --test         test the integrity of compressed files\n"
    "  -v, --verbose      report each file (ratio, sizes, speed), with progress\n"
    "                     on a terminal\n"
    "  -V, --version      show the version\n"
    "  -1, --fast         compress faster\n"
    "  -9, --best         compress better (levels -1 to -9; the default is -6)\n"
    "\n"
    "The GZIP environment variable may hold the options -1 to -9, --fast, --best,\n"
    "-n, -N, -q, -v, --rsyncable and --synchronous; they come before the command line.\n"
    "Exit status: 0 done, 1 an error, 2 a warning.\n";

const char license_text[] =
    "Copyright (C) 2026 The QELT104 developers.\n"
    "Use, copying and distribution follow the terms of the QELT104 distribution.\n";

// Letters of the options that have a long name only.
constexpr char RSYNCABLE = 1;
// The codes 1 and 2 are control characters, so they cannot clash with a printable option letter or
// with the digits '1' to '9', which stand for levels.
constexpr char SYNCHRONOUS = 2;

// Long options, with the short letter each stands for; one to a line.
struct long_option {
    const char *name;
    // Several names may share one letter, as "quiet" and "silent" share 'q'. find_long compares
    // letters, not entries, to decide whether a prefix is ambiguous.
    char letter;
    // Must agree with letters_with_argument, which answers the same question for the short form.
    // apply reads its argument without a null check for these letters.
    bool argument = false;
};
// clang-format off
constexpr long_option long_options[] = {
    {"ascii", 'a'},
    {"best", '9'},
    {"blocksize", 'b', true},
    {"decompress", 'd'},
    {"fast", '1'},
    {"force", 'f'},
    {"help", 'h'},
    {"keep", 'k'},
    {"license", 'L'},
    {"list", 'l'},
    {"name", 'N'},
    {"no-name", 'n'},
    {"processes", 'p', true},
    {"quiet", 'q'},
    {"recursive", 'r'},
    {"rsyncable", RSYNCABLE},
    {"silent", 'q'},
    {"stdout", 'c'},
    {"suffix", 'S', true},
    {"synchronous", SYNCHRONOUS},
    {"test", 't'},
    {"to-stdout", 'c'},
    {"uncompress", 'd'},
    {"verbose", 'v'},
    {"version", 'V'},
};
// clang-format on

// Short letters that take an argument.
constexpr char letters_with_argument[] = "bpS";

// The options that the GZIP variable may hold: they change how well or how
// verbosely data is compressed, never which files are touched.
bool safe_in_environment(char letter) {
    return (letter >= '1' && letter <= '9') || std::strchr("nNqv", letter) || letter == RSYNCABLE ||
           letter == SYNCHRONOUS;
}

// Only noted while parsing. parse_options prints the notice at the end, so that a -q given after
// -a still silences it.
bool ascii_asked = false;

// -d, -t and -l in any order: listing wins over testing, and testing over
// decompressing, whichever came last.
struct {
    // Each flag is only ever set, not cleared, so the order on the command line is lost on
    // purpose. parse_options turns the three into one action: -l -d -t gives list, -d -t gives
    // test.
    bool decompress = false, test = false, list = false;
} asked;

// Prints only the closing hint. Callers first print the line that says what was wrong.
int usage_error() {
    std::fprintf(stderr, "Try 'qelt --help' for more information.\n");
    return STATUS_ERROR;
}

// A whole decimal number from `low` to `high`, or the usage error.
int set_number(unsigned &place, const char *text, unsigned low, unsigned high, const char *what) {
    // errno is cleared first because strtoul reports overflow through it and leaves it alone on
    // success.
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    // The test of the first character rejects an empty text, and also the leading blanks and signs
    // that strtoul would accept: "-1" would otherwise wrap to a huge value. The test of *end
    // rejects trailing text, as in "12x".
    if (*text < '0' || *text > '9' || *end != 0 || errno || value < low || value > high) {
        std::fprintf(stderr, "qelt: invalid %s '%s' (%u to %u)\n", what, text, low, high);
        return usage_error();
    }
    // The range check was made on the unsigned long, so nothing is cut off by this narrowing.
    // `place` keeps its old value on failure.
    place = static_cast<unsigned>(value);
    return -1;
}

// Help, version and licence: a failed write (a full disk, a closed pipe)
// is an error like any other.
int print_text(const char *first, const char *second = "") {
    std::fputs(first, stdout);
    std::fputs(second, stdout);
    // stdout is buffered, so a full disk may show only at the flush. ferror also catches an
    // earlier failure on the stream, including one from a printf made before this call.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return report_error("stdout", "%s", std::strerror(errno));
    return STATUS_OK;
}

// Applies one option; -1 to go on, or an exit status.
int apply(options &opts, char letter, const char *argument) {
    // The cases that only set fields break to the final -1. Help, version, licence and errors
    // return a status, which ends all parsing. `argument` must be non-null for 'b', 'p' and 'S',
    // and both parsers see to that.
    switch (letter) {
        case 'a':
            ascii_asked = true;
            break;
        case 'c':
            opts.to_stdout = true;
            break;
        case 'd':
            asked.decompress = true;
            break;
        case 'f':
            opts.force = true;
            break;
        case 'k':
            opts.keep = true;
            break;
        case 'l':
            asked.list = true;
            break;
        case 'n':
            // -n and -N each set all four fields, so the last one given wins, and a -N on the
            // command line undoes a -n from GZIP.
            opts.no_name = opts.no_time = true;
            opts.restore_name = opts.restore_time = false;
            break;
        case 'N':
            opts.no_name = opts.no_time = false;
            opts.restore_name = opts.restore_time = true;
            break;
        case 'm':  // the time alone, as -n and -N do for name and time
            // The name fields stay as they were: -N -m keeps storing and restoring the name but
            // drops the time.
            opts.no_time = true;
            opts.restore_time = false;
            break;
        case 'M':
            opts.no_time = false;
            opts.restore_time = true;
            break;
        case 'q':
            // -q and -v cancel each other and the last one wins: -vvq ends quiet with verbose 0,
            // while -qvv ends with verbose 2 and quiet off.
            opts.quiet = true;
            opts.verbose = 0;
            break;
        case 'r':
            opts.recursive = true;
            break;
        case RSYNCABLE:
            opts.rsyncable = true;
            break;
        case 'b':
            // The library limits are in bytes and the option is in KiB, hence the division. The
            // result of set_number is passed on as it is, since it follows the same convention of
            // -1 or an exit status.
            return set_number(opts.block_kib, argument, qelt::parallel_min_block_size / 1024,
                              qelt::parallel_max_block_size / 1024, "block size");
        case 'p':
            return set_number(opts.processes, argument, 1, qelt::parallel_max_threads,
                              "number of processes");
        case 'S':
            // As long as the classic tool's limit (30 characters).
            if (*argument == 0 || std::strlen(argument) > 30) {
                std::fprintf(stderr, "qelt: invalid suffix '%s'\n", argument);
                return usage_error();
            }
            opts.suffix = argument;
            break;
        case SYNCHRONOUS:
            opts.synchronous = true;
            break;
        case 't':
            asked.test = true;
            break;
        case 'v':
            ++opts.verbose;
            opts.quiet = false;
            break;
        case 'h':
        case 'H':
            return print_text(help_text);
        case 'L':
            // The result of printf is not looked at here. The print_text call that follows flushes
            // the stream and checks it for this line as well.
            std::printf("qelt %s\n", qeltVersion());
            return print_text(license_text);
        case 'V':
            std::printf("qelt %s\n", qeltVersion());
            return print_text("");
        default:
            // Levels are digits, so -19 is read as -1 and then -9, and leaves level 9.
            if (letter >= '1' && letter <= '9') {
                opts.level = letter - '0';
                break;
            }
            // Control characters are shown in octal, so byte 3 appears as '\3'. The cast keeps
            // bytes above 127 out of this branch where char is signed.
            if (static_cast<unsigned char>(letter) < ' ')
                std::fprintf(stderr, "qelt: invalid option -- '\\%o'\n", letter);
            else
                std::fprintf(stderr, "qelt: invalid option -- '%c'\n", letter);
            return usage_error();
    }
    return -1;
}

// Tells a real option that GZIP may not hold from a letter that means nothing. parse_short refuses
// the first itself and lets apply report the second as invalid. A new short option has to be added
// to this string as well as to apply.
bool known_letter(char letter) {
    if (letter >= '1' && letter <= '9') return true;
    return static_cast<unsigned char>(letter) >= ' ' && std::strchr("abcdfhHklLmMnNpqrStvV", letter);
}

int refused_in_environment(const char *shown) {
    std::fprintf(stderr, "qelt: %s: option not valid in GZIP environment variable\n", shown);
    return usage_error();
}

// The long option that `text` (without its "--" and any "=value") names:
// an exact name, or a prefix of names that all mean the same option.
const long_option *find_long(const char *text, size_t length) {
    const long_option *found = nullptr;
    bool ambiguous = false;
    for (const long_option &option : long_options) {
        if (std::strncmp(option.name, text, length) != 0) continue;
        // An exact name wins at once, even if an earlier entry also began with `text`.
        if (std::strlen(option.name) == length) return &option;
        // "ver" matches "verbose" ('v') and "version" ('V') and is ambiguous, while "vers" matches
        // only "version".
        if (found && found->letter != option.letter) ambiguous = true;
        if (!found) found = &option;
    }
    if (!ambiguous) {
        if (!found) std::fprintf(stderr, "qelt: unrecognized option '--%s'\n", text);
        return found;
    }
    // The precision limits the output to the name, leaving out any "=value" that follows it in
    // `text`.
    std::fprintf(stderr,
                 "qelt: option '--%.*s' is ambiguous; possibilities:", static_cast<int>(length),
                 text);
    for (const long_option &option : long_options)
        if (std::strncmp(option.name, text, length) == 0)
            std::fprintf(stderr, " '--%s'", option.name);
    std::fputc('\n', stderr);
    return nullptr;
}

// `text` starts after the "--". `index` is a reference because an argument may be taken from the
// next word, which parse_words must then skip.
int parse_long(options &opts, const char *text, int &index, int count, char **words,
               bool from_environment) {
    const char *equals = std::strchr(text, '=');
    size_t length = equals ? static_cast<size_t>(equals - text) : std::strlen(text);
    const long_option *option = find_long(text, length);
    if (option == nullptr) return usage_error();
    char shown[64];
    // Messages show the full name even if an abbreviation was typed: --proc is reported as
    // --processes.
    std::snprintf(shown, sizeof shown, "--%s", option->name);
    if (from_environment && !safe_in_environment(option->letter))
        return refused_in_environment(shown);
    const char *argument = nullptr;
    if (option->argument) {
        if (equals) {
            argument = equals + 1;
        } else if (index + 1 < count) {
            // The next word is taken whatever it looks like, so "--suffix -d" makes "-d" the
            // suffix and not an option.
            argument = words[++index];
        } else {
            std::fprintf(stderr, "qelt: option '%s' requires an argument\n", shown);
            return usage_error();
        }
    } else if (equals) {
        std::fprintf(stderr, "qelt: option '%s' doesn't allow an argument\n", shown);
        return usage_error();
    }
    return apply(opts, option->letter, argument);
}

// One word of short options ("-dc", "-S.z", "-9").
int parse_short(options &opts, const char *word, int &index, int count, char **words,
                bool from_environment) {
    // Letters are applied from left to right until one takes an argument or ends the parsing. In
    // "-vp4", v is applied first, then p takes "4" as its argument.
    for (const char *letter = word + 1; *letter; ++letter) {
        // Comes before the argument handling, so a 'b', 'p' or 'S' in GZIP is refused without
        // taking the following word.
        if (from_environment && known_letter(*letter) && !safe_in_environment(*letter)) {
            char shown[3] = {'-', *letter, 0};
            return refused_in_environment(shown);
        }
        if (*letter && std::strchr(letters_with_argument, *letter)) {
            // The rest of this word, or the next word.
            if (letter[1]) return apply(opts, *letter, letter + 1);
            if (index + 1 < count) return apply(opts, *letter, words[++index]);
            std::fprintf(stderr, "qelt: option requires an argument -- '%c'\n", *letter);
            return usage_error();
        }
        int outcome = apply(opts, *letter, nullptr);
        if (outcome >= 0) return outcome;
    }
    return -1;
}

// Options of `words`; the operands are gathered at the front of `words`, in
// their order, and counted in `operands` (the environment may hold none).
int parse_words(options &opts, char **words, int count, bool from_environment, int &operands) {
    bool options_ended = false;
    for (int index = 0; index < count; ++index) {
        char *word = words[index];
        // This is the same condition as the operand test below, so environment words do not get
        // that far and the operand count stays 0 for them. A lone "-" counts as a non-option here.
        if (from_environment && (word[0] != '-' || word[1] == 0)) {
            std::fprintf(stderr, "qelt: %s: non-option in GZIP environment variable\n", word);
            return usage_error();
        }
        if (options_ended || word[0] != '-' || word[1] == 0) {
            // `operands` is at most `index`, so this overwrites only words already read. From
            // {"a", "-d", "b"} the array becomes {"a", "b", "b"} with a count of 2. A lone "-" is
            // kept as an operand.
            words[operands++] = word;
            continue;
        }
        int outcome;
        if (word[1] == '-' && word[2] == 0) {
            if (from_environment) return refused_in_environment(word);
            options_ended = true;
            continue;
        }
        if (word[1] == '-')
            outcome = parse_long(opts, word + 2, index, count, words, from_environment);
        else
            outcome = parse_short(opts, word, index, count, words, from_environment);
        if (outcome >= 0) return outcome;
    }
    return -1;
}

// The GZIP variable split at blanks; the words live as long as the process.
std::vector<char *> environment_words() {
    std::vector<char *> words;
    const char *value = std::getenv("GZIP");
    if (value == nullptr) return words;
    // strtok writes terminators into the text it splits, so it works on a copy and leaves the
    // environment untouched. If the copy fails, the result is the same as for an unset variable.
    char *copy = strdup(value);
    if (copy == nullptr) return words;
    // strtok skips runs of blanks, so no empty words arise, and a value made only of blanks gives
    // an empty list.
    for (char *word = std::strtok(copy, " \t\n"); word; word = std::strtok(nullptr, " \t\n"))
        words.push_back(word);
    return words;
}

}  // namespace

// Returns -1 when the program should go on, or else the exit status to end with. `argv` is
// reordered in place and opts.files points into it, so it must outlive `opts`. The flags in
// `asked` and ascii_asked are not reset, so a second call would start with those of the first.
int parse_options(int argc, char **argv, options &opts) {
    std::vector<char *> from_environment = environment_words();
    int none = 0;
    // The environment goes first so that the command line can override it: with GZIP=-9, "qelt -1"
    // ends at level 1. An error in the variable stops the run before the command line is read.
    int outcome = parse_words(opts, from_environment.data(),
                              static_cast<int>(from_environment.size()), true, none);
    if (outcome >= 0) return outcome;
    int operands = 0;
    outcome = parse_words(opts, argv + 1, argc - 1, false, operands);
    if (outcome >= 0) return outcome;
    // parse_words has moved the operands to the front, so the first file_count entries from here
    // are the files.
    opts.files = argv + 1;
    opts.file_count = operands;
    opts.what = asked.list         ? action::list
                : asked.test       ? action::test
                : asked.decompress ? action::decompress
                                   : action::compress;
    // Both notices wait until all words are parsed, so a -q from either source silences them. They
    // do not change the result.
    if (!opts.quiet && !from_environment.empty())
        std::fprintf(stderr,
                     "qelt: warning: GZIP environment variable is deprecated; "
                     "use an alias or script\n");
    if (!opts.quiet && ascii_asked)
        std::fprintf(stderr, "qelt: option --ascii ignored on this system\n");
    return -1;
}

}  // namespace qelt_tool
