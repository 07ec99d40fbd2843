// The committed script reference must be what the registrations generate: a
// binding added or changed without regenerating it leaves a stale reference.
#include <gtest/gtest.h>

#include "command.h"

namespace {

// Generates the reference into a temporary file and compares it, byte for byte, with the one in
// the source tree.
TEST(Reference, CommittedDocumentMatchesTheRegistrations) {
    apptest::TempDir dir;
    const auto out = dir / "reference.md";
    const apptest::Result result = apptest::Virelune({"reference", "-o", out.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string generated = apptest::ReadAll(out);
    const std::string committed = apptest::ReadAll(std::string(VIRELUNE_SOURCE_DIR) + "/docs/reference.md");
    // Compares inside EXPECT_TRUE so that a failure prints the command to run and not two whole
    // documents.
    EXPECT_TRUE(generated == committed) << "docs/reference.md is stale: run `virelune reference -o docs/reference.md`";
}

// Without -o the reference goes to standard output, where each of these names must appear.
TEST(Reference, ListsTheClassesScriptsReach) {
    apptest::TempDir dir;
    const apptest::Result result = apptest::Virelune({"reference"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* name : {"UnityHelper", "NativeHelper", "network.ProtobufSocket", "SqLiteHelper", "HotfixMethod"}) {
        EXPECT_NE(result.out.find(name), std::string::npos) << name;
    }
}

// The parent folders do not exist, so the output file cannot be opened; the command must say so
// and return a status other than 0.
TEST(Reference, UnwritablePathFails) {
    apptest::TempDir dir;
    const apptest::Result result = apptest::Virelune({"reference", "-o", (dir / "no/such/dir/ref.md").string()});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
}

}  // namespace
