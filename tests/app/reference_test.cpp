// The committed script reference must be what the registrations generate: a
// binding added or changed without regenerating it leaves a stale reference.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>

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

// Every link of the index leads to a heading: the anchor a Markdown
// renderer makes of it (lower case; dots and other punctuation dropped).
TEST(Reference, EveryIndexLinkHasItsHeading) {
    const apptest::Result result = apptest::Virelune({"reference"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::set<std::string> anchors;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("#")) continue;
        std::string anchor;
        for (char c : line.substr(line.find(' ') + 1))
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            else if (c == ' ') anchor += '-';
        anchors.insert(anchor);
    }
    const std::regex link(R"(\]\(#([^)]+)\))");
    int links = 0;
    for (std::sregex_iterator it(result.out.begin(), result.out.end(), link), end; it != end; ++it, ++links)
        EXPECT_TRUE(anchors.contains((*it)[1])) << "no heading for the link #" << (*it)[1];
    EXPECT_GT(links, 50);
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
