// tool_test.cpp: the qelt command as users run it: files replaced and
// restored with their metadata, standard streams, option forms, every
// failure with its status and message and nothing left behind, -l and -t,
// gzip headers of other tools, and its binding to the shared library.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tool_support.h"

using namespace qelt_test;

namespace {

// The list and verbose tests spell this length out as 200000, in the expected rows, the ratio and
// the CRC call, so a new size here must be carried there.
const bytes sample = text_like(200000, 7);

// Gzip data made by the reference tool, so that decoding tests do not rest
// on our own compressor.
bytes gzip_of(const bytes &data) {
    // Cases outside the tool_dir fixture call this without its SetUp, so the requirement is stated
    // here as well.
    require_peer("gzip");
    // With -n neither name nor time is stored, so the header is the bare ten bytes with a zero
    // flags byte. The header tests patch bytes at fixed offsets on that basis.
    return run_program({"gzip", "-c", "-n"}, data).out;
}

// GoogleTest builds a new fixture object for each case, so a case gets its own temp_dir and can
// compare the full directory listing with exactly the files it made.
struct tool_dir : ::testing::Test {
    void SetUp() override { require_peer("gzip"); }  // the oracle of every case here
    temp_dir dir;
    std::string path(const std::string &name) const { return dir.file(name); }
    // The full path comes back so that a call can stand directly in an argument list. Loops call
    // it again with the same name to put back a file that an earlier pass consumed or damaged.
    std::string make(const std::string &name, const bytes &data) const {
        write_file(path(name), data);
        return path(name);
    }
};

TEST_F(tool_dir, CompressReplacesTheFileAndDecompressRestoresItWithModeAndTime) {
    std::string file = make("data.txt", sample);
    // An explicit chmod makes the mode independent of the umask under which the file was created.
    chmod(file.c_str(), 0640);
    // The first entry is the access time, the second the modification time. They differ, so taking
    // one for the other would show, and the half second shows whether fractions survive.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 500000000}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);

    run_result packed = run_tool({file});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    EXPECT_FALSE(exists(file));
    struct stat gz = stat_of(file + ".gz");
    // The mask drops the file type bits of st_mode and leaves the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(gz.st_mode & 07777, 0640u);
    EXPECT_EQ(gz.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(gz.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"data.txt.gz"});
    // The peer reads it, and sees the stored name and time.
    EXPECT_EQ(run_program({"gzip", "-dc", file + ".gz"}).out, sample);
    bytes header = read_file(file + ".gz");
    // Ten fixed bytes, eight for "data.txt" and its ending zero make 19, so the reads below stay
    // within the data.
    ASSERT_GT(header.size(), 19u);
    EXPECT_EQ(header[3], 8);  // FNAME
    // The explicit length of 9 takes the ending zero of the literal into the comparison, so a name
    // stored without its terminator fails.
    EXPECT_EQ(std::string(header.begin() + 10, header.begin() + 19), std::string("data.txt", 9));
    // The time is little-endian: 1234567890 is 0x499602d2, stored as d2 02 96 49. The cast on the
    // top byte keeps the shift by 24 out of the sign bit of an int.
    EXPECT_EQ(header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24,
              1234567890u);

    run_result unpacked = run_tool({"-d", file + ".gz"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(read_file(file), sample);
    EXPECT_FALSE(exists(file + ".gz"));
    struct stat restored = stat_of(file);
    EXPECT_EQ(restored.st_mode & 07777, 0640u);
    // Whole seconds are compared here, since the time field of a gzip header holds no fraction.
    EXPECT_EQ(restored.st_mtim.tv_sec, 1234567890);
}

TEST_F(tool_dir, OptionFormsKeepOrStreamAsAsked) {
    // One command line without its operand, and what must be true after it: whether the input is
    // still there, whether in.gz exists, and whether the data came on standard output.
    struct form {
        std::vector<std::string> args;
        bool input_kept;
        bool gz_made;
        bool to_stdout;
    };
    const form forms[] = {
        {{"-k"}, true, true, false},
        {{"-9k"}, true, true, false},
        {{"--keep", "--best"}, true, true, false},
        {{"-c"}, true, false, true},
        {{"--stdout", "--fast"}, true, false, true},
        {{"-1"}, false, true, false},
        {{"-n", "-c"}, true, false, true},
    };
    for (const form &f : forms) {
        SCOPED_TRACE(f.args[0]);
        // The input is made anew on each pass because the -1 form, which has no -k or -c, replaces
        // it.
        std::string file = make("in", sample);
        // A left-over in.gz would turn the next run into the "already exists" refusal with status
        // 2. On the first pass there is nothing to remove, and the failure is ignored.
        std::remove((file + ".gz").c_str());
        std::vector<std::string> args = f.args;
        args.push_back(file);
        run_result r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(exists(file), f.input_kept);
        EXPECT_EQ(exists(file + ".gz"), f.gz_made);
        // The compressed bytes are taken from wherever this form puts them, so one check by the
        // peer covers both kinds.
        bytes gz = f.to_stdout ? r.out : read_file(file + ".gz");
        EXPECT_EQ(run_program({"gzip", "-dc"}, gz).out, sample);
        // Byte 3 holds the header flags. Zero means no optional field, hence no name, although the
        // tool was given a named file.
        if (args[0] == "-n") {
            EXPECT_EQ(gz[3], 0) << "no name stored with -n";
        }
    }
    // Combined decompression letters, and options after the operand.
    std::string gz = make("x.gz", gzip_of(sample));
    run_result r = run_tool({"-dc", gz});
    EXPECT_EQ(r.out, sample);
    EXPECT_TRUE(exists(gz));
    // The -k after the operand must still count: without it, the decompression would remove x.gz
    // and the last check on it would fail.
    r = run_tool({gz, "-d", "-k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("x")), sample);
    EXPECT_TRUE(exists(gz));
    // -S replaces .gz as the suffix to strip, so y.qz becomes y. Without it the name would be
    // refused for its unknown suffix.
    r = run_tool({"-d", "-S", ".qz", make("y.qz", gzip_of(sample))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("y")), sample);
}

TEST_F(tool_dir, DecompressFindsTheSuffixAndMapsTgz) {
    make("a.gz", gzip_of(sample));
    make("b.tgz", gzip_of(sample));
    // No file "a" exists at this point, so the tool has to try the name with .gz added and then
    // write its output to "a".
    ASSERT_EQ(run_tool({"-d", path("a")}).status, 0);
    EXPECT_EQ(read_file(path("a")), sample);
    // The suffix is exchanged rather than stripped: b.tgz gives b.tar, not b.
    ASSERT_EQ(run_tool({"-d", path("b.tgz")}).status, 0);
    EXPECT_EQ(read_file(path("b.tar")), sample);
}

TEST(tool_streams, PipesCompressAndDecompressStandardStreams) {
    run_result packed = run_tool({}, sample);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out[3], 0) << "no name for standard input";
    EXPECT_EQ(run_program({"gzip", "-dc"}, packed.out).out, sample);
    run_result unpacked = run_tool({"-d"}, packed.out);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, sample);
    // "-" names the standard streams; members of several tools in a row
    // read back as one stream.
    bytes members = packed.out;
    bytes other = gzip_of(sample);
    // One member from the tool and one from the peer, both holding the sample, must decode to the
    // sample twice over, with no warning about trailing data.
    members.insert(members.end(), other.begin(), other.end());
    run_result both = run_tool({"-dc", "-"}, members);
    ASSERT_EQ(both.status, 0) << both.err;
    bytes twice = sample;
    twice.insert(twice.end(), sample.begin(), sample.end());
    EXPECT_EQ(both.out, twice);
    // Empty input is one empty member, and back.
    run_result empty = run_tool({"-c"}, {});
    EXPECT_EQ(run_tool({"-d"}, empty.out).out, bytes{});
}

TEST(tool_streams, TrailingBytesAfterTheLastMember) {
    bytes gz = gzip_of(sample);
    bytes zeros = gz;
    // The 1000 added bytes are all zero. Such padding counts as harmless, so the status stays 0,
    // unlike the text appended below.
    zeros.resize(gz.size() + 1000, 0);
    run_result padded = run_tool({"-d"}, zeros);
    EXPECT_EQ(padded.status, 0) << padded.err;
    EXPECT_EQ(padded.out, sample);
    bytes garbage = gz;
    for (char c : std::string("not gzip")) garbage.push_back(c);
    run_result warned = run_tool({"-d"}, garbage);
    // Status 2 marks a warning, and the decoded data is still complete. Damaged input gives status
    // 1.
    EXPECT_EQ(warned.status, 2);
    EXPECT_EQ(warned.err, "qelt: stdin: decompression OK, trailing garbage ignored\n");
    EXPECT_EQ(warned.out, sample);
    EXPECT_EQ(run_tool({"-dq"}, garbage).err, "") << "-q silences warnings";
}

TEST(tool_streams, ForcedDecompressionCopiesDataThatIsNotGzip) {
    run_result refused = run_tool({"-d"}, sample);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "qelt: stdin: not in gzip format\n");
    EXPECT_TRUE(refused.out.empty());
    // With -f added, the same bytes that were just refused pass through unchanged and the run
    // succeeds.
    run_result copied = run_tool({"-df"}, sample);
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, sample);
    // Empty input has no header to recognize, so forced decompression must copy nothing rather
    // than invent output.
    EXPECT_EQ(run_tool({"-dcf"}, {}).out, bytes{});
}

// Gzip headers written by other tools: every optional field, with a good and
// a bad header check, and the fields this format reserves.
TEST(tool_streams, HeadersWithEveryOptionalField) {
    bytes gz = gzip_of(sample);
    bytes body = gzip_body(gz);
    // The last eight bytes are the CRC of the data and its length, four bytes each. They stay
    // valid because the data under the new header is the same.
    bytes trailer(gz.end() - 8, gz.end());
    // The flags 4, 8, 16 and 2 announce an extra field, a name, a comment and a header check.
    // After the time bytes 1 to 4 and two more bytes, "5, 0" is the little-endian length of the
    // extra field, whose five bytes follow.
    bytes header = {0x1f, 0x8b, 8, 4 | 8 | 16 | 2, 1, 2, 3, 4, 0, 3, 5, 0, 'x', 'y', 'z', 'w', 'v'};
    for (char c : std::string("name.txt")) header.push_back(c);
    header.push_back(0);
    for (char c : std::string("a comment")) header.push_back(c);
    header.push_back(0);
    // The check covers everything before itself, including the zeros that end the name and the
    // comment, so it must be computed once the header is complete.
    uint32_t hcrc = crc32(0, header.data(), static_cast<uint32_t>(header.size()));
    // Stores the low 16 bits of the check, low byte first, then the unchanged data and trailer.
    // Good and bad members thus differ in nothing but the check.
    auto member = [&](uint32_t check) {
        bytes m = header;
        m.push_back(static_cast<uint8_t>(check));
        m.push_back(static_cast<uint8_t>(check >> 8));
        m.insert(m.end(), body.begin(), body.end());
        m.insert(m.end(), trailer.begin(), trailer.end());
        return m;
    };
    run_result good = run_tool({"-d"}, member(hcrc));
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, sample);
    // Flipping the lowest bit alters the first stored check byte, while the deflate data and
    // trailer remain valid.
    run_result bad = run_tool({"-d"}, member(hcrc ^ 1));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "qelt: stdin: header crc error\n");

    bytes reserved = gz;
    // The whole flags byte is replaced, so 0x20, a reserved bit, is the one flag set and the
    // message can be compared exactly.
    reserved[3] = 0x20;
    EXPECT_EQ(run_tool({"-d"}, reserved).err, "qelt: stdin: has flags 0x20 -- not supported\n");
    bytes method = gz;
    method[2] = 7;
    EXPECT_EQ(run_tool({"-d"}, method).err, "qelt: stdin: unknown method 7 -- not supported\n");
}

// A damaged input: its status and message, no output file, the input kept.
struct damage_case {
    const char *what;
    // Takes its argument by value, so a case damages its own copy and the good data stays whole
    // for the next one. The lambdas in the table capture nothing, which lets them convert to this
    // pointer type.
    bytes (*damage)(bytes);
    const char *message;  // after "qelt: NAME: "
};

const damage_case damage_cases[] = {
    {"truncated in the data",
     [](bytes gz) {
         gz.resize(gz.size() / 2);
         return gz;
     },
     "unexpected end of file"},
    {"truncated in the trailer",
     [](bytes gz) {
         // Leaves five of the eight trailer bytes: the CRC is complete and the length is cut
         // short.
         gz.erase(gz.end() - 3, gz.end());
         return gz;
     },
     "unexpected end of file"},
    {"truncated in the header",
     [](bytes gz) {
         // Five bytes hold the magic and the method, so the input is recognized as gzip and the
         // fault is its early end.
         gz.resize(5);
         return gz;
     },
     "unexpected end of file"},
    {"empty", [](bytes) { return bytes{}; }, "unexpected end of file"},
    {"crc",
     [](bytes gz) {
         // This is the first byte of the trailer, the lowest byte of the stored CRC.
         gz[gz.size() - 8] ^= 1;
         return gz;
     },
     "crc error"},
    {"length",
     [](bytes gz) {
         // The last byte is the top byte of the length, so 200000 becomes 200000 + 16777216 =
         // 16977216. The CRC still matches, which lets the length error show.
         gz[gz.size() - 1] ^= 1;
         return gz;
     },
     "length error"},
    {"not gzip", [](bytes) { return text_like(1000); }, "not in gzip format"},
};

TEST_F(tool_dir, DamagedInputFailsAndLeavesNoOutput) {
    const bytes gz = gzip_of(sample);
    for (const damage_case &c : damage_cases) {
        SCOPED_TRACE(c.what);
        std::string file = make("d.gz", c.damage(gz));
        // The -t run needs the input the -d run has just used, so it also depends on a failed
        // decompression keeping d.gz.
        for (const char *mode : {"-d", "-t"}) {
            run_result r = run_tool({mode, file});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "qelt: " + file + ": " + c.message + "\n");
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{"d.gz"});
        }
    }
    // Damaged compressed data (a block of the reserved type 3): the
    // engine's reason follows.
    bytes broken = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0x07, 0, 0, 0, 0, 0, 0, 0, 0};
    std::string file = make("d.gz", broken);
    run_result r = run_tool({"-d", file});
    EXPECT_EQ(r.status, 1);
    // Just the start of the message is compared, because the reason after the dashes is the
    // engine's own wording.
    EXPECT_EQ(r.err.rfind("qelt: " + file + ": invalid compressed data -- ", 0), 0u) << r.err;
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"d.gz"});
}

TEST_F(tool_dir, RefusalsAndWarningsNameTheFileAndTheCause) {
    std::string plain = make("p", sample);
    std::string gz = make("g.gz", gzip_of(sample));
    // This old output is what makes compressing "p" a refusal. Its three bytes are compared after
    // every row to show that it was not overwritten.
    make("p.gz", bytes{'o', 'l', 'd'});
    std::filesystem::create_directory(path("sub"));
    symlink(plain.c_str(), path("link").c_str());
    struct refusal {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const refusal refusals[] = {
        {{path("missing")}, 1, path("missing") + ": No such file or directory"},
        {{plain}, 2, path("p.gz") + ": already exists; not overwritten"},
        {{gz}, 2, gz + ": already has .gz suffix -- unchanged"},
        {{path("sub")}, 2, path("sub") + ": is a directory -- ignored"},
        {{path("link")}, 2, path("link") + ": is a symbolic link -- ignored"},
        {{"-d", plain}, 2, plain + ": unknown suffix -- ignored"},
        {{"-x", plain}, 1, "invalid option -- 'x'"},
        {{"--frobnicate"}, 1, "unrecognized option '--frobnicate'"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.args[0]);
        run_result got = run_tool(r.args);
        EXPECT_EQ(got.status, r.status);
        // The comparison stops at the first line end, so further lines, such as a hint after a bad
        // option, do not matter.
        EXPECT_EQ(got.err.substr(0, got.err.find('\n')), "qelt: " + r.message);
        EXPECT_EQ(read_file(plain), sample);
        EXPECT_EQ(read_file(path("p.gz")), (bytes{'o', 'l', 'd'}));
    }
    // One failing operand does not stop the others, and the error wins.
    make("q", sample);
    // The three operands fail with status 1, succeed, and warn with status 2. The result must be
    // 1, so it is neither the last status nor the largest.
    run_result mixed = run_tool({path("missing"), path("q"), path("sub")});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_TRUE(exists(path("q.gz")));
    // -f replaces the existing output and compresses through the link.
    ASSERT_EQ(run_tool({"-fk", plain}).status, 0);
    EXPECT_EQ(run_program({"gzip", "-dc", path("p.gz")}).out, sample);
    ASSERT_EQ(run_tool({"-fk", path("link")}).status, 0);
    EXPECT_EQ(run_program({"gzip", "-dc", path("link.gz")}).out, sample);
}

// Tests run as root, whom file permissions do not stop; the tool is run as
// an unprivileged user instead (setpriv), in a directory that user may enter.
// The build tree may be out of that user's reach (a clone under /root), so
// the run uses copies of the tool and the library beside the test files, and
// a coverage build's counters of that run go where the user may write.
TEST_F(tool_dir, PermissionDeniedKeepsTheInputAndLeavesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    if (!have_tool("setpriv")) GTEST_SKIP() << "setpriv is needed to drop privileges";
    // The other user must be able to create files here, so that a refusal later comes from the
    // mode under test and not from this directory.
    chmod(dir.path.c_str(), 0777);
    const std::string bin = path("bin");
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(tool_path, bin + "/qelt");
    // The copy is named by its soname, the name under which the loader looks for it in
    // LD_LIBRARY_PATH.
    std::filesystem::copy_file(QELT_SHARED_LIBRARY, bin + "/" QELT_SHARED_SONAME);
    auto as_nobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "LD_LIBRARY_PATH=" + bin, "GCOV_PREFIX=" + path("gcov"),
                                   "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   bin + "/qelt"});
        return run_program(args);
    };
    // A trial run separates a machine where the copy cannot start from a real failure. Without it,
    // such a machine would fail the checks below for an unrelated reason.
    run_result started = as_nobody({"--version"});
    if (started.status != 0)
        GTEST_SKIP() << "an unprivileged user cannot run the tool's copy in " << bin << ": "
                     << started.err;
    std::string secret = make("secret", sample);
    // Mode 0 denies reading to everyone but root, so the tool must fail on opening its input, and
    // the message names the input.
    chmod(secret.c_str(), 0);
    run_result unreadable = as_nobody({"-k", secret});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "qelt: " + secret + ": Permission denied\n");

    std::filesystem::create_directory(path("locked"));
    std::string inside = path("locked/f");
    write_file(inside, sample);
    chmod(inside.c_str(), 0644);
    // Mode 0555 lets the user enter and list the directory but not create files in it. The input
    // itself is readable, so the failure falls on the output, which the message names.
    chmod(path("locked").c_str(), 0555);
    run_result unwritable = as_nobody({inside});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "qelt: " + inside + ".gz: Permission denied\n");
    EXPECT_EQ(entries(path("locked")), std::vector<std::string>{"f"});
    EXPECT_EQ(read_file(inside), sample);
}

TEST_F(tool_dir, FullDiskAndFileSizeLimitLeaveNoPartialOutput) {
    std::string file = make("f", sample);
    std::string gz = make("f2.gz", gzip_of(sample));
    for (const std::string &args : {"-c " + shell_word(file), "-dc " + shell_word(gz)}) {
        // Writes to /dev/full fail with "no space left", which tests the error path of standard
        // output without filling a disk.
        run_result full = run_shell(shell_word(tool_path) + " " + args + " > /dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "qelt: stdout: No space left on device\n");
    }
    // A file size limit of 8 blocks of 512 bytes stops the output half-way.
    run_result limited =
        run_shell("ulimit -f 8; " + shell_word(tool_path) + " " + shell_word(file));
    // At the limit the kernel sends SIGXFSZ, which kills a process by default. An ordinary status
    // 1 and message show that the tool reports the failed write instead.
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "qelt: " + file + ".gz: File too large\n");
    run_result limited_d =
        run_shell("ulimit -f 8; " + shell_word(tool_path) + " -d " + shell_word(gz));
    EXPECT_EQ(limited_d.status, 1);
    // One listing covers both limited runs: neither partial output remains, f.gz from compressing
    // or f2 from decompressing.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"f", "f2.gz"}));
    EXPECT_EQ(read_file(file), sample);
}

TEST_F(tool_dir, ListShowsSizesRatioAndTotals) {
    bytes one = gzip_of(sample);
    bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    std::string a = make("a.gz", one), b = make("b.gz", two);
    run_result r = run_tool({"-l", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    char expected[1024];
    // b.gz holds the same member twice, so its sizes both double and the ratio is unchanged. The
    // totals are three times a.gz, so this one value serves all three rows.
    double saved = 100.0 * (200000.0 - one.size()) / 200000.0;
    std::snprintf(expected, sizeof expected,
                  "         compressed        uncompressed  ratio uncompressed_name\n"
                  "%19zu %19d %5.1f%% %s\n%19zu %19d %5.1f%% %s\n%19zu %19d %5.1f%% (totals)\n",
                  one.size(), 200000, saved, path("a").c_str(), two.size(), 400000, saved,
                  path("b").c_str(), 3 * one.size(), 600000, saved);
    EXPECT_EQ(text(r.out), expected);
    // With -v: method, the CRC of the data and the stored time.
    run_result v = run_tool({"-lv", a});
    char crc[16];
    // Eight digits with leading zeros, so a small CRC still matches the column.
    std::snprintf(crc, sizeof crc, "%08x", crc32(0, sample.data(), 200000));
    EXPECT_EQ(text(v.out).rfind("method  crc     date  time  ", 0), 0u) << text(v.out);
    // The newline in front ties the match to the start of a row, and the CRC must follow the
    // method directly.
    EXPECT_NE(text(v.out).find(std::string("\ndefla ") + crc + " "), std::string::npos)
        << text(v.out);
    run_result bad = run_tool({"-l"}, sample);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "qelt: stdin: not in gzip format\n");
}

TEST_F(tool_dir, TestReportsOkOnlyWhenVerbose) {
    std::string a = make("a.gz", gzip_of(sample));
    run_result quiet = run_tool({"-t", a});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(quiet.out.empty());
    run_result loud = run_tool({"-tv", a});
    EXPECT_EQ(loud.err, a + ":\t OK\n");
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"a.gz"});
}

TEST_F(tool_dir, VerboseSummaryGivesRatioSizesAndSpeed) {
    std::string file = make("v", sample);
    run_result r = run_tool({"-v", file});
    ASSERT_EQ(r.status, 0);
    // Taken from the file on disk, so the summary is held to the real output size.
    size_t size = read_file(file + ".gz").size();
    std::string head = file + ":\t";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // Ratio and speed depend on the data and the machine, so the fixed pieces around them are
    // searched for instead of comparing the whole line.
    EXPECT_NE(r.err.find("(200000 => " + std::to_string(size) + " bytes, "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" MB/s) -- replaced with " + file + ".gz\n"), std::string::npos) << r.err;
}

// The terminal cases, through a pseudo-terminal made by script(1).
TEST_F(tool_dir, TerminalsGetNoCompressedDataAQuestionAndAProgressLine) {
    if (!have_tool("script")) GTEST_SKIP() << "script(1) is needed for a terminal";
    // -e hands back the status of the command, and /dev/null takes the typescript. The terminal
    // carries both output streams of the tool, so its messages are looked for in out, not in err.
    auto on_terminal = [](const std::string &command, const bytes &typed = {}) {
        return run_program({"script", "-qec", command, "/dev/null"}, typed);
    };
    std::string file = make("t", sample);
    run_result refused = on_terminal(shell_word(tool_path) + " -c " + shell_word(file));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(text(refused.out).find("qelt: compressed data not written to a terminal."),
              std::string::npos)
        << text(refused.out);

    // An old output has to exist for the question to be asked, and its content is not gzip, so the
    // decoding below succeeds only if the answer "y" led to a replacement.
    make("t.gz", bytes{'o', 'l', 'd'});
    run_result asked =
        on_terminal(shell_word(tool_path) + " -k " + shell_word(file), bytes{'y', '\n'});
    EXPECT_EQ(asked.status, 0) << text(asked.out);
    EXPECT_NE(text(asked.out).find("already exists; do you wish to overwrite (y or n)?"),
              std::string::npos);
    EXPECT_EQ(run_program({"gzip", "-dc", file + ".gz"}).out, sample);

    // An input that takes more than a moment: a pipe that pauses.
    std::string slow = "(cat " + shell_word(file) + "; sleep 1; cat " + shell_word(file) + ") | " +
                       shell_word(tool_path) + " -v > /dev/null";
    // Compressed data goes to /dev/null, so it is not refused, while standard error is still the
    // terminal and gets the progress line. The sleep keeps the run going long enough for one.
    run_result progress = on_terminal(slow);
    EXPECT_EQ(progress.status, 0);
    std::string shown = text(progress.out);
    EXPECT_NE(shown.find("\r\033[Kqelt: stdin: "), std::string::npos) << shown;
    // Carriage return and ESC [K go back to the line start and erase it. Finding them between the
    // speed and the summary shows that no progress text is left in front of the summary.
    EXPECT_NE(shown.find("B/s\r\033[Kstdin:\t"), std::string::npos) << "cleared before the summary";
}

TEST(tool_binding, CallsResolveIntoTheSharedLibrary) {
    run_result ldd = run_program({"ldd", tool_path});
    // The canonical form has links and ".." resolved, to match the directory that ldd prints.
    std::string library = std::filesystem::canonical(QELT_SHARED_LIBRARY).parent_path().string();
    EXPECT_NE(text(ldd.out).find("libqelt104.so.1 => " + library + "/libqelt104.so.1"),
              std::string::npos)
        << text(ldd.out);
    // LD_DEBUG=bindings has the loader report on standard error which library each symbol was
    // bound to. A symbol may be bound only when first called, so compression and decompression are
    // run separately for their own functions.
    run_result bound = run_program({"env", "LD_DEBUG=bindings", tool_path, "-c"}, sample);
    for (const char *symbol : {"deflate", "deflateInit2_", "crc32"}) {
        std::string pattern = "libqelt104.so.1 [0]: normal symbol `" + std::string(symbol) + "'";
        EXPECT_NE(bound.err.find(pattern), std::string::npos) << symbol;
    }
    run_result bound_d =
        run_program({"env", "LD_DEBUG=bindings", tool_path, "-d"}, gzip_of(sample));
    for (const char *symbol : {"inflate", "inflateInit2_", "inflateEnd"}) {
        std::string pattern = "libqelt104.so.1 [0]: normal symbol `" + std::string(symbol) + "'";
        EXPECT_NE(bound_d.err.find(pattern), std::string::npos) << symbol;
    }
}

TEST(tool_info, HelpAndVersion) {
    run_result version = run_tool({"-V"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so a new version number has to be changed here too.
    EXPECT_EQ(text(version.out), "qelt 1.0.4\n");
    run_result help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(text(help.out).find("Usage: qelt [OPTION]... [FILE]..."), std::string::npos);
}

}  // namespace
