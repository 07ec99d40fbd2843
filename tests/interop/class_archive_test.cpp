// When the VM is given the build's class-data archive: only an archive that
// exists, is not empty and is no older than any jar on the class path.
#include "interop/detail/class_archive.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ClassArchive, UsedOnlyWhenPresentAndNoOlderThanEveryJar) {
    struct Case {
        const char* name;
        bool archive;       // the archive file exists
        bool emptyArchive;  // ... with nothing in it
        int jarAgeAfter;    // seconds the second jar changed after the archive (negative: before)
        bool jarMissing;    // the second jar is not there
        bool usable;
    } cases[] = {
        {"fresh", true, false, -10, false, true},
        {"made in the same second", true, false, 0, false, true},
        {"a jar rebuilt after it", true, false, 5, false, false},
        {"no archive", false, false, -10, false, false},
        {"an empty archive", true, true, -10, false, false},
        {"a jar that is gone", true, false, -10, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const fs::path first = dir.WriteFile("a.jar", "A");
        const fs::path second = dir.WriteFile("b.jar", "B");
        const fs::path archive = dir.path() / "classes.jsa";
        if (c.archive) dir.WriteFile("classes.jsa", c.emptyArchive ? "" : "archive");
        const auto made = fs::file_time_type::clock::now() - 60s;
        if (c.archive) fs::last_write_time(archive, made);
        fs::last_write_time(first, made - 30s);
        fs::last_write_time(second, made + std::chrono::seconds(c.jarAgeAfter));
        if (c.jarMissing) fs::remove(second);
        EXPECT_EQ(interop::detail::ClassArchiveUsable(archive, {first.string(), second.string()}), c.usable);
    }
}

}  // namespace
