// tool_oracle_test.cpp: the qelt command beside GNU gzip, case by case:
// each command line runs with both programs in scratch directories holding
// the same files, and the exit status, the files left (names, contents,
// modes and times) and standard output must agree; the messages may be
// worded differently but name the same files.  Compressed bytes are
// compared through their headers and decoded data, since two compressors
// need not choose the same matches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "tool_support.h"

using namespace qelt_test;

namespace {

// One entry of a scratch directory.
struct node {
    // The kind decides which other fields count: build() reads data and mtime for a file, target
    // for either kind of link, and the name alone for a directory.
    enum kind_t { file, directory, symbolic_link, hard_link } kind = file;
    std::string name;
    bytes data;          // a file's contents
    // A symbolic link stores this text as it stands, so it is resolved from the link's own
    // directory: link_to("d/l", "a") points at d/a. A hard link's target is instead a name
    // relative to the scratch directory, which build() puts in front of it.
    std::string target;  // what a link points to
    // Whole seconds, applied to files only. The fixed value gives both programs the same time to
    // store in a header or copy to an output, so the results can be compared exactly.
    time_t mtime = 1600000000;
};

// This and the next three helpers fill a node by position, so their values must follow the order
// of its fields.
node file(const std::string &name, const bytes &data, time_t mtime = 1600000000) {
    return {node::file, name, data, "", mtime};
}
node dir(const std::string &name) { return {node::directory, name, {}, "", 1600000000}; }
// The time of a link is never applied, and snapshot() does not record one for a symbolic link, so
// 0 is only a filler here.
node link_to(const std::string &name, const std::string &target) {
    return {node::symbolic_link, name, {}, target, 0};
}
node hard_link(const std::string &name, const std::string &target) {
    return {node::hard_link, name, {}, target, 0};
}

// Joins byte strings for fixtures such as two members in a row, or a member followed by junk or
// zero padding. The left side is taken by value, so the caller's copy, often one of the shared
// constants below, stays unchanged.
bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
bytes text_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

// Parts of the result that a case expects to differ, with its reason.
enum differs : unsigned { none = 0, in_stdout = 1, in_status = 2, in_files = 4 };

// The table in cases() fills this by position and leaves off trailing fields that keep their
// defaults. To reach a later field the earlier ones need placeholders: {"GZIP level", {file("a",
// plain)}, "-k a", {}, "-9"} has empty standard input and GZIP set to -9.
struct oracle_case {
    const char *what;
    // Made in this order by build(), so a directory must come before what lies in it, and a file
    // before a hard link to it.
    std::vector<node> files = {};
    // The word '' stands for an empty argument. A < or > anywhere hands the whole string to a
    // shell, where the shell's own quoting and expansion rules apply instead.
    std::string args = {};  // words after the program name, split at blanks
    bytes input = {};       // standard input
    // An empty string leaves the variable unset, which is not the same as set but blank: the case
    // "GZIP empty" uses a single space to get the latter.
    std::string env = {};   // a GZIP value, or empty for none
    // Bits of the enum above, joined with |. in_status also drops the check that both programs
    // print a message or neither does. in_files drops only the comparison of the name lists;
    // entries that both programs left are still compared.
    unsigned differ = none;
    const char *reason = "";  // why we differ on purpose
};

// These constants are initialised before any test runs, in the order they are defined here. The
// packed ones further down are made from these two, so they have to stay below them.
const bytes plain = text_like(30000, 3);
const bytes other = text_like(5000, 9);

// gzip's own members, name and time included, so that nothing here rests
// on our compressor.
bytes gzip_member_of(const bytes &data, const std::string &name, uint32_t mtime) {
    // With -n gzip stores no name, so its header is exactly the 10 fixed bytes and the compressed
    // data starts at offset 10.
    bytes gz = run_program({"gzip", "-c", "-n"}, data).out;
    // Identification bytes, method 8 (deflate), flags 8 (a name follows), the time with its lowest
    // byte first, extra flags 0 and system 3 (Unix). The time 1500000000 is 0x59682F00 and so is
    // stored as 00 2F 68 59.
    bytes header = {0x1f,
                    0x8b,
                    8,
                    8,
                    static_cast<uint8_t>(mtime),
                    static_cast<uint8_t>(mtime >> 8),
                    static_cast<uint8_t>(mtime >> 16),
                    static_cast<uint8_t>(mtime >> 24),
                    0,
                    3};
    header.insert(header.end(), name.begin(), name.end());
    // The stored name ends at a zero byte; without it a reader would take compressed data as part
    // of the name.
    header.push_back(0);
    // Output this short means that gzip did not run properly, and taking begin() + 10 would then
    // step past the end. The empty result is what the test's first assertion on packed looks for.
    if (gz.size() < 10) return {};
    // The rest of gzip's output is the compressed data and the 8-byte trailer. The trailer's
    // checksum and length cover the uncompressed data only, so they still hold under the new
    // header.
    return header + bytes(gz.begin() + 10, gz.end());
}
const bytes packed = gzip_member_of(plain, "a", 1500000000);
// A stored time of 0 means that no time is available, which the listing and name-restoring cases
// rely on.
const bytes packed_other = gzip_member_of(other, "b", 0);
// No name field at all, for the case that asks for a stored name where there is none.
const bytes packed_bare = run_program({"gzip", "-c", "-n"}, plain).out;

// Drops the last `cut` bytes, which must not be more than there are, since the subtraction is
// unsigned. truncated(packed, 3) leaves 5 of the 8 trailer bytes, so the compressed data is whole
// and only the trailer is short.
bytes truncated(bytes b, size_t cut) {
    b.resize(b.size() - cut);
    return b;
}
// Changes one bit of a byte counted from the end, where 1 is the last byte and 0 is not allowed.
// The trailer is a 4-byte CRC and then a 4-byte length, lowest byte first, so 8 hits the CRC's
// first byte and 1 the length's highest, which changes the length by 2^24.
bytes flipped(bytes b, size_t from_end) {
    b[b.size() - from_end] ^= 1;
    return b;
}

// Returns the table afresh on each call; some entries run gzip to make their files. Several sizes
// sit right at a limit. The names in the "output name too long" cases have 254 characters, so
// adding .gz gives 257, over the usual limit of 255 for one file name. The longest suffix tried
// has 30 characters, and the one expected to be too long has 31.
std::vector<oracle_case> cases() {
    // Does not begin with 0x1f, so it cannot be taken for the start of another gzip member.
    const bytes junk = text_bytes("trailing junk\n");
    // Some values are picked for how they are encoded. The time 4398046511 is above 4294967295,
    // the largest that the header's 32-bit field can hold, and a negative time cannot be stored
    // there either. In "damaged data" the first byte after the header is 0x07: its low bits mark a
    // final block of type 3, which deflate reserves, so decoding fails at once.
    return {
        // Compression.
        {"replace", {file("a", plain)}, "a"},
        {"keep", {file("a", plain)}, "-k a"},
        {"stdout", {file("a", plain)}, "-c a"},
        {"levels", {file("a", plain), file("b", other)}, "-9 a -1 b"},
        {"long levels", {file("a", plain), file("b", other)}, "--best a --fast b"},
        {"no name", {file("a", plain)}, "-n a"},
        {"name", {file("a", plain)}, "-N -k a"},
        {"no time", {file("a", plain)}, "-m a"},
        {"no name, time", {file("a", plain)}, "-nM a"},
        {"name, no time", {file("a", plain)}, "-Nm -c a"},
        {"empty file", {file("e", {})}, "e"},
        {"several to stdout", {file("a", plain), file("b", other)}, "-c a b"},
        {"standard input", {}, "", plain},
        {"standard input from a file", {file("a", plain)}, "-c < a"},
        {"standard input from a file, no name", {file("a", plain)}, "-cn < a"},
        {"standard input from a file out of range", {file("a", plain, -86400)}, "< a"},
        {"dash", {file("a", plain)}, "-c a - a", other},
        {"dash after a missing file", {}, "-c nope -", other},
        {"dash with no names", {file("a", plain)}, "-cn a -", other},
        {"existing output", {file("a", plain), file("a.gz", other)}, "a"},
        {"existing output forced", {file("a", plain), file("a.gz", other)}, "-f a"},
        {"already compressed", {file("a.gz", packed)}, "a.gz"},
        {"already compressed, other suffixes",
         {file("a.z", packed), file("b.TGZ", packed), file("c-gz", packed)},
         "a.z b.TGZ c-gz"},
        {"already compressed, upper case", {file("A.GZ", packed)}, "A.GZ"},
        {"already compressed forced", {file("a.gz", packed)}, "-f a.gz"},
        {"already compressed to stdout", {file("a.gz", packed)}, "-c a.gz"},
        {"symbolic link", {file("a", plain), link_to("l", "a")}, "l"},
        {"symbolic link forced", {file("a", plain), link_to("l", "a")}, "-f l"},
        {"symbolic link to stdout", {file("a", plain), link_to("l", "a")}, "-c l"},
        {"dev stdin", {}, "/dev/stdin", plain},
        {"hard link", {file("a", plain), hard_link("h", "a")}, "a"},
        {"hard link kept", {file("a", plain), hard_link("h", "a")}, "-k a"},
        {"directory", {dir("d")}, "d"},
        {"directory, quiet", {dir("d")}, "-q d"},
        {"missing", {}, "nope"},
        {"not a regular file", {}, "-k /dev/null"},
        {"mixed warnings and errors",
         {file("a", plain), dir("d"), file("b", other), file("b.gz", {})},
         "a nope d b"},
        {"suffix", {file("a", plain)}, "-S .qz a"},
        {"suffix, long", {file("a", plain)}, "--suffix=.z -k a"},
        {"suffix, abbreviated", {file("a", plain)}, "--suf _z a"},
        {"suffix without a dot", {file("a", plain)}, "-S gz a"},
        {"suffix joined", {file("a", plain)}, "-kS.x a"},
        {"empty suffix", {file("a", plain)}, "-S '' a"},
        {"longest suffix", {file("a", plain)}, "-k -S .abcdefghijabcdefghijabcdefghi a"},
        {"output name too long, tar",
         {file(std::string(250, 'a') + ".tar", plain)},
         "-k " + std::string(250, 'a') + ".tar"},
        {"output name too long",
         {file(std::string(252, 'd') + ".x", plain)},
         std::string(252, 'd') + ".x"},
        {"output name too long, one part",
         {file("ab." + std::string(251, 'c'), plain)},
         "-k ab." + std::string(251, 'c')},
        {"suffix too long", {file("a", plain)}, "-k -S .abcdefghijabcdefghijabcdefghij a"},
        {"time before 1970", {file("a", plain, -86400 * 365)}, "a"},
        {"time after 2106", {file("a", plain, 4398046511LL)}, "a"},
        {"time out of range, no name", {file("a", plain, -86400)}, "-n a"},
        {"time out of range, quiet", {file("a", plain, -86400)}, "-q a"},
        {"recursive",
         {dir("d"), file("d/a", plain), dir("d/s"), file("d/s/b", other), file("d/c.gz", packed)},
         "-r d"},
        {"recursive, verbose skips", {dir("d"), file("d/c.gz", packed)}, "-rv d"},
        {"recursive, link inside", {dir("d"), file("d/a", plain), link_to("d/l", "a")}, "-r d"},
        {"recursive keep", {dir("d"), file("d/a", plain)}, "-rk d"},
        {"recursive to stdout in the directory's order",
         {dir("d"), file("d/b", plain), file("d/a", other), file("d/c", plain), file("d/e", other)},
         "-cr d"},
        {"rsyncable", {file("a", plain)}, "--rsyncable a"},
        {"synchronous", {file("a", plain)}, "--synchronous -k a"},
        {"ascii", {file("a", plain)}, "-a -c a"},
        {"ascii, quiet", {file("a", plain)}, "-aq -c a"},

        // Options.
        {"abbreviated stdout", {file("a", plain)}, "--std a"},
        {"abbreviated keep and decompress", {file("a.gz", packed)}, "--k --dec a.gz"},
        {"ambiguous", {file("a", plain)}, "--s a"},
        {"ambiguous n", {file("a", plain)}, "--n a"},
        {"abbreviated no-name", {file("a", plain)}, "--no a"},
        {"abbreviated uncompress", {file("a.gz", packed)}, "--u a.gz"},
        {"options after operands", {file("a", plain)}, "a -k -9"},
        {"verbose", {file("a", plain)}, "-v a"},
        {"verbose decompress", {file("a.gz", packed)}, "-dv a.gz"},
        {"quiet then verbose", {file("a", plain), file("a.gz", {})}, "-q -v a"},
        {"unknown long option", {file("a", plain)}, "--frobnicate a"},
        {"unknown short option", {file("a", plain)}, "-x a"},
        {"argument not allowed", {file("a", plain)}, "--keep=yes a"},
        {"missing argument", {file("a", plain)}, "a -S"},
        {"after --", {file("-k", plain)}, "-- -k"},
        {"help", {}, "--help", {}, "", in_stdout, "our own help text"},
        {"help, other letter", {}, "-H", {}, "", in_stdout, "our own help text"},
        {"compress's format", {file("a", plain)}, "-Z a"},
        {"compress's format, long", {file("a", plain)}, "--lzw a"},
        {"GZIP time", {file("a", plain)}, "-k a", {}, "-m"},
        {"version", {}, "-V", {}, "", in_stdout, "our own version text"},
        {"license", {}, "-L", {}, "", in_stdout, "our own licence text"},
        {"help to a full disk", {}, "--help > /dev/full"},
        {"version to a full disk", {}, "--version > /dev/full"},

        // The GZIP variable.
        {"GZIP level", {file("a", plain)}, "-k a", {}, "-9"},
        {"GZIP several", {file("a", plain)}, "-k a", {}, "--fast -n"},
        {"GZIP overridden", {file("a", plain)}, "-k -1 a", {}, "-9"},
        {"GZIP quiet", {file("a", plain), file("a.gz", {})}, "a", {}, "-q"},
        {"GZIP abbreviated", {file("a", plain)}, "-k a", {}, "--rs"},
        {"GZIP verbose", {file("a", plain)}, "-k a", {}, "-v"},
        {"GZIP quiet, then verbose", {file("a", plain)}, "-v -k a", {}, "-q"},
        {"GZIP name",
         {file("n.gz", gzip_member_of(plain, "other", 1400000000))},
         "-d n.gz",
         {},
         "-N"},
        {"GZIP empty", {file("a", plain)}, "-k a", {}, " "},
        {"GZIP unsafe", {file("a", plain)}, "a", {}, "-c"},
        {"GZIP unsafe in a group", {file("a", plain)}, "a", {}, "-9d"},
        {"GZIP unsafe long", {file("a", plain)}, "a", {}, "--stdout"},
        {"GZIP operand", {file("a", plain)}, "a", {}, "b"},
        {"GZIP double dash", {file("a", plain)}, "a", {}, "--"},
        {"GZIP synchronous",
         {file("a", plain)},
         "-k a",
         {},
         "--synchronous",
         in_status | in_files,
         "--synchronous is safe in GZIP (later gzip releases accept it; 1.12 refuses it)"},

        // Decompression.
        {"decompress", {file("a.gz", packed)}, "-d a.gz"},
        {"decompress keep", {file("a.gz", packed)}, "-dk a.gz"},
        {"decompress to stdout", {file("a.gz", packed)}, "-dc a.gz"},
        {"decompress finds the suffix", {file("a.gz", packed)}, "-d a"},
        {"decompress finds other suffixes",
         {file("a.z", packed), file("b-z", packed), file("c.Z", packed), file("d_z", packed),
          file("e-gz", packed), file("f.qz", packed), file("g.gz", packed)},
         "-d -S .qz a b c d e f g"},
        {"decompress missing", {}, "-d nope"},
        {"decompress missing with a suffix", {file("nope.gz.gz", packed)}, "-d nope.gz nope.tgz"},
        {"decompress upper case", {file("A.GZ", packed), file("B.Z", packed_other)}, "-d A.GZ B.Z"},
        {"decompress tgz", {file("t.tgz", packed), file("u.TAZ", packed)}, "-d t.tgz u.TAZ"},
        {"decompress other suffixes", {file("a-gz", packed), file("b_z", packed)}, "-d a-gz b_z"},
        {"decompress own suffix", {file("y.qz", packed)}, "-d -S .qz y.qz"},
        {"decompress unknown suffix", {file("x", plain)}, "-d x"},
        {"decompress any name to stdout", {file("x", packed)}, "-dc x"},
        {"decompress a link", {file("a.gz", packed), link_to("l.gz", "a.gz")}, "-d l.gz"},
        {"decompress a link forced", {file("a.gz", packed), link_to("l.gz", "a.gz")}, "-df l.gz"},
        {"decompress a directory", {dir("d.gz")}, "-d d.gz"},
        {"decompress onto a directory", {file("a.gz", packed), dir("a")}, "-df a.gz"},
        {"decompress unknown suffix, quiet", {file("x", plain)}, "-dq x"},
        {"decompress existing output", {file("a.gz", packed), file("a", other)}, "-d a.gz"},
        {"decompress existing output forced", {file("a.gz", packed), file("a", other)}, "-df a.gz"},
        {"decompress several to stdout",
         {file("a.gz", packed), file("b.gz", packed_other)},
         "-dc a.gz b.gz"},
        {"decompress dash", {file("a.gz", packed)}, "-dc a.gz -", packed_other},
        {"decompress dash, forced", {}, "-dcf - -", plain + packed},
        {"decompress dash not gzip, then more",
         {file("a.gz", packed)},
         "-dc - a.gz",
         plain,
         "",
         in_stdout,
         "data that is not gzip on standard input ends gzip's run; we go on with the operands "
         "after it"},
        {"decompress suffix in any case", {file("y.QZ", packed)}, "-d -S .qz y.QZ"},
        {"decompress time", {file("n.gz", gzip_member_of(plain, "other", 1400000000))}, "-dM n.gz"},
        {"decompress name, no time",
         {file("n.gz", gzip_member_of(plain, "other", 1400000000))},
         "-dNm n.gz"},
        {"decompress no name",
         {file("n.gz", gzip_member_of(plain, "other", 1400000000))},
         "-dn n.gz"},
        {"decompress name then no name",
         {file("n.gz", gzip_member_of(plain, "other", 1400000000))},
         "-dNn n.gz"},
        {"decompress name exists",
         {file("n.gz", gzip_member_of(plain, "other", 0)), file("other", {})},
         "-dN n.gz"},
        {"decompress name without a name stored", {file("b.gz", packed_bare)}, "-dN b.gz"},
        {"decompress name of the input",
         {file("n.gz", gzip_member_of(plain, "n.gz", 0))},
         "-dN n.gz"},
        {"decompress name of the input forced",
         {file("n.gz", gzip_member_of(plain, "n.gz", 0))},
         "-dNf n.gz",
         {},
         "",
         in_status | in_files,
         "gzip writes the output over the input and then removes it, losing both; we keep it"},
        {"decompress standard input", {}, "-d", packed},
        {"decompress mixed errors",
         {file("a.gz", packed), file("b.gz", packed_other)},
         "-dc a.gz nope b.gz"},
        {"members", {file("m.gz", packed + packed_other)}, "-d m.gz"},
        {"empty member", {file("e.gz", run_program({"gzip", "-c"}, {}).out)}, "-d e.gz"},
        {"truncated data", {file("t.gz", truncated(packed, packed.size() / 2))}, "-d t.gz"},
        {"truncated trailer", {file("t.gz", truncated(packed, 3))}, "-d t.gz"},
        {"truncated header", {file("t.gz", bytes(packed.begin(), packed.begin() + 5))}, "-d t.gz"},
        {"crc error", {file("c.gz", flipped(packed, 8))}, "-d c.gz"},
        {"length error", {file("c.gz", flipped(packed, 1))}, "-d c.gz"},
        {"damaged data",
         {file("c.gz", bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0x07, 0, 0, 0, 0, 0, 0, 0, 0})},
         "-d c.gz"},
        {"empty", {file("e.gz", {})}, "-d e.gz"},
        {"not gzip", {file("x.gz", plain)}, "-d x.gz"},
        {"not gzip forced", {file("x.gz", plain)}, "-df x.gz"},
        {"not gzip forced to stdout", {file("x.gz", plain)}, "-dcf x.gz"},
        {"not gzip on standard input, forced", {}, "-df", plain},
        {"trailing garbage", {file("g.gz", packed + junk)}, "-d g.gz"},
        {"trailing garbage to stdout", {file("g.gz", packed + junk)}, "-dc g.gz"},
        {"trailing garbage forced to stdout", {file("g.gz", packed + junk)}, "-dcf g.gz"},
        {"trailing garbage, quiet", {file("g.gz", packed + junk)}, "-dq g.gz"},
        {"zero padding", {file("z.gz", packed + bytes(1000, 0))}, "-d z.gz"},
        {"a lone last byte 1f", {file("q", packed + bytes{0x1f})}, "-t q"},
        {"a lone last byte 1f, forced", {file("q", packed + bytes{0x1f})}, "-dcf q"},
        {"a lone byte 1f, forced", {file("q", bytes{0x1f})}, "-dcf q"},
        {"zero padding, verbose", {file("z.gz", packed + bytes(1000, 0))}, "-dv z.gz"},
        {"zero padding, list verbose",
         {file("z.gz", packed + bytes(1000, 0))},
         "-lv z.gz",
         {},
         "",
         in_stdout,
         "gzip lists nothing for a file padded with zeros; we list its exact sizes"},
        {"zero padding forced to stdout", {file("z.gz", packed + bytes(100, 0))}, "-dcf z.gz"},
        {"name restored", {file("n.gz", gzip_member_of(plain, "other", 1400000000))}, "-dN n.gz"},
        {"name restored, stdout",
         {file("n.gz", gzip_member_of(plain, "other", 1400000000))},
         "-dNc n.gz"},
        {"name with a path",
         {dir("sub"), file("sub/n.gz", gzip_member_of(plain, "../x", 0))},
         "-dN sub/n.gz"},
        {"name absolute",
         {file("n.gz", gzip_member_of(plain, "/tmp/qelt-oracle-abs", 0))},
         "-dN n.gz"},
        {"name of dots", {file("n.gz", gzip_member_of(plain, "..", 0))}, "-dN n.gz"},
        {"recursive decompress", {dir("d"), file("d/a.gz", packed), file("d/x", plain)}, "-dr d"},
        {"recursive decompress, verbose", {dir("d"), file("d/x", plain)}, "-drv d"},
        {"recursive test of an operand without suffix", {file("x", packed)}, "-tr x"},
        {"recursive test, verbose", {file("x", packed)}, "-tvr x"},
        {"recursive list of an operand without suffix", {file("x", packed)}, "-lr x"},
        {"recursive decompress to stdout without suffix", {file("x", packed)}, "-dcr x"},
        {"recursive decompress of an operand without suffix", {file("x", packed)}, "-dr x"},
        {"recursive compress to stdout of a compressed name", {file("a.gz", plain)}, "-cr a.gz"},
        {"recursive compress of a compressed name, verbose", {file("a.gz", plain)}, "-rv a.gz"},

        // Testing and listing.
        {"test", {file("a.gz", packed), file("b.gz", packed_other)}, "-t a.gz b.gz"},
        {"test verbose", {file("a.gz", packed)}, "-tv a.gz"},
        {"test damaged", {file("c.gz", flipped(packed, 8)), file("a.gz", packed)}, "-t c.gz a.gz"},
        {"test trailing garbage", {file("g.gz", packed + junk)}, "-t g.gz"},
        {"test not gzip", {file("x", plain)}, "-t x"},
        {"test any name", {file("x", packed)}, "-t x"},
        {"test standard input", {}, "-t", packed},
        {"list", {file("a.gz", packed)}, "-l a.gz"},
        {"list short file",
         {file("c.gz", run_program({"gzip", "-c"}, text_bytes("abc")).out)},
         "-l c.gz"},
        {"list empty member", {file("e.gz", run_program({"gzip", "-c"}, {}).out)}, "-l e.gz"},
        {"list verbose", {file("a.gz", packed)}, "-lv a.gz"},
        {"list verbose, no time stored", {file("b.gz", packed_other)}, "-lv b.gz"},
        {"list several",
         {file("a.gz", packed), file("b.gz", packed_other)},
         "-l a.gz b.gz",
         {},
         "",
         in_stdout,
         "the totals ratio leaves out every file's header and trailer, not only the last one's"},
        {"list members",
         {file("m.gz", packed + packed_other)},
         "-l m.gz",
         {},
         "",
         in_stdout,
         "exact sizes over all members, where gzip reads only the last trailer"},
        {"list not gzip", {file("x.gz", plain)}, "-l x.gz"},
        {"list totals of two operands, one failing", {file("a.gz", packed)}, "-l nope a.gz"},
        {"list quiet", {file("a.gz", packed), file("b.gz", packed_other)}, "-lq a.gz b.gz"},
        {"list wins over decompress", {file("a.gz", packed)}, "-l -d a.gz"},
        {"test wins over decompress", {file("a.gz", packed)}, "-t -dc a.gz"},
        {"list trailing garbage",
         {file("g.gz", packed + text_bytes("junk"))},
         "-l g.gz",
         {},
         "",
         in_stdout,
         "exact sizes of the member, where gzip takes the last 8 bytes as its trailer"},
        {"test forced, trailing garbage", {file("g.gz", packed + text_bytes("junk"))}, "-tf g.gz"},
        {"test forced, not gzip", {file("x", plain)}, "-tf x"},
        {"truncated, then more",
         {file("t.gz", truncated(packed, 100)), file("a.gz", packed)},
         "-d t.gz a.gz",
         {},
         "",
         in_files,
         "gzip stops at a truncated input and leaves the later operands; we go on with them"},
        {"list stored name",
         {file("n.gz", gzip_member_of(plain, "other", 1400000000))},
         "-lN n.gz"},
        {"list recursive", {dir("d"), file("d/a.gz", packed), file("d/x", plain)}, "-lr d"},
        {"test recursive", {dir("d"), file("d/a.gz", packed), file("d/x", plain)}, "-tr d"},
        {"recursive to stdout", {dir("d"), file("d/a", plain)}, "-cr d"},
        {"recursive decompress to stdout", {dir("d"), file("d/a.gz", packed)}, "-dcr d"},
        {"recursive, several operands", {dir("d"), file("d/a", plain), file("b", other)}, "-r d b"},
        {"list standard input", {}, "-l", packed},
    };
}

// Makes the nodes of a case in `root`, with fixed modes and times.
void build(const std::string &root, const std::vector<node> &nodes) {
    for (const node &n : nodes) {
        std::string path = root + "/" + n.name;
        switch (n.kind) {
            case node::file: {
                write_file(path, n.data);
                // Set explicitly because the mode of a newly created file depends on the umask;
                // snapshot() compares the modes of files.
                chmod(path.c_str(), 0640);
                // Access and modification time, with no fraction of a second. This must come after
                // the contents are written, because writing sets the modification time to now.
                struct timespec times[2] = {{n.mtime, 0}, {n.mtime, 0}};
                utimensat(AT_FDCWD, path.c_str(), times, 0);
                break;
            }
            case node::directory:
                // The umask may narrow this mode, which does no harm to the comparison: snapshot()
                // records neither mode nor time for a directory.
                mkdir(path.c_str(), 0755);
                break;
            case node::symbolic_link:
                // The target need not exist, and it is not joined to the root: an absolute path
                // here would show up if a program printed or followed it differently in the two
                // directories.
                symlink(n.target.c_str(), path.c_str());
                break;
            case node::hard_link:
                // Both paths carry the root because link() resolves relative names from the test's
                // own working directory, which is never changed. The new name shares the file's
                // contents, mode and time, so there is nothing more to set.
                link((root + "/" + n.target).c_str(), path.c_str());
                break;
        }
    }
}

// The decoded data of gzip bytes, by the reference tool.
bytes decoded(const bytes &gz) { return run_program({"gzip", "-dc"}, gz).out; }

// The header up to the end of FNAME (ID, CM, FLG, MTIME, XFL, OS, name).
bytes header_at(const bytes &gz, size_t at) {
    // Ten fixed bytes come first. For packed, whose stored name is "a", the result is 12 bytes:
    // those ten, the letter and its closing zero.
    size_t end = at + 10;
    // Bit 8 of the flags byte at offset 3 says that a name follows. The loop does its work in the
    // condition, stepping past the closing zero as well. Only the name is handled, so a header
    // with an extra field, a comment or a header checksum would be cut at the wrong place.
    if (gz.size() > at + 3 && (gz[at + 3] & 8))
        while (end < gz.size() && gz[end++] != 0) {
        }
    // The ten bytes were assumed, not checked, so a short input is clamped here to keep the
    // iterators below within the data.
    end = std::min(end, gz.size());
    return bytes(gz.begin() + static_cast<std::ptrdiff_t>(at),
                 gz.begin() + static_cast<std::ptrdiff_t>(end));
}

// The headers of all members, one after the other (the walk stops at data
// that is not a member, such as copied data after -f).
std::vector<bytes> headers_of(const bytes &gz) {
    std::vector<bytes> headers;
    // A member takes at least 18 bytes, 10 of header and 8 of trailer, so anything shorter ends
    // the walk. `at` is moved only at the foot of the loop, once the length of the member is
    // known.
    for (size_t at = 0; at + 18 <= gz.size() && gz[at] == 0x1f && gz[at + 1] == 0x8b;) {
        bytes header = header_at(gz, at);
        // Stored before the body is decoded, so a member with damaged data still has its header
        // compared.
        headers.push_back(header);
        bytes rest(gz.begin() + static_cast<std::ptrdiff_t>(at + header.size()), gz.end());
        // A member does not record its compressed length; the only way to find the next one is to
        // decode this one and see how much input it used. The window value -15 asks for raw
        // deflate data, as the gzip header has been taken off already.
        whole_inflate body = inflate_whole(rest, -15, size_t{1} << 20);
        // Without a proper end of stream the place of the next header is unknown.
        if (body.result != RESULT_STREAM_END) break;
        // Header, compressed data and the 8-byte trailer. In packed + packed_other the second
        // header is therefore found at 12 + input_total + 8.
        at += header.size() + body.input_total + 8;
    }
    return headers;
}

// Equal bytes, or two gzip streams with the same header and the same data.
::testing::AssertionResult same_content(const bytes &ours, const bytes &theirs) {
    // Covers plain files and uncompressed output, and saves running gzip twice for streams that
    // happen to be equal.
    if (ours == theirs) return ::testing::AssertionSuccess();
    // Both sides must look like gzip. If only one does, or neither, a difference in bytes is a
    // real difference and no decoding can excuse it.
    bool both_gzip = ours.size() >= 18 && theirs.size() >= 18 && ours[0] == 0x1f &&
                     ours[1] == 0x8b && theirs[0] == 0x1f && theirs[1] == 0x8b;
    if (!both_gzip)
        return ::testing::AssertionFailure()
               << ours.size() << " bytes against gzip's " << theirs.size();
    // Checked apart from the data because decoding drops the header: a wrong stored name, time or
    // extra-flags byte would go unseen otherwise.
    if (headers_of(ours) != headers_of(theirs))
        return ::testing::AssertionFailure() << "gzip headers differ";
    // gzip decodes both sides, so our own decompressor has no say in whether the data is right.
    // The two streams may differ in length and still pass.
    if (decoded(ours) != decoded(theirs))
        return ::testing::AssertionFailure() << "the decoded data differs";
    return ::testing::AssertionSuccess();
}

// What is compared for one path. Fields that do not apply to a type keep the same fixed value on
// both sides, so the test can compare every field without asking for the type.
struct entry_state {
    std::string type;
    unsigned mode = 0;
    time_t mtime = 0;
    bytes data;
};

// Everything in a scratch directory after a run.
std::map<std::string, entry_state> snapshot(const std::string &root) {
    // Keyed by path and therefore sorted, so the order in which the file system lists entries has
    // no influence on the comparison.
    std::map<std::string, entry_state> all;
    // Goes down into real directories but, by default, not through symbolic links to directories.
    // The default-constructed iterator marks the end.
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string path = it->path().string();
        struct stat st;
        // lstat describes a symbolic link itself; stat would report the file behind it, and a link
        // replaced by a regular file would look unchanged.
        lstat(path.c_str(), &st);
        entry_state e;
        // The permission bits along with set-user-ID, set-group-ID and sticky, without the bits
        // for the file type.
        e.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            e.type = "link";
            e.mode = 0;
        } else if (S_ISDIR(st.st_mode)) {
            e.type = "dir";
            // Directory modes come from the umask and their times from the run itself, so neither
            // is kept.
            e.mode = 0;
        } else {
            e.type = "file";
            e.mtime = st.st_mtime;
            e.data = read_file(path);
        }
        // The key is the path below the root, so that the two scratch directories yield equal
        // names: with root /t/x the entry /t/x/d/a becomes d/a. The 1 skips the slash, so the root
        // must not end in one.
        all[path.substr(root.size() + 1)] = e;
    }
    return all;
}

// Splits at white space and knows no quoting except a word that is exactly '', which becomes an
// empty argument, as in "-S '' a". The test uses it too, to find the operands that messages should
// name.
std::vector<std::string> words_of(const std::string &args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w == "''" ? "" : w);
    return words;
}

// Runs one program in `root`: through the shell when the case redirects.
run_result run_in(const std::string &root, const std::string &program, const oracle_case &c) {
    // env changes directory for the child alone, so operands stay relative and appear under the
    // same names in both programs' messages. It also removes any GZIP value inherited from the
    // caller, which would alter the results. The program is looked up after the change of
    // directory, so a relative path to it would be taken from `root`.
    std::vector<std::string> argv = {"env", "-C", root, "-u", "GZIP"};
    // Follows the options, as env requires; the removal above applies first and this then sets the
    // case's own value.
    if (!c.env.empty()) argv.push_back("GZIP=" + c.env);
    if (c.args.find_first_of("<>") != std::string::npos) {
        // The arguments are left unquoted so that the shell sees the redirection: "-c < a" runs as
        // the program with -c, reading a from the scratch directory. The shell passes GZIP on from
        // its environment.
        argv.insert(argv.end(), {"sh", "-c", shell_word(program) + " " + c.args});
    } else {
        argv.push_back(program);
        // Without a shell each word arrives exactly as written, with no expansion of any
        // character.
        for (const std::string &w : words_of(c.args)) argv.push_back(w);
    }
    // A redirection from a file in the shell command takes the place of this input.
    return run_program(argv, c.input);
}

TEST(tool_oracle, AgreesWithGzipCaseByCase) {
    require_peer("gzip");  // GNU gzip: the oracle of every case
    // packed was made before the tests began, where nothing could be asserted. Stopping here
    // avoids a long run of failures that would all have this one cause.
    ASSERT_FALSE(packed.empty()) << "gzip made no fixture";
    // The cases follow GNU gzip 1.12; another release may differ in places.
    std::string version = text(run_program({"gzip", "--version"}).out);
    // Added to every failure message below, so that a disagreement can be traced to the gzip
    // release in use. Only the first line of the version text is kept.
    SCOPED_TRACE("the oracle: " + version.substr(0, version.find('\n')));
    for (const oracle_case &c : cases()) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.args + (c.env.empty() ? "" : " GZIP=" + c.env));
        // A fresh pair for each case, and one directory per program: in a shared one, the output
        // of the first run would be an existing file to the second.
        temp_dir ours_dir, theirs_dir;
        build(ours_dir.path, c.files);
        build(theirs_dir.path, c.files);
        run_result ours = run_in(ours_dir.path, tool_path, c);
        run_result theirs = run_in(theirs_dir.path, "gzip", c);
        // Expectations rather than assertions from here on, so that one disagreement hides neither
        // the other checks of this case nor the cases after it.
        if (!(c.differ & in_status)) {
            EXPECT_EQ(ours.status, theirs.status) << ours.err << theirs.err;
        }
        if (!(c.differ & in_stdout)) {
            EXPECT_TRUE(same_content(ours.out, theirs.out)) << "stdout";
        }
        // Taken after both programs have finished. What is compared is all that is left behind,
        // including inputs that were kept or removed.
        auto mine = snapshot(ours_dir.path), reference = snapshot(theirs_dir.path);
        std::vector<std::string> my_names, their_names;
        for (auto &[name, e] : mine) my_names.push_back(name);
        for (auto &[name, e] : reference) their_names.push_back(name);
        if (!(c.differ & in_files)) {
            // This is also the only check that notices a file which we leave and gzip does not,
            // since the loop below walks gzip's entries.
            EXPECT_EQ(my_names, their_names);
        }
        for (auto &[name, e] : reference) {
            // A missing name was already reported by the list comparison, or is expected under
            // in_files. Skipping it also keeps mine[name] from inserting an empty entry. In
            // "truncated, then more" gzip leaves a.gz in place while we replace it with a, so a.gz
            // is passed over here.
            if (!mine.count(name)) continue;
            const entry_state &m = mine[name];
            EXPECT_EQ(m.type, e.type) << name;
            EXPECT_EQ(m.mode, e.mode) << name;
            EXPECT_EQ(m.mtime, e.mtime) << name;
            // Compressed outputs go through the header and data comparison, so a different choice
            // of matches is accepted in files just as on standard output.
            EXPECT_TRUE(same_content(m.data, e.data)) << name;
        }
        // Messages: one where gzip has one, naming the operands gzip names.
        if (!(c.differ & in_status)) {
            EXPECT_EQ(ours.err.empty(), theirs.err.empty()) << "ours:\n"
                                                            << ours.err << "gzip's:\n"
                                                            << theirs.err;
        }
        for (const std::string &w : words_of(c.args)) {
            // Options are passed over, and so are words of one character, since a name like "a"
            // would turn up in almost any message. For "-c nope -" only nope is looked for. The
            // length is tested first because an empty word has no w[0]. A word that gzip does not
            // mention asks nothing of us.
            if (w.size() > 1 && w[0] != '-' && theirs.err.find(w) != std::string::npos) {
                EXPECT_NE(ours.err.find(w), std::string::npos) << w << " is not named in:\n"
                                                               << ours.err << "gzip's:\n"
                                                               << theirs.err;
            }
        }
    }
}

}  // namespace
