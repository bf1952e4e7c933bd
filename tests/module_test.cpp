// module_test.cpp: loading the module and resolving its exports by name and
// by ordinal, as a client of the module binds to it.
#include <gtest/gtest.h>

#include <cstring>

#include "export_table.h"
#include "frame/ordinal_loader.h"

namespace {

using namespace qelt::loader;

// Every test built on this fixture loads the module anew and must be able to release it, so no
// handle passes from one test to the next.
class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(load_module(QELT_SHARED_LIBRARY, &loaded), LOADER_OK); }
    void TearDown() override { EXPECT_EQ(free_module(loaded), LOADER_OK); }
    // Starts null because TearDown runs even when SetUp fails; free_module then reports an invalid
    // handle instead of being given a stray pointer.
    module *loaded = nullptr;
};

TEST_F(LoadedModule, ResolvesEveryExportByNameAndByOrdinalToTheSameAddress) {
    for (const auto &entry : qelt_export_table) {
        void *by_name = nullptr, *by_ordinal = nullptr;
        // A lookup goes by name when the ordinal is 0 and by ordinal when the name is null.
        ASSERT_EQ(query_proc_address(loaded, 0, entry.name, &by_name), LOADER_OK) << entry.name;
        ASSERT_EQ(query_proc_address(loaded, entry.ordinal, nullptr, &by_ordinal), LOADER_OK)
            << entry.ordinal;
        EXPECT_NE(by_name, nullptr) << entry.name;
        EXPECT_EQ(by_name, by_ordinal) << entry.name;
        EXPECT_EQ(ordinal_of(entry.name), entry.ordinal);
    }
}

TEST_F(LoadedModule, CallsTheVersionQueryThroughItsOrdinal) {
    void *address = nullptr;
    ASSERT_EQ(query_proc_address(loaded, 1000, nullptr, &address), LOADER_OK);
    // Nothing checks this signature against the export, so it must be kept in step with the
    // function by hand.
    auto version = reinterpret_cast<const char *(*)(void)>(address);
    EXPECT_STREQ(version(), "1.0.4");
}

TEST_F(LoadedModule, RefusesWhatIsNotExported) {
    // Starts as a non-null value, so the null check after the first lookup proves that a failed
    // query clears the result.
    void *address = reinterpret_cast<void *>(1);
    EXPECT_EQ(query_proc_address(loaded, 999, nullptr, &address), LOADER_INVALID_ORDINAL);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(query_proc_address(loaded, 1027, nullptr, &address), LOADER_INVALID_ORDINAL);
    // Names of the module's own internal routines are not exports.
    for (const char *name : {"get_crc_table", "qcalloc", "q_errmsg", "deflateinit_", ""})
        EXPECT_EQ(query_proc_address(loaded, 0, name, &address), LOADER_PROC_NOT_FOUND) << name;
    // With neither an ordinal nor a name the answer is that of a failed name lookup, not of an
    // invalid ordinal.
    EXPECT_EQ(query_proc_address(loaded, 0, nullptr, &address), LOADER_PROC_NOT_FOUND);
    EXPECT_EQ(ordinal_of("get_crc_table"), 0u);
}

TEST(ModuleLoading, ReportsAMissingModuleAndNullHandles) {
    // Non-null for the same reason: a failed load must clear the handle.
    module *loaded = reinterpret_cast<module *>(1);
    EXPECT_EQ(load_module("/nonexistent/libqelt104.so", &loaded), LOADER_MODULE_NOT_FOUND);
    EXPECT_EQ(loaded, nullptr);
    void *address = nullptr;
    EXPECT_EQ(query_proc_address(nullptr, 1000, nullptr, &address), LOADER_INVALID_HANDLE);
    EXPECT_EQ(free_module(nullptr), LOADER_INVALID_HANDLE);
}

}  // namespace
