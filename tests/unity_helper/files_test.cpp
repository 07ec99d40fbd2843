/*
 * Exercises the path and file helpers of UnityHelper on real files under temporary directories.
 * The path-joining tests are pure and need no engine; the others share a fixture whose engine
 * supplies the data directory and whose log capture shows what a helper reported. A typical test
 * lays out a small tree, calls one helper, then compares the files left on disk, their contents
 * and the log. Much of the attention goes to failing calls, which must leave existing files as
 * they were, and to whether a failure is thrown, logged or returned as null.
 */
#include "unity_helper/unity_helper.h"

#include "engine/log.h"
#include "support/engine_steps.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using engine::LogLevel;

namespace {

// Paths come back relative to the root, so a test can compare the whole tree with a literal set,
// and a stray or lost file fails the comparison. The root must exist, as the iterator throws on a
// missing one.
std::set<std::string> FilesUnder(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// The counterpart of FilesUnder for directories, empty ones included; the root itself is not
// listed.
std::set<std::string> DirsUnder(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

}  // namespace

// A part that starts with "/" discards everything before it, an empty part is skipped, and a
// separator is added only where the left side lacks one. So x, y, /r, s gives /r/s.
TEST(CombinePath, JoinsPartsByTheJoinRule) {
    struct Case {
        std::vector<std::string> parts;
        std::string expected;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, "a/b/c"}, {{"a/", "b"}, "a/b"},
        {{"a", "/b"}, "/b"},        {{"x", "y", "/r", "s"}, "/r/s"},
        {{"a", "", "c"}, "a/c"},    {{"", "b"}, "b"},
        {{"a", ""}, "a"},           {{"a/./", "../b//c/"}, "a/./../b//c/"},  // nothing is normalised
        {{"only/"}, "only/"},       {{"/data", "hotfix", "assets", "x.ab"}, "/data/hotfix/assets/x.ab"},
    };
    for (const auto& c : cases) {
        // The list form takes optional strings so that a part can be null; the plain strings of
        // the table are wrapped to fit.
        std::vector<std::optional<std::string>> parts(c.parts.begin(), c.parts.end());
        EXPECT_EQ(UnityHelper::CombinePath(parts), c.expected);
    }
    EXPECT_EQ(UnityHelper::CombinePath("a", std::string("b"), "c"), "a/b/c");
}

TEST(CombinePath, NullEmptyAndIllegalParts) {
    using Parts = std::vector<std::optional<std::string>>;
    // A lone part is handed back as it is, even null, while an empty list has no first part to
    // return and throws.
    EXPECT_EQ(UnityHelper::CombinePath(Parts{std::nullopt}), std::nullopt) << "one part is not examined";
    EXPECT_THROW(UnityHelper::CombinePath(Parts{}), std::out_of_range);

    // Returns the text of the error so the cases below can check which argument it blames.
    auto message = [](const Parts& parts) {
        try {
            UnityHelper::CombinePath(parts);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(message({std::nullopt, "b"}).find("path1"), std::string::npos);
    EXPECT_NE(message({"a", std::nullopt}).find("path2"), std::string::npos);
    // The third part is reported as path2 as well: the names refer to the two sides of one join,
    // where the left side is the path built so far.
    EXPECT_NE(message({"a", "b", std::nullopt}).find("path2"), std::string::npos);
    // The explicit length keeps the NUL and what follows it; built from the bare literal, the
    // string would end at "b".
    EXPECT_EQ(message({"a", std::string("b\0c", 3)}), "Illegal characters in path.");
    EXPECT_THROW(UnityHelper::CombinePath("a", std::string_view("\0", 1)), std::invalid_argument);
}

// The engine must be declared before data, whose initialiser asks it for the directory. Data()
// joins by plain text, so a test can pass odd names, such as ones holding a NUL, through
// unchanged.
class UnityHelperFiles : public ::testing::Test {
protected:
    support::TestEngine engine;
    std::string data = engine.dataDir();
    std::string Data(const std::string& rel) const { return data + "/" + rel; }
};

TEST_F(UnityHelperFiles, FileExistChecksOnlyInsideTheDataDirectory) {
    fs::create_directories(data);
    // Outside the data directory the answer is true without the file being there, so true proves
    // existence only for paths under the data directory.
    EXPECT_TRUE(UnityHelper::FileExist("/no/such/place/file.txt"));
    EXPECT_TRUE(UnityHelper::FileExist(engine.packagedDir() + "/missing.unity3d"));
    EXPECT_FALSE(UnityHelper::FileExist(Data("missing.txt")));
    fs::create_directories(Data("dir"));
    EXPECT_FALSE(UnityHelper::FileExist(Data("dir"))) << "a directory is not a file";
    engine.dir().WriteFile("data/here.txt", "x");
    EXPECT_TRUE(UnityHelper::FileExist(Data("here.txt")));
    // The prefix test is textual: a sibling whose name starts the same is checked too.
    EXPECT_FALSE(UnityHelper::FileExist(data + "2/missing.txt"));
}

// The last component is taken as a file name whether or not it has an extension, so "a/b" creates
// only "a". CreateDirectory, by contrast, creates the whole path.
TEST_F(UnityHelperFiles, MakeDirCreatesTheContainingDirectoryOnly) {
    UnityHelper::MakeDir(Data("x/y/z.txt"));
    EXPECT_TRUE(fs::is_directory(Data("x/y")));
    EXPECT_FALSE(fs::exists(Data("x/y/z.txt")));
    UnityHelper::MakeDir(Data("x/y/z.txt"));  // a second call does nothing
    UnityHelper::MakeDir(Data("a/b"));
    EXPECT_TRUE(fs::is_directory(Data("a")));
    EXPECT_FALSE(fs::exists(Data("a/b")));
    UnityHelper::CreateDirectory(Data("c/d/e"));
    EXPECT_TRUE(fs::is_directory(Data("c/d/e")));
}

TEST_F(UnityHelperFiles, CopyFileMakesTheDirectoryAndNeverOverwrites) {
    std::string src = engine.dir().WriteFile("src.bin", "payload");
    UnityHelper::CopyFile(src, Data("deep/er/copy.bin"));
    EXPECT_EQ(support::ReadFile(Data("deep/er/copy.bin")), "payload");
    engine.dir().WriteFile("src.bin", "changed");
    // The source has changed by now, so an overwrite would show up as "changed" in the check after
    // the throw.
    EXPECT_THROW(UnityHelper::CopyFile(src, Data("deep/er/copy.bin")), fs::filesystem_error);
    EXPECT_EQ(support::ReadFile(Data("deep/er/copy.bin")), "payload");
}

TEST_F(UnityHelperFiles, WriteReadAndDeleteFiles) {
    std::string path = Data("w/x/file.bin");
    // Zeros in the middle and at the end show that the length comes from the data and not from a
    // terminator; 255 shows that bytes pass through unconverted.
    const std::vector<std::uint8_t> bytes{0, 1, 2, 255, 0};
    UnityHelper::WriteBytesToFile(path, bytes);
    EXPECT_EQ(UnityHelper::ReadBytesToFile(path), bytes);

    UnityHelper::WriteStringToFile(path, "h\xC3\xA9llo");  // replaces; UTF-8, no byte-order mark
    EXPECT_EQ(support::ReadFile(path), "h\xC3\xA9llo");
    UnityHelper::WriteStringToFile(path, "");
    // ReadFile gives null for a file it cannot read, so equality with "" also proves that the
    // empty file exists.
    EXPECT_EQ(support::ReadFile(path), "");
    EXPECT_EQ(FilesUnder(Data("w")), std::set<std::string>{"x/file.bin"}) << "no temporary file is left behind";

    UnityHelper::DeleteFile(path);
    EXPECT_FALSE(fs::exists(path));
    UnityHelper::DeleteFile(path);  // missing: not an error
    UnityHelper::DeleteFile(Data("no/such/dir/file"));
    EXPECT_THROW(UnityHelper::ReadBytesToFile(path), fs::filesystem_error);
}

TEST_F(UnityHelperFiles, WriteKeepsThePermissionsOfTheFileItReplaces) {
    std::string path = Data("perm.txt");
    UnityHelper::WriteStringToFile(path, "one");
    // Group read without group write is set by hand between the writes, so the second write has to
    // carry over the mode it finds on the file.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    UnityHelper::WriteStringToFile(path, "two");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(UnityHelperFiles, WriteOntoADirectoryFailsAndLeavesNothing) {
    // The target is a directory with something in it, so a file cannot take its place. The listing
    // afterwards would reveal any partial file left beside it.
    fs::create_directories(Data("target/inner"));
    EXPECT_THROW(UnityHelper::WriteStringToFile(Data("target"), "x"), fs::filesystem_error);
    EXPECT_EQ(FilesUnder(data), std::set<std::string>{});
}

TEST_F(UnityHelperFiles, MoveDirectoryMovesEveryFileAndReplacesExistingOnes) {
    engine.dir().WriteFile("s/a.txt", "A");
    engine.dir().WriteFile("s/sub/b.txt", "B");
    // Only a.txt exists on both sides, so it alone goes through the delete step; sub/b.txt needs
    // its directory made in the destination. The log lines below tell the two steps apart.
    engine.dir().WriteFile("d/a.txt", "old A");
    std::string s = engine.dir().Path("s"), d = engine.dir().Path("d");

    UnityHelper::MoveDirectory(s, d);
    EXPECT_EQ(support::ReadFile(d + "/a.txt"), "A");
    EXPECT_EQ(support::ReadFile(d + "/sub/b.txt"), "B");
    EXPECT_FALSE(fs::exists(s)) << "the source goes entirely";
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "Delete : " + d + "/a.txt"));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, s + "/sub/b.txt : " + d + "/sub/b.txt"));
}

TEST_F(UnityHelperFiles, MoveDirectoryJoinsByPlainConcatenation) {
    engine.dir().WriteFile("s/a.txt", "A");
    std::string s = engine.dir().Path("s") + "/", d = engine.dir().Path("flat-");
    // What follows the source prefix is appended to the destination as text. With the slash
    // already in the source, only "a.txt" is left to append, so the destination acts as a name
    // prefix and not as a directory.
    UnityHelper::MoveDirectory(s, d);  // "s/" + "a.txt" -> "flat-" + "a.txt"
    EXPECT_EQ(support::ReadFile(engine.dir().Path("flat-a.txt")), "A");
}

TEST_F(UnityHelperFiles, MoveDirSwallowsFailuresIntoTheErrorLog) {
    UnityHelper::MoveDir(engine.dir().Path("missing"), engine.dir().Path("dest"));
    EXPECT_EQ(engine.log().size(), 0u) << "a missing source does nothing and logs nothing";
    EXPECT_FALSE(fs::exists(engine.dir().Path("dest")));

    engine.dir().WriteFile("s/a.txt", "A");
    engine.dir().WriteFile("blocker", "a file where a directory must go");
    // The destination's parent is a regular file, so the directory cannot be created and the move
    // fails before the source is touched.
    UnityHelper::MoveDir(engine.dir().Path("s"), engine.dir().Path("blocker/d"));
    EXPECT_EQ(engine.log().texts(LogLevel::Error).size(), 1u) << "a failed move is an error, not information";
    EXPECT_TRUE(fs::exists(engine.dir().Path("s/a.txt"))) << "nothing was moved";
}

// Each of these used to lose files: the move went into the source tree,
// which is removed at the end (onto itself every file was deleted before
// its move; "x/" onto "x" renamed x/f1 to xf1).
TEST_F(UnityHelperFiles, MoveDirIntoItsOwnTreeIsRefusedAndMovesNothing) {
    struct Case {
        const char* src;
        const char* dest;
    };
    // The same overlap is spelled with trailing slashes, "." and ".." components, and destinations
    // that do not exist yet. Comparing the raw strings would miss several of these.
    const Case cases[] = {
        {"x", "x"},
        {"x/", "x"},
        {"x", "x/"},
        {"x", "x/./"},
        {"x", "x/sub"},
        {"x", "x/new/deeper"},
        {"x/sub", "x/sub/../sub"},
        {"x/", "x/sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + c.dest);
        // A fresh tree for each case keeps one case's result from hiding or causing another's
        // failure.
        support::TempDir dir;
        dir.WriteFile("x/f1", "one");
        dir.WriteFile("x/sub/f2", "two");
        // The engine is shared by all cases, so the log is emptied for the count of one error
        // below to belong to this case.
        engine.log().Clear();

        UnityHelper::MoveDir(dir.Path(c.src), dir.Path(c.dest));
        EXPECT_EQ(FilesUnder(dir.path()), (std::set<std::string>{"x/f1", "x/sub/f2"}));
        EXPECT_EQ(support::ReadFile(dir.Path("x/f1")), "one");
        EXPECT_EQ(support::ReadFile(dir.Path("x/sub/f2")), "two");
        EXPECT_EQ(engine.log().texts(LogLevel::Error).size(), 1u);
        // MoveDirectory throws the refusal that MoveDir turns into a log entry. It runs last so
        // that the file checks above judge MoveDir alone.
        EXPECT_THROW(UnityHelper::MoveDirectory(dir.Path(c.src), dir.Path(c.dest)), std::invalid_argument);
    }
}

TEST_F(UnityHelperFiles, MoveDirOfASubfolderUpIntoItsParentStillWorks) {
    // A tree downloaded beside the content and moved over it: allowed, as
    // no destination falls inside the source.
    engine.dir().WriteFile("root/dl/a.txt", "new A");
    engine.dir().WriteFile("root/a.txt", "old A");
    UnityHelper::MoveDir(engine.dir().Path("root/dl"), engine.dir().Path("root"));
    EXPECT_EQ(FilesUnder(engine.dir().Path("root")), std::set<std::string>{"a.txt"});
    EXPECT_EQ(support::ReadFile(engine.dir().Path("root/a.txt")), "new A");
    EXPECT_TRUE(engine.log().texts(LogLevel::Error).empty());

    // ...unless the concatenation puts a file back into the source.
    engine.dir().WriteFile("up/dl/dl/b.txt", "B");
    // The file up/dl/dl/b.txt would go to up + /dl/b.txt, which lies inside the source up/dl, so
    // the move is refused. The error count is 1 because the first move logged none.
    UnityHelper::MoveDir(engine.dir().Path("up/dl"), engine.dir().Path("up"));
    EXPECT_EQ(support::ReadFile(engine.dir().Path("up/dl/dl/b.txt")), "B");
    EXPECT_EQ(engine.log().texts(LogLevel::Error).size(), 1u);
}

// A NUL byte ends the name the system sees, so "a\0b" used to write "a".
TEST_F(UnityHelperFiles, PathsWithANulByteAreRefusedByEveryFileMember) {
    fs::create_directories(data);
    std::string good = engine.dir().WriteFile("data/good.txt", "g");
    // The length 5 covers the NUL and ".txt". Cut at the NUL, the path names "victim", a real file
    // in the loop below, so a call that let it through would have something to damage.
    const std::string bad = Data("victim") + std::string("\0.txt", 5);
    const std::vector<std::uint8_t> bytes{1, 2};
    // CopyFile appears twice because either of its paths may carry the NUL. The download has to
    // throw from the call itself, as it is given empty callbacks.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"WriteStringToFile", [&] { UnityHelper::WriteStringToFile(bad, "x"); }},
        {"WriteBytesToFile", [&] { UnityHelper::WriteBytesToFile(bad, bytes); }},
        {"ReadBytesToFile", [&] { UnityHelper::ReadBytesToFile(bad); }},
        {"CopyFile to", [&] { UnityHelper::CopyFile(good, bad); }},
        {"CopyFile from", [&] { UnityHelper::CopyFile(bad, Data("copy.txt")); }},
        {"DeleteFile", [&] { UnityHelper::DeleteFile(bad); }},
        {"DeleteDirectory", [&] { UnityHelper::DeleteDirectory(bad); }},
        {"MakeDir", [&] { UnityHelper::MakeDir(bad + "/f"); }},
        {"CreateDirectory", [&] { UnityHelper::CreateDirectory(bad); }},
        {"FileExist", [&] { UnityHelper::FileExist(bad); }},
        {"MoveDirectory", [&] { UnityHelper::MoveDirectory(bad, Data("d")); }},
        {"DownloadAndSaveAsync", [&] { UnityHelper::DownloadAndSaveAsync("http://127.0.0.1:9/", bad, {}, {}); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Written again in every round, so each call faces an intact victim whatever the one
        // before it did.
        engine.dir().WriteFile("data/victim", "keep");
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Illegal characters in path.");
        }
        EXPECT_EQ(support::ReadFile(Data("victim")), "keep");
        EXPECT_EQ(FilesUnder(data), (std::set<std::string>{"good.txt", "victim"}));
    }
    // These two do not throw: GetFileMD5 reports the bad path as null, and MoveDir logs it. The
    // single error counted at the end also shows that the calls in the loop logged none.
    EXPECT_EQ(UnityHelper::GetFileMD5(Data("victim") + std::string("\0", 1)), std::nullopt);
    UnityHelper::MoveDir(Data("victim") + std::string("\0", 1), Data("d"));
    EXPECT_EQ(engine.log().texts(LogLevel::Error).size(), 1u);
}

TEST_F(UnityHelperFiles, DeleteDirectoryKeepsTheSkeleton) {
    engine.dir().WriteFile("t/a.txt", "1");
    engine.dir().WriteFile("t/x/b.txt", "2");
    engine.dir().WriteFile("t/x/y/c.txt", "3");
    fs::create_directories(engine.dir().Path("t/empty"));
    // Only files are removed, at every depth. The directories stay, including one that was empty
    // from the start.
    UnityHelper::DeleteDirectory(engine.dir().Path("t"));
    EXPECT_EQ(FilesUnder(engine.dir().Path("t")), std::set<std::string>{});
    EXPECT_EQ(DirsUnder(engine.dir().Path("t")), (std::set<std::string>{"x", "x/y", "empty"}));
    UnityHelper::DeleteDirectory(engine.dir().Path("nowhere"));  // missing: nothing happens
}

// A link is an entry of the tree, moved as itself: a link to a directory
// used to be taken for a directory, skipped, and then removed with the source.
TEST_F(UnityHelperFiles, MoveDirMovesLinksAsLinks) {
    engine.dir().WriteFile("s/real/a.txt", "A");
    // The target is relative and resolves from the directory holding the link, so after the move
    // the alias must lead to d/real and not back to the source.
    fs::create_directory_symlink("real", engine.dir().Path("s/alias"));
    // A link to itself cannot be followed, so code that asks for the type of its target gets an
    // error; it has to be moved without being resolved.
    fs::create_symlink("self", engine.dir().Path("s/self"));
    UnityHelper::MoveDir(engine.dir().Path("s"), engine.dir().Path("d"));
    EXPECT_EQ(engine.log().texts(LogLevel::Error), std::vector<std::string>{});
    EXPECT_EQ(support::ReadFile(engine.dir().Path("d/real/a.txt")), "A");
    // Stops the test here on failure, since read_symlink throws on anything but a link.
    ASSERT_TRUE(fs::is_symlink(engine.dir().Path("d/alias")));
    EXPECT_EQ(fs::read_symlink(engine.dir().Path("d/alias")), "real");
    EXPECT_EQ(support::ReadFile(engine.dir().Path("d/alias/a.txt")), "A");
    EXPECT_TRUE(fs::is_symlink(engine.dir().Path("d/self")));
    EXPECT_FALSE(fs::exists(engine.dir().Path("s")));
}

TEST_F(UnityHelperFiles, LocationPropertiesAreTheEnginesDirectories) {
    EXPECT_EQ(UnityHelper::persistentDataPath(), engine.dataDir());
    EXPECT_EQ(UnityHelper::streamingAssetsPath(), engine.packagedDir());
    EXPECT_EQ(UnityHelper::temporaryCachePath(), engine.cacheDir());
    EXPECT_FALSE(UnityHelper::dataPath().empty());
}
