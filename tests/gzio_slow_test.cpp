// gzio_slow_test.cpp: gzip file access: files written here are read by the
// independent tools and theirs are read here; multi-member files, optional
// header fields, non-gzip input, descriptors and pipes; damaged, truncated
// and unwritable files; the handle checks and the texts of gzerror.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

using qelt_test::bytes;
using qelt_test::temp_dir;

// The first operand is taken by value, so the caller's bytes stay as they were and nested calls
// work on temporaries. Passing the same object twice is fine, because the insert reads from the
// original and writes to the copy.
bytes concat(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Text and binary together, so that every level has work to do: from the
// shared corpus, or made up when it is absent.
const bytes &mixed_sample() {
    // The static is built once, at the first call, so all tests that use it compress the same
    // bytes. Each half has its own fallback, so one corpus file may be missing while the other is
    // used.
    static const bytes data = [] {
        bytes text = qelt_test::corpus_sample("man.txt", 90000);
        bytes binary = qelt_test::corpus_sample("binary.tar", 60000);
        if (text.empty()) text = qelt_test::text_like(90000, 31);
        if (binary.empty()) binary = qelt_test::random_bytes(60000, 31);
        return concat(text, binary);
    }();
    return data;
}

// Writes a complete file through a handle that it opens and closes itself. Empty data skips the
// loop, and the close alone then produces the member. A failed ASSERT returns from this helper
// only, and the calling test goes on.
void write_gz(const std::string &path, const bytes &data, const char *mode = "wb",
              size_t chunk = 10007) {
    gzip_file *file = gzopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr) << path << " " << mode;
    for (size_t done = 0; done < data.size(); done += chunk) {
        // The last piece is shorter: 150000 bytes in chunks of 10007 make fourteen full writes and
        // a fifteenth of 9902. A short count from gzwrite is a failure here, since a regular file
        // should take each piece whole.
        uint32_t n = static_cast<uint32_t>(std::min(chunk, data.size() - done));
        ASSERT_EQ(gzwrite(file, data.data() + done, n), static_cast<int>(n));
    }
    ASSERT_EQ(gzclose(file), RESULT_OK);
}

// The data holds what was delivered before the end or the fault, so a failed read can still be
// compared with the start of the original. The defaults look like a good empty file, and this is
// what read_gz returns when the open fails, after it has recorded the failure.
struct read_outcome {
    bytes data;
    int last = 0;                  // the gzread result that ended the reading: 0 or -1
    int error_code = RESULT_OK;    // from gzerror at that point
    std::string error;             // the text of gzerror at that point
    int close_result = RESULT_OK;  // gzclose
};

// Takes over the handle: it is closed on return and the caller must not use it again. The chunk
// must be above zero, because a read of zero bytes returns 0 and would pass for the end of the
// file.
read_outcome read_handle(gzip_file *file, size_t chunk) {
    read_outcome outcome;
    bytes buffer(chunk);
    for (;;) {
        int n = gzread(file, buffer.data(), static_cast<uint32_t>(chunk));
        if (n <= 0) {
            outcome.last = n;
            break;
        }
        outcome.data.insert(outcome.data.end(), buffer.begin(), buffer.begin() + n);
    }
    // The text and code must be fetched before gzclose, which ends the life of the handle. The
    // assignment to a std::string keeps a copy that outlives it.
    outcome.error = gzerror(file, &outcome.error_code);
    outcome.close_result = gzclose(file);
    return outcome;
}

read_outcome read_gz(const std::string &path, size_t chunk = 65536) {
    gzip_file *file = gzopen(path.c_str(), "rb");
    // EXPECT rather than ASSERT, because the fatal form needs a function that returns void. The
    // null check below then does the early return.
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return {};
    return read_handle(file, chunk);
}

// Every call writes to the same name in the test's directory, so a call replaces the input of the
// one before it.
read_outcome read_bytes_as_gz(const temp_dir &dir, const bytes &contents, size_t chunk = 65536) {
    std::string path = dir.file("input.gz");
    qelt_test::write_file(path, contents);
    return read_gz(path, chunk);
}

// Command lines of the independent tools that write a gzip file of `path` to
// standard output; GNU gzip stores the file name (FNAME).
std::vector<std::vector<std::string>> peer_compressors(const std::string &path) {
    // For 7zz, -so sends the archive to standard output, while -bso0 and -bsp0 turn off messages
    // and progress, which would otherwise mix with the archive's bytes.
    return qelt_test::required_peers({
        {"gzip", "-c", path},
        {"busybox", "gzip", "-c", path},
        {"libdeflate-gzip", "-c", path},
        {"igzip", "-c", path},
        {"7zz", "a", "-tgzip", "-so", "-bso0", "-bsp0", "unused.gz", path},
    });
}

// With -n the header carries no name and no time, so it is exactly ten bytes long with a flag byte
// of 0. The tests that damage a byte by position count on this: offset 3 is the flags and offset
// 10 the first byte of DEFLATE data.
bytes peer_gzip(const bytes &data) {
    auto peer = qelt_test::run_program({"gzip", "-c", "-n"}, data);
    EXPECT_EQ(peer.status, 0);
    return peer.out;
}

// The raw DEFLATE data of `data` as GNU gzip makes it.
bytes raw_deflate(const bytes &data) { return qelt_test::gzip_body(peer_gzip(data)); }

// gzip -t opens the path itself, while the decoders get the same bytes on standard input. The
// outputs are compared inside EXPECT_TRUE so that a mismatch doesn't print the whole contents.
void expect_peers_decode(const std::string &path, const bytes &data) {
    bytes file = qelt_test::read_file(path);
    qelt_test::require_peer("gzip");
    auto check = qelt_test::run_program({"gzip", "-t", path});
    EXPECT_EQ(check.status, 0) << path << ": " << check.err;
    for (const auto &decoder : qelt_test::peer_decoders()) {
        auto peer = qelt_test::run_program(decoder, file);
        EXPECT_EQ(peer.status, 0) << decoder[0] << " on " << path << ": " << peer.err;
        EXPECT_TRUE(peer.out == data) << decoder[0] << " on " << path;
    }
}

// GoogleTest builds a new fixture object for each test, so each test has a temp_dir of its own and
// fixed file names don't clash between tests.
class Gzio : public ::testing::Test {
  protected:
    void SetUp() override {
        qelt_test::require_peer("gzip");  // GNU gzip is the oracle here
    }
    temp_dir dir;
};

TEST_F(Gzio, FilesWrittenAtEveryLevelPassEveryPeer) {
    const bytes &data = mixed_sample();
    // Filled in the order of the modes, with plain "wb" first, so the size for level n is at index
    // n + 1: level 1 is sizes[2] and level 9 is sizes[10].
    std::vector<size_t> sizes;
    for (const char *mode :
         {"wb", "wb0", "wb1", "wb2", "wb3", "wb4", "wb5", "wb6", "wb7", "wb8", "wb9"}) {
        std::string path = dir.file(std::string(mode) + ".gz");
        write_gz(path, data, mode);
        expect_peers_decode(path, data);
        sizes.push_back(qelt_test::read_file(path).size());
    }
    EXPECT_GT(sizes[1], data.size());  // level 0 stores
    EXPECT_LT(sizes[10], sizes[2]);    // level 9 beats level 1
    EXPECT_EQ(sizes[0], sizes[7]);     // no digit means level 6
}

TEST_F(Gzio, EmptyFileClosedAtOnceIsTheTwentyByteMember) {
    std::string path = dir.file("empty.gz");
    gzip_file *file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzclose(file), RESULT_OK);
    // Ten header bytes with a zero time and system code 3, then 03 00, then CRC32 and ISIZE, both
    // zero for no data. The 03 00 is a final block with fixed codes that holds nothing but its end
    // mark: three header bits and seven zero bits, padded to two bytes.
    const bytes expected = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(qelt_test::read_file(path), expected);
    expect_peers_decode(path, {});

    read_outcome back = read_gz(path);
    EXPECT_TRUE(back.data.empty());
    EXPECT_EQ(back.last, 0);
    EXPECT_EQ(back.close_result, RESULT_OK);
}

TEST_F(Gzio, FilesThePeersWroteReadBackInPiecesOfAnySize) {
    bytes data = concat(qelt_test::text_like(80000, 7), qelt_test::random_bytes(30000, 7));
    std::string source = dir.file("source.bin");
    qelt_test::write_file(source, data);
    for (const auto &command : peer_compressors(source)) {
        auto peer = qelt_test::run_program(command);
        ASSERT_EQ(peer.status, 0) << command[0] << ": " << peer.err;
        // Bit 3 of the flag byte says that a file name follows. Without this check the test could
        // pass while no input made the reader skip a name.
        if (command[0] == "gzip") {
            ASSERT_TRUE(peer.out[3] & 0x08) << "gzip stores the name";
        }
        std::string path = dir.file("peer.gz");
        qelt_test::write_file(path, peer.out);
        // The sizes run from one byte per call to one more than the whole data, where a single
        // call could return everything.
        for (size_t chunk : {size_t{1}, size_t{1000}, size_t{4096}, data.size() + 1}) {
            read_outcome back = read_gz(path, chunk);
            EXPECT_TRUE(back.data == data) << command[0] << " in pieces of " << chunk;
            EXPECT_EQ(back.last, 0);
            EXPECT_EQ(back.close_result, RESULT_OK);
        }
    }
}

TEST_F(Gzio, HeaderWithEveryOptionalFieldIsSkipped) {
    bytes data = qelt_test::text_like(50000, 3);
    // FTEXT, FHCRC, FEXTRA, FNAME and FCOMMENT; the extra field is long
    // enough for the header to run past the first 4096-byte read.
    bytes file = {0x1f, 0x8b, 8, 0x1f, 1, 2, 3, 4, 0, 3};
    const size_t extra_length = 5000;
    // The length is stored low byte first: 5000 is 0x1388, so 0x88 is followed by 0x13.
    file.push_back(extra_length & 0xff);
    file.push_back(extra_length >> 8);
    bytes extra = qelt_test::random_bytes(extra_length, 9);
    // The subfield has two identifier bytes and a two-byte length that doesn't count these four
    // bytes: 5000 - 4 = 4996, or 0x1384, stored as 0x84 and 0x13.
    extra[0] = 'Q', extra[1] = 'T', extra[2] = (extra_length - 4) & 0xff,
    extra[3] = (extra_length - 4) >> 8;  // one well-formed subfield
    file.insert(file.end(), extra.begin(), extra.end());
    // The + 1 copies the terminating zero as well, which is what ends each of these fields in the
    // header.
    for (const char *text : {"name.txt", "a comment"})
        file.insert(file.end(), text, text + std::strlen(text) + 1);
    // The header checksum covers all the bytes before it, so it must be computed when the other
    // fields are in place and before its own two bytes are added. Only the low 16 bits of the
    // CRC32 are stored.
    uint32_t header_crc = crc32(0, file.data(), static_cast<uint32_t>(file.size()));
    file.push_back(header_crc & 0xff);
    file.push_back((header_crc >> 8) & 0xff);
    bytes member = qelt_test::gzip_member(raw_deflate(data), data);
    // The ten-byte header of the helper's member is dropped and the hand-built one takes its
    // place. The DEFLATE data and the trailer stay, and they don't depend on the header.
    file.insert(file.end(), member.begin() + 10, member.end());

    std::string path = dir.file("fields.gz");
    qelt_test::write_file(path, file);
    // GNU gzip judges the header first, so that a failure further down points at the reader and
    // not at the bytes built above.
    auto check = qelt_test::run_program({"gzip", "-t", path});
    ASSERT_EQ(check.status, 0) << "the hand-built header is sound: " << check.err;
    for (size_t chunk : {size_t{777}, size_t{1} << 20}) {
        read_outcome back = read_gz(path, chunk);
        EXPECT_TRUE(back.data == data);
        EXPECT_EQ(back.last, 0);
        EXPECT_EQ(back.close_result, RESULT_OK);
    }
}

TEST_F(Gzio, MembersOneAfterAnotherReadAsOneStream) {
    bytes a = qelt_test::text_like(30000, 1), b = qelt_test::random_bytes(5000, 2),
          c = qelt_test::text_like(9000, 3);

    // cat of files from two tools and this library, one of them empty.
    std::string ours = dir.file("ours.gz");
    write_gz(ours, c);
    std::string empty = dir.file("empty.gz");
    write_gz(empty, {});
    // The order is a, the empty member, b, c. The empty member adds no bytes, but the reader must
    // go on past it and not take its end for the end of the file.
    bytes joined = concat(concat(peer_gzip(a), qelt_test::read_file(empty)), peer_gzip(b));
    joined = concat(joined, qelt_test::read_file(ours));
    bytes expected = concat(concat(a, b), c);
    for (size_t chunk : {size_t{333}, size_t{1} << 20})
        EXPECT_TRUE(read_bytes_as_gz(dir, joined, chunk).data == expected) << chunk;

    // Appending with mode "ab" adds a member.
    std::string appended = dir.file("appended.gz");
    write_gz(appended, a);
    write_gz(appended, b, "ab");
    write_gz(appended, c, "ab9");
    read_outcome back = read_gz(appended);
    EXPECT_TRUE(back.data == expected);
    EXPECT_EQ(back.last, 0);
    EXPECT_EQ(back.close_result, RESULT_OK);
    expect_peers_decode(appended, expected);
}

TEST_F(Gzio, BytesAfterTheLastMemberFollowItsDataUnchanged) {
    bytes data = qelt_test::text_like(20000, 5);
    bytes member = peer_gzip(data);
    // A tail is plain data as long as it doesn't begin with 0x1F 0x8B. After a lone 0x1F the
    // reader has to look at the next byte, or find the end of the input, and still deliver the
    // 0x1F. Zero bytes count as data too and are not dropped as padding.
    const bytes tails[] = {
        {'p', 'l', 'a', 'i', 'n', ' ', 't', 'a', 'i', 'l', '\n'},
        {0x1f, 'x', 'y'},  // a first byte 0x1F that starts no member
        {0x1f},
        {0, 0, 0, 0},
        qelt_test::random_bytes(10000, 4),
    };
    for (const bytes &tail : tails) {
        bytes expected = concat(data, tail);
        // In one call, the tail directly after the member's data.
        std::string path = dir.file("tail.gz");
        qelt_test::write_file(path, concat(member, tail));
        gzip_file *file = gzopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // The room is larger than the contents, so the count shows that one call crosses from the
        // member into the tail and stops at the true end. The read after it must then return 0.
        bytes buffer(expected.size() + 100);
        ASSERT_EQ(gzread(file, buffer.data(), static_cast<uint32_t>(buffer.size())),
                  static_cast<int>(expected.size()))
            << "tail of " << tail.size();
        buffer.resize(expected.size());
        EXPECT_TRUE(buffer == expected);
        EXPECT_EQ(gzread(file, buffer.data(), 1), 0);
        EXPECT_EQ(gzclose(file), RESULT_OK);

        // Pieces of 999 don't line up with the member: twenty of them cover 19980 bytes, so the
        // next read takes the last 20 bytes of the data and starts on the tail.
        EXPECT_TRUE(read_bytes_as_gz(dir, concat(member, tail), 999).data == expected);
    }
}

TEST_F(Gzio, InputThatIsNotGzipPassesThroughUnchanged) {
    bytes random = qelt_test::random_bytes(100000, 11);
    // The first byte is fixed so that the random data can't happen to look like a gzip header. The
    // other inputs come closer: a right first byte with a wrong second one, a file that ends after
    // the first byte, and 0x8A, which is one less than the real second byte.
    random[0] = 'R';
    bytes false_start = qelt_test::random_bytes(9000, 12);
    false_start[0] = 0x1f, false_start[1] = 0x00;
    const bytes inputs[] = {random, false_start, {0x1f}, {0x1f, 0x8a}, qelt_test::text_like(10000),
                            {}};
    for (const bytes &input : inputs) {
        for (size_t chunk : {size_t{777}, size_t{4096}, size_t{200000}}) {
            read_outcome back = read_bytes_as_gz(dir, input, chunk);
            EXPECT_TRUE(back.data == input) << input.size() << " bytes in pieces of " << chunk;
            EXPECT_EQ(back.last, 0);
            EXPECT_EQ(back.close_result, RESULT_OK);
        }
    }
}

TEST_F(Gzio, DescriptorsAndPipesBothWays) {
    const bytes &data = mixed_sample();

    // Reading a pipe that another thread fills with a peer's file.
    int to_us[2];
    ASSERT_EQ(pipe(to_us), 0);
    bytes file = peer_gzip(data);
    // A pipe holds a limited amount, so filling it from this thread before reading could block for
    // ever. The loop adds what write really took, since a write to a pipe may be short.
    std::thread feeder([&] {
        for (size_t done = 0; done < file.size();) {
            ssize_t n =
                write(to_us[1], file.data() + done, std::min<size_t>(3000, file.size() - done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // The reader sees the end of the input only when the write end is closed. Without this its
        // last read would wait for more.
        close(to_us[1]);
    });
    gzip_file *reader = gzdopen(to_us[0], "rb");
    ASSERT_NE(reader, nullptr);
    read_outcome back = read_handle(reader, 5000);
    feeder.join();
    EXPECT_TRUE(back.data == data);
    EXPECT_EQ(back.close_result, RESULT_OK);

    // Writing into a pipe that another thread drains.
    int from_us[2];
    ASSERT_EQ(pipe(from_us), 0);
    bytes written;
    std::thread drainer([&] {
        uint8_t buffer[8192];
        ssize_t n;
        while ((n = read(from_us[0], buffer, sizeof buffer)) > 0)
            written.insert(written.end(), buffer, buffer + n);
        close(from_us[0]);
    });
    gzip_file *writer = gzdopen(from_us[1], "wb");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(gzwrite(writer, data.data(), static_cast<uint32_t>(data.size())),
              static_cast<int>(data.size()));
    // The close writes the rest of the member and closes the descriptor, which ends the drainer's
    // loop. It must therefore come before the join, or both threads would wait. Only after the
    // join may this thread read the collected bytes.
    EXPECT_EQ(gzclose(writer), RESULT_OK);
    drainer.join();
    std::string path = dir.file("from_pipe.gz");
    qelt_test::write_file(path, written);
    expect_peers_decode(path, data);
}

TEST_F(Gzio, TruncatedMemberIsAnErrorNotAnEnd) {
    bytes data = qelt_test::text_like(40000, 8);
    std::string whole_path = dir.file("whole.gz");
    write_gz(whole_path, data);
    bytes whole = qelt_test::read_file(whole_path);
    // Two bytes are the shortest cut that still counts as gzip; a single 0x1F passes through as
    // data. Cuts 3 and 9 fall inside the header, 10 leaves the header alone and 11 adds one byte
    // of data. Cutting 8 from the end removes the whole trailer, 5 leaves three of the CRC32
    // bytes, and 1 loses the last byte of ISIZE.
    const size_t cuts[] = {
        2, 3, 9, 10, 11, whole.size() / 2, whole.size() - 8, whole.size() - 5, whole.size() - 1};
    for (size_t cut : cuts) {
        std::string path = dir.file("cut.gz");
        qelt_test::write_file(path, bytes(whole.begin(), whole.begin() + cut));
        read_outcome back = read_gz(path, 4000);
        EXPECT_EQ(back.last, -1) << "cut at " << cut;
        EXPECT_LE(back.data.size(), data.size());
        // What was delivered before the fault must be a true beginning of the data, though how
        // much arrives is left open.
        EXPECT_TRUE(std::equal(back.data.begin(), back.data.end(), data.begin()));
        EXPECT_EQ(back.error_code, RESULT_DATA_ERROR) << "cut at " << cut;
        EXPECT_EQ(back.error, path + ": data error") << "cut at " << cut;
        EXPECT_EQ(back.close_result, RESULT_DATA_ERROR) << "cut at " << cut;
    }
}

TEST_F(Gzio, CorruptedTrailerFailsAfterTheMembersData) {
    bytes data = qelt_test::text_like(30000, 6);
    bytes good = peer_gzip(data);
    for (size_t from_end : {8u, 5u, 4u, 1u}) {  // CRC32 low and high byte, ISIZE low and high
        bytes file = good;
        file[file.size() - from_end] ^= 0x10;
        std::string path = dir.file("trailer.gz");
        qelt_test::write_file(path, file);
        // With room for more, and with room for exactly the member's data.
        for (size_t room : {data.size() + 1000, data.size()}) {
            gzip_file *handle = gzopen(path.c_str(), "rb");
            ASSERT_NE(handle, nullptr);
            bytes buffer(room);
            // The data comes first and the fault second: this call returns the full count although
            // the trailer is wrong, and the next one returns -1. That holds even when the buffer
            // has room left and the reader could already have met the trailer.
            EXPECT_EQ(gzread(handle, buffer.data(), static_cast<uint32_t>(room)),
                      static_cast<int>(data.size()));
            EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
            EXPECT_EQ(gzread(handle, buffer.data(), static_cast<uint32_t>(room)), -1);
            // The error stays with the handle, so a read of another size fails too, and the close
            // reports the same code.
            EXPECT_EQ(gzread(handle, buffer.data(), 1), -1);
            int code = 0;
            EXPECT_EQ(std::string(gzerror(handle, &code)), path + ": data error");
            EXPECT_EQ(code, RESULT_DATA_ERROR);
            EXPECT_EQ(gzclose(handle), RESULT_DATA_ERROR);
        }
    }
}

TEST_F(Gzio, UnusableHeaderOrDataFailsEveryRead) {
    bytes data = qelt_test::text_like(3000, 2);
    bytes good = peer_gzip(data);
    // Each entry replaces one byte of a good member. The value 0x07 at offset 10 sets the
    // last-block bit and block type 3, which is reserved, so this fault lies in the DEFLATE data
    // and not in the header.
    const struct {
        const char *what;
        size_t position;
        uint8_t value;
        bool engine_text;  // the decompressor names the fault
    } damages[] = {
        {"method 7", 2, 7, false},
        {"flag bit 5", 3, 0x20, false},
        {"flag bit 6", 3, 0x40, false},
        {"flag bit 7", 3, 0x80, false},
        {"reserved block type", 10, 0x07, true},
    };
    for (const auto &damage : damages) {
        bytes file = good;
        file[damage.position] = damage.value;
        std::string path = dir.file("damaged.gz");
        qelt_test::write_file(path, file);
        gzip_file *handle = gzopen(path.c_str(), "rb");
        // The header is examined by the first read and not by the open, so even a hopeless file
        // gives a handle that has to be closed.
        ASSERT_NE(handle, nullptr) << "the open succeeds: " << damage.what;
        uint8_t buffer[100];
        EXPECT_EQ(gzread(handle, buffer, sizeof buffer), -1) << damage.what;
        EXPECT_EQ(gzread(handle, buffer, sizeof buffer), -1) << damage.what;
        int code = 0;
        std::string text = gzerror(handle, &code);
        EXPECT_EQ(code, RESULT_DATA_ERROR) << damage.what;
        if (damage.engine_text) {
            // A search that may match only at position 0 is a test for the prefix. The wording
            // after it is left free, and the size check just requires that there is some.
            EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
            EXPECT_GT(text.size(), path.size() + 2) << text;
        } else {
            EXPECT_EQ(text, path + ": data error") << damage.what;
        }
        EXPECT_EQ(gzclose(handle), RESULT_DATA_ERROR) << damage.what;
    }
}

// gzread returns -1 here as it does for damaged data; only the code and text from gzerror, and the
// result of the close, tell the two apart.
TEST_F(Gzio, UnreadableFileIsAFileError) {
    // A directory opens for reading but every read of it fails.
    gzip_file *handle = gzopen(dir.path.c_str(), "rb");
    ASSERT_NE(handle, nullptr);
    uint8_t buffer[16];
    EXPECT_EQ(gzread(handle, buffer, sizeof buffer), -1);
    int code = 0;
    EXPECT_EQ(std::string(gzerror(handle, &code)), dir.path + ": file error");
    EXPECT_EQ(code, RESULT_FILE_ERROR);
    EXPECT_EQ(gzclose(handle), RESULT_FILE_ERROR);
}

TEST_F(Gzio, FullDeviceIsAFileError) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Enough incompressible data that the layer's own writes fail.
    bytes data = qelt_test::random_bytes(1 << 20, 13);
    gzip_file *handle = gzopen("/dev/full", "wb");
    ASSERT_NE(handle, nullptr);
    // The count may be anything from 0 up to less than the full length, depending on how much was
    // taken before a write to the device failed. Once the handle has failed, further writes take 0
    // bytes, and the flush and the close return the file error.
    int taken = gzwrite(handle, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_GE(taken, 0);
    EXPECT_LT(taken, static_cast<int>(data.size()));
    int code = 0;
    EXPECT_EQ(std::string(gzerror(handle, &code)), "/dev/full: file error");
    EXPECT_EQ(code, RESULT_FILE_ERROR);
    EXPECT_EQ(gzwrite(handle, data.data(), 100), 0);
    EXPECT_EQ(gzflush(handle, FLUSH_SYNC), RESULT_FILE_ERROR);
    EXPECT_EQ(gzclose(handle), RESULT_FILE_ERROR);

    // A few bytes sit in the standard I/O buffer until the flush or the close.
    for (bool flush_first : {true, false}) {
        handle = gzopen("/dev/full", "wb");
        ASSERT_NE(handle, nullptr);
        // The three bytes count as taken because nothing has reached the device yet. The failure
        // shows at the first call that pushes them out, and the close has to report it whether or
        // not a flush already did.
        EXPECT_EQ(gzwrite(handle, "abc", 3), 3);
        if (flush_first) {
            EXPECT_EQ(gzflush(handle, FLUSH_SYNC), RESULT_FILE_ERROR);
            EXPECT_EQ(std::string(gzerror(handle, &code)), "/dev/full: file error");
        }
        EXPECT_EQ(gzclose(handle), RESULT_FILE_ERROR);
    }
}

TEST_F(Gzio, HandlesUsedInTheWrongDirectionOrNull) {
    std::string path = dir.file("direction.gz");
    gzip_file *writer = gzopen(path.c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    uint8_t buffer[10] = {1, 2, 3};
    // A call in the wrong direction is refused but leaves the handle usable: the write after it
    // succeeds, and the close is RESULT_OK.
    EXPECT_EQ(gzread(writer, buffer, sizeof buffer), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzwrite(writer, buffer, 3), 3);
    EXPECT_EQ(gzclose(writer), RESULT_OK);

    gzip_file *reader = gzopen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(gzwrite(reader, buffer, 3), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzflush(reader, FLUSH_SYNC), RESULT_STREAM_ERROR);
    // A null buffer is refused when bytes are asked for, and the refusal uses up no input: the
    // next read still gets all three bytes.
    EXPECT_EQ(gzread(reader, nullptr, 10), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzread(reader, buffer, sizeof buffer), 3);
    EXPECT_EQ(gzclose(reader), RESULT_OK);

    EXPECT_EQ(gzread(nullptr, buffer, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzwrite(nullptr, buffer, 1), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzflush(nullptr, FLUSH_SYNC), RESULT_STREAM_ERROR);
    EXPECT_EQ(gzclose(nullptr), RESULT_STREAM_ERROR);
    int code = 0;
    // With no handle there is no file to name, so the text comes without the usual prefix.
    EXPECT_STREQ(gzerror(nullptr, &code), "stream error");
    EXPECT_EQ(code, RESULT_STREAM_ERROR);
}

TEST_F(Gzio, RefusedOpensReturnNull) {
    std::string path = dir.file("refused.gz");
    EXPECT_EQ(gzopen(nullptr, "wb"), nullptr);
    EXPECT_EQ(gzopen(path.c_str(), nullptr), nullptr);
    // None of these modes says whether to read, write or append. They must be turned down before
    // the file is opened, or the check below would find an empty file.
    for (const char *mode : {"", "b", "9", "+b"}) EXPECT_EQ(gzopen(path.c_str(), mode), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a refused mode creates nothing";
    EXPECT_EQ(gzdopen(-1, "rb"), nullptr);
    EXPECT_EQ(gzdopen(0, "b"), nullptr);
    EXPECT_EQ(gzopen(dir.file("missing.gz").c_str(), "rb"), nullptr);
    // errno has to come through from the failed open, so gzopen must not disturb it while it
    // cleans up, and no other call may stand between the open and this check.
    EXPECT_EQ(errno, ENOENT) << "errno tells why the open failed";
}

TEST_F(Gzio, ModeStringsOfAnyLengthAreScannedSafely) {
    const bytes &data = mixed_sample();
    std::string reference = dir.file("level1.gz");
    write_gz(reference, data, "wb1");
    // Far beyond the standard I/O mode buffer, with the level at the very end.
    std::string long_mode = "w" + std::string(300, 'b') + "1";
    std::string path = dir.file("long.gz");
    write_gz(path, data, long_mode.c_str());
    // The mode is 302 characters long and the digit is its last one. Equal files show that the
    // digit was read and not cut off. Both files were written in the same chunk size, and a name
    // or a time in the header would break the comparison.
    EXPECT_TRUE(qelt_test::read_file(path) == qelt_test::read_file(reference));

    std::string long_read_mode = "r" + std::string(200, 'b');
    gzip_file *handle = gzopen(path.c_str(), long_read_mode.c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(read_handle(handle, 65536).data == data);
}

TEST_F(Gzio, ErrorTextsNameTheFileOrTheDescriptor) {
    std::string path = dir.file("texts.gz");
    bytes file = peer_gzip(qelt_test::text_like(100));
    // Changing the method byte from 8 to 7 makes the first read fail, which gives gzerror
    // something to report.
    file[2] = 7;
    qelt_test::write_file(path, file);

    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    gzip_file *handle = gzdopen(fd, "rb");
    ASSERT_NE(handle, nullptr);
    uint8_t buffer[10];
    EXPECT_EQ(gzread(handle, buffer, sizeof buffer), -1);
    int code = 0;
    // A handle made from a descriptor has no path, so the number stands in for it: descriptor 5
    // would give "<fd:5>: data error".
    EXPECT_EQ(std::string(gzerror(handle, &code)), "<fd:" + std::to_string(fd) + ">: data error");
    EXPECT_EQ(code, RESULT_DATA_ERROR);
    EXPECT_NE(gzerror(handle, nullptr), nullptr) << "the place may be null";
    EXPECT_EQ(gzclose(handle), RESULT_DATA_ERROR);

    gzip_file *writer = gzopen(path.c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    // The odd starting value proves that gzerror stores RESULT_OK when there is no error, rather
    // than leaving the variable alone.
    code = 99;
    EXPECT_STREQ(gzerror(writer, &code), "");
    EXPECT_EQ(code, RESULT_OK);
    EXPECT_EQ(gzclose(writer), RESULT_OK);
}

TEST_F(Gzio, FlushesInsideOneMember) {
    bytes a = qelt_test::text_like(20000, 21), b = qelt_test::text_like(30000, 22);
    std::string path = dir.file("flushes.gz");
    gzip_file *handle = gzopen(path.c_str(), "wb");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(gzwrite(handle, a.data(), 0), 0);
    EXPECT_EQ(gzwrite(handle, a.data(), static_cast<uint32_t>(a.size())),
              static_cast<int>(a.size()));
    EXPECT_EQ(gzflush(handle, FLUSH_SYNC), RESULT_OK);
    // Everything given so far is in the file and decodable.
    auto partial = qelt_test::run_program({"gzip", "-dc"}, qelt_test::read_file(path));
    // Only the output is compared and not the exit status, because the member has no end yet and
    // gzip complains about that.
    EXPECT_TRUE(partial.out == a);
    // This result isn't a lasting error: the write that follows is taken in full and later flushes
    // succeed.
    EXPECT_EQ(gzflush(handle, FLUSH_SYNC), RESULT_BUFFER_ERROR) << "nothing new to flush";
    EXPECT_EQ(gzwrite(handle, b.data(), static_cast<uint32_t>(b.size())),
              static_cast<int>(b.size()));
    EXPECT_EQ(gzflush(handle, FLUSH_FULL), RESULT_OK);
    // The finish completes the member, so the close after it must not add a second ending. The
    // peers' check of the whole file would show one.
    EXPECT_EQ(gzflush(handle, FLUSH_FINISH), RESULT_OK);
    // After the finish nothing more is taken, and the member stays whole.
    EXPECT_LE(gzwrite(handle, b.data(), 100), 0);
    EXPECT_EQ(gzclose(handle), RESULT_OK);
    expect_peers_decode(path, concat(a, b));

    gzip_file *reader = gzopen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    // A null buffer is allowed when no bytes are asked for. The call must not move the position,
    // since the read below expects the data from its first byte.
    EXPECT_EQ(gzread(reader, nullptr, 0), 0);
    EXPECT_TRUE(read_handle(reader, 4096).data == concat(a, b));
}

TEST_F(Gzio, LengthBeyondTheSignedCountIsTakenInPart) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    // Zero pages cost no memory; the compressor's fastest level keeps this short.
    const size_t length = (size_t{1} << 31) + (size_t{1} << 20);
    void *zeros =
        mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    gzip_file *handle = gzopen("/dev/null", "wb1");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(gzwrite(handle, zeros, static_cast<uint32_t>(length)), INT_MAX);
    EXPECT_EQ(gzclose(handle), RESULT_OK);
    munmap(zeros, length);
}

}  // namespace
