// When the VM is given the build's class-data archive: only an archive that
// exists and is not empty (a missing one would turn the JDK's own off too).
// Its age against the jars does not matter: a class changed since is read
// from its jar, the rest still comes from the archive.
#include "interop/detail/class_archive.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(ClassArchive, UsedOnlyWhenPresentAndNotEmpty) {
    support::TempDir dir;
    EXPECT_FALSE(interop::detail::ClassArchiveUsable(dir.path() / "missing.jsa"));
    EXPECT_FALSE(interop::detail::ClassArchiveUsable(dir.WriteFile("empty.jsa", "")));
    EXPECT_FALSE(interop::detail::ClassArchiveUsable(dir.path()));
    EXPECT_TRUE(interop::detail::ClassArchiveUsable(dir.WriteFile("classes.jsa", "archive")));
}

}  // namespace
