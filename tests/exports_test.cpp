// exports_test.cpp: the shared module exports exactly its 27 functions, and a
// program linked against it binds every one of them into the module itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "export_table.h"
#include "qelt.h"

namespace {

std::set<std::string> table_names() {
    std::set<std::string> names;
    for (const auto &entry : qelt_export_table) names.insert(entry.name);
    return names;
}

// The lines a shell command prints.
std::vector<std::string> command_lines(const std::string &cmd) {
    std::vector<std::string> lines;
    FILE *pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
    pclose(pipe);
    return lines;
}

// The defined function and data symbols of the module's dynamic symbol table.
std::set<std::string> dynamic_symbols(const std::string &path) {
    std::set<std::string> names;
    for (const auto &line : command_lines("nm -D --defined-only '" + path + "'")) {
        char address[64], type[8], name[400];
        if (std::sscanf(line.c_str(), "%63s %7s %399s", address, type, name) != 3) continue;
        if (std::string(type) == "A") continue;  // the version node, not a symbol
        std::string symbol = name;
        names.insert(symbol.substr(0, symbol.find('@')));  // drop the version suffix
    }
    return names;
}

TEST(ExportTable, HoldsTwentySevenNamesWithDistinctOrdinals) {
    std::set<unsigned> ordinals;
    for (const auto &entry : qelt_export_table) ordinals.insert(entry.ordinal);
    EXPECT_EQ(qelt_export_count, 27);
    EXPECT_EQ(table_names().size(), 27u);
    EXPECT_EQ(ordinals.size(), 27u);
    EXPECT_EQ(*ordinals.begin(), 1000u);
    EXPECT_EQ(*ordinals.rbegin(), 1026u);
}

TEST(SharedModule, ExportsTheTableAndNothingElse) {
    EXPECT_EQ(dynamic_symbols(QELT_SHARED_LIBRARY), table_names());
}

TEST(SharedModule, CarriesItsSoname) {
    std::string cmd = std::string("readelf -d '") + QELT_SHARED_LIBRARY +
                      "' | grep -q 'SONAME.*\\[libqelt104\\.so\\.1\\]'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The shared libraries the module needs, from its dynamic section.
std::set<std::string> needed_libraries(const std::string &path) {
    std::set<std::string> names;
    for (const auto &text : command_lines("readelf -d '" + path + "'")) {
        auto open = text.find("(NEEDED)");
        if (open == std::string::npos) continue;
        auto from = text.find('[', open), to = text.find(']', open);
        if (from != std::string::npos && to != std::string::npos)
            names.insert(text.substr(from + 1, to - from - 1));
    }
    return names;
}

// A C library must not drag the C++ runtime into its clients: the module
// needs the C library alone.  Sanitized builds link runtimes that bring their
// own dependencies, so the check means something only without them.
TEST(SharedModule, NeedsOnlyTheCLibrary) {
    const auto needed = needed_libraries(QELT_SHARED_LIBRARY);
    for (const auto &name : needed)
        if (name.find("san.so") != std::string::npos) GTEST_SKIP() << "sanitized build: " << name;
    for (const auto &name : needed) EXPECT_EQ(name.rfind("libc.so", 0), 0u) << name;
}

// Every function this program calls through the public header, with the
// address the dynamic linker bound it to.
struct bound_function {
    const char *name;
    void *address;
};

#define BOUND(f) \
    bound_function { #f, reinterpret_cast < void *>(&f) }

TEST(SharedModule, CallsFromThisProgramResolveIntoTheModule) {
    const bound_function bound[] = {
        BOUND(qeltVersion),   BOUND(deflate),
        BOUND(deflateEnd),    BOUND(inflate),
        BOUND(inflateEnd),    BOUND(deflateSetDictionary),
        BOUND(deflateCopy),   BOUND(deflateReset),
        BOUND(deflateParams), BOUND(inflateSetDictionary),
        BOUND(inflateSync),   BOUND(inflateReset),
        BOUND(compress),      BOUND(uncompress),
        BOUND(gzopen),        BOUND(gzdopen),
        BOUND(gzread),        BOUND(gzwrite),
        BOUND(gzflush),       BOUND(gzclose),
        BOUND(gzerror),       BOUND(adler32),
        BOUND(crc32),         BOUND(deflateInit_),
        BOUND(inflateInit_),  BOUND(deflateInit2_),
        BOUND(inflateInit2_),
    };
    char expected[PATH_MAX];
    ASSERT_NE(realpath(QELT_SHARED_LIBRARY, expected), nullptr);
    for (const auto &f : bound) {
        Dl_info info{};
        ASSERT_NE(dladdr(f.address, &info), 0) << f.name;
        char actual[PATH_MAX];
        ASSERT_NE(realpath(info.dli_fname, actual), nullptr) << f.name;
        EXPECT_STREQ(actual, expected) << f.name << " resolved elsewhere";
    }
    EXPECT_STREQ(qeltVersion(), "1.0.4");
}

}  // namespace
