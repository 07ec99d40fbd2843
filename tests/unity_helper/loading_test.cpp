#include "unity_helper/unity_helper.h"
#include "unity_helper/unity_helper_behaviour.h"

#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include "support/engine_steps.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using engine::LogLevel;

extern char** environ;

namespace {

// An error text with its numbers blanked: the transfer library's texts carry
// timings ("after 3 ms"), which two failures of the same kind need not share.
std::string WithoutNumbers(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) {
            out += ch;
        } else if (out.empty() || out.back() != '#') {
            out += '#';
        }
    }
    return out;
}

std::set<std::string> Entries(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
}

}  // namespace

TEST(InternalFixLoadFileName, PrefixesPlainNamesOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/data/x.txt", "file:///data/x.txt"},
        {"file:///data/x.txt", "file:///data/x.txt"},
        {"jar:file:///app.apk!/assets/x", "jar:file:///app.apk!/assets/x"},
        {"relative/x.txt", "file://relative/x.txt"},
        {"http://host/x", "file://http://host/x"},  // web addresses are not recognised
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnityHelper::InternalFixLoadFileName(c.in), c.out);
        EXPECT_EQ(UnityHelperBehaviour::InternalFixLoadFileName(c.in), c.out);
    }
}

class UnityHelperLoading : public ::testing::Test {
protected:
    // The server goes last: the engine's transfers close their connections
    // first, so the server does not wait for idle keep-alive connections.
    support::HttpServer server;
    support::TestEngine engine;

    // Steps frames until `done` holds; fails the test when it never does.
    // Frames are paced a little: the flush of a download runs on a thread
    // of its own, in real time, whatever the frame count.
    void Until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never came to hold";
            engine.StepFrames();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

TEST_F(UnityHelperLoading, LoadFileAsyncReadsLocalFilesInALaterFrame) {
    std::string path = engine.dir().WriteFile("data/a.txt", "hello");
    std::vector<std::string> got;
    UnityHelper::LoadFileAsync(path, [&](std::string text) { got.push_back(text); });
    UnityHelper::LoadFileAsync("file://" + path, [&](std::string text) { got.push_back(text); });
    EXPECT_TRUE(got.empty()) << "never inside the call";
    Until([&] { return got.size() == 2; });
    EXPECT_EQ(got, (std::vector<std::string>{"hello", "hello"}));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "file://" + path + " : hello"));

    got.clear();
    UnityHelper::LoadFileAsync(engine.dir().Path("missing.txt"), [&](std::string text) { got.push_back(text); });
    UnityHelper::LoadFileAsync(path, nullptr);  // a null callback is skipped
    Until([&] { return got.size() == 1; });
    EXPECT_EQ(got[0], "") << "a failed load gives empty text";
}

TEST_F(UnityHelperLoading, LoadBinaryFileAsyncEscapesSpaces) {
    engine.dir().WriteFile("data/with space.bin", "spaced");
    engine.dir().WriteFile("data/with+space.bin", "plussed");
    std::string spaced = engine.dir().Path("data/with space.bin");

    std::optional<UnityHelper::Bytes> bytes;
    std::optional<std::string> text;
    UnityHelper::LoadBinaryFileAsync(spaced, [&](UnityHelper::Bytes b) { bytes = b; });
    UnityHelper::LoadFileAsync(spaced, [&](std::string t) { text = t; });
    Until([&] { return bytes && text; });
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "plussed") << "the binary load asks for '+'";
    EXPECT_EQ(*text, "spaced") << "the text load keeps the space";

    bytes.reset();
    UnityHelper::LoadBinaryFileAsync(engine.dir().Path("none.bin"), [&](UnityHelper::Bytes b) { bytes = b; });
    Until([&] { return bytes.has_value(); });
    EXPECT_TRUE(bytes->empty());
}

TEST_F(UnityHelperLoading, LoadFileRequestIsReturnedUnsent) {
    std::string path = engine.dir().WriteFile("data/r.txt", "req");
    auto request = UnityHelper().LoadFileAsync(path);
    EXPECT_EQ(request->url(), "file://" + path);
    EXPECT_FALSE(request->isSent());
}

TEST_F(UnityHelperLoading, DownloadFileAsyncPassesErrorBodiesAndLogsTheError) {
    server.Serve("/ok", "fine");
    server.Serve("/missing", "no such page", 404);
    std::vector<std::string> got;
    UnityHelper::DownloadFileAsync(server.url("/ok"), [&](std::string t) { got.push_back(t); });
    Until([&] { return got.size() == 1; });
    UnityHelper::DownloadFileAsync(server.url("/missing"), [&](std::string t) { got.push_back(t); });
    Until([&] { return got.size() == 2; });
    EXPECT_EQ(got, (std::vector<std::string>{"fine", "no such page"}));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, server.url("/ok") + " : fine"));
    EXPECT_EQ(engine.log().texts(LogLevel::Error), std::vector<std::string>{"404 Not Found"});

    std::string url = "http://127.0.0.1:" + std::to_string(support::UnusedPort()) + "/x";
    UnityHelper::DownloadFileAsync(url, [&](std::string t) { got.push_back(t); });
    Until([&] { return got.size() == 3; });
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(engine.log().texts(LogLevel::Error).size(), 2u) << "the connection failure is logged too";
}

// A server that closes early used to have its partial text handed over as
// the answer: an update script then installed half an update.
TEST_F(UnityHelperLoading, BodiesCutShortReachTheCallbacksAsEmptyText) {
    server.ServeCut("/cut", 100000, 30000);
    std::vector<std::string> got;
    UnityHelper::DownloadFileAsync(server.url("/cut"), [&](std::string t) { got.push_back(t); });
    UnityHelper::LoadUrlAsync(server.url("/cut"), "a=1", {}, [&](std::string t) { got.push_back(t); });
    Until([&] { return got.size() == 2; });
    EXPECT_EQ(got, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(engine.log().texts(LogLevel::Error).size(), 2u) << "each failure is logged";
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, server.url("/cut") + " : "));
}

// An endless body used to be held about three times over (1 GiB gave 3.2 GB
// resident, the log line copying it once more): past the body limit the
// download fails, and a large body is logged by its beginning and size.
TEST_F(UnityHelperLoading, ABodyPastTheLimitFailsAndLargeBodiesAreLoggedShort) {
    server.ServeGenerated("/big", 3u << 20);
    server.ServeGenerated("/fits", 200000);
    const engine::WebRequestLimits saved = engine::WebRequest::DefaultLimits();
    engine::WebRequestLimits limits = saved;
    limits.maxBodyBytes = 1u << 20;
    engine::WebRequest::SetDefaultLimits(limits);
    std::vector<std::string> got;
    UnityHelper::DownloadFileAsync(server.url("/big"), [&](std::string t) { got.push_back(t); });
    UnityHelper::DownloadFileAsync(server.url("/fits"), [&](std::string t) { got.push_back(t); });
    engine::WebRequest::SetDefaultLimits(saved);
    Until([&] { return got.size() == 2; });
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1].size(), 200000u);
    EXPECT_TRUE(engine.log().Has(LogLevel::Error, "The body exceeds the limit of 1048576 bytes"));
    bool shortLine = false;
    for (const auto& line : engine.log().texts(LogLevel::Info))
        if (line.starts_with(server.url("/fits") + " : "))
            shortLine = line.ends_with("... (200000 bytes)") && line.size() < 70000;
    EXPECT_TRUE(shortLine);
}

TEST_F(UnityHelperLoading, LoadUrlAsyncPostsTheBodyWithItsHeaders) {
    server.ServeEcho("/echo");
    std::vector<std::string> got;
    UnityHelper::LoadUrlAsync(server.url("/echo"), "a=1&b=%C3%A9", {{"X-Token", "t1"}},
                              [&](std::string t) { got.push_back(t); });
    Until([&] { return got.size() == 1; });
    UnityHelper::LoadUrlAsync(server.url("/echo"), "{\"k\":1}", {{"Content-Type", "application/json"}},
                              [&](std::string t) { got.push_back(t); });
    Until([&] { return got.size() == 2; });
    EXPECT_EQ(got, (std::vector<std::string>{"a=1&b=%C3%A9", "{\"k\":1}"}));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].Header("X-Token"), "t1");
    EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
}

TEST_F(UnityHelperLoading, DownloadAndSaveAsyncWritesTheFileAndReportsProgress) {
    std::string body(300000, 'x');
    server.ServeSlow("/file", body, 30000, 5);
    std::string target = engine.dir().Path("data/new/dir/file.bin");
    std::optional<std::string> result;
    std::vector<int> percents;
    std::size_t relaysDuring = 0;
    UnityHelper::DownloadAndSaveAsync(
        server.url("/file"), target, [&](std::string e) { result = e; },
        [&](std::string url, int percent) {
            EXPECT_EQ(url, server.url("/file"));
            percents.push_back(percent);
            relaysDuring = UnityHelper::HelperMonoBehaviour().UpdateAction().Count();
        });
    EXPECT_EQ(UnityHelper::HelperMonoBehaviour().UpdateAction().Count(), 1u);
    Until([&] { return result.has_value(); });
    EXPECT_EQ(*result, "");
    EXPECT_TRUE(support::ReadFile(target) == body);
    EXPECT_EQ(Entries(engine.dir().Path("data/new")), (std::set<std::string>{"dir", "dir/file.bin"}));
    EXPECT_EQ(UnityHelper::HelperMonoBehaviour().UpdateAction().Count(), 0u) << "the relay is gone after the download";
    EXPECT_EQ(relaysDuring, 1u);
    ASSERT_GE(percents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GE(percents.front(), 0);
    EXPECT_LT(percents.front(), 100);
    EXPECT_LE(percents.back(), 100);
    EXPECT_TRUE(engine.log().Contains(LogLevel::Info, target + " , " + server.url("/file") + " : xxxx"));
}

TEST_F(UnityHelperLoading, DownloadAndSaveAsyncWithoutProgressAddsNoRelay) {
    server.Serve("/small", "tiny body");
    std::string target = engine.dir().Path("data/small.txt");
    std::optional<std::string> result;
    UnityHelper::DownloadAndSaveAsync(
        server.url("/small"), target, [&](std::string e) { result = e; }, nullptr);
    EXPECT_EQ(UnityHelper::HelperMonoBehaviour().UpdateAction().Count(), 0u);
    Until([&] { return result.has_value(); });
    EXPECT_EQ(support::ReadFile(target), "tiny body");
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, target + " , " + server.url("/small") + " : tiny body"));

    // Empty bodies make empty files; a null result callback still writes.
    server.Serve("/empty", "");
    UnityHelper::DownloadAndSaveAsync(server.url("/empty"), target, nullptr, nullptr);
    Until([&] { return support::ReadFile(target) == std::string(); });
}

TEST_F(UnityHelperLoading, DownloadAndSaveAsyncReplacesAnExistingFile) {
    std::string target = engine.dir().WriteFile("data/keep/file.bin", "old");
    server.Serve("/new", "new content");
    std::optional<std::string> result;
    UnityHelper::DownloadAndSaveAsync(
        server.url("/new"), target, [&](std::string e) { result = e; }, nullptr);
    Until([&] { return result.has_value(); });
    EXPECT_EQ(support::ReadFile(target), "new content");
    EXPECT_EQ(Entries(engine.dir().Path("data/keep")), std::set<std::string>{"file.bin"});
}

// Each failure: the callback gets the error text, nothing is written, and a
// file already at the target, or the lack of its directory, stays as it was.
TEST_F(UnityHelperLoading, DownloadFaultsLeaveTheTargetAlone) {
    server.Serve("/404", "missing body", 404);
    server.Serve("/500", "broken body", 500);
    server.ServeCut("/cut", 1 << 20, 200000);
    const std::string refused = "http://127.0.0.1:" + std::to_string(support::UnusedPort()) + "/file";
    struct Case {
        std::string name, url;
        std::optional<std::string> exactError;
    };
    const Case cases[] = {
        {"404", server.url("/404"), "404 Not Found"},
        {"500", server.url("/500"), "500 Internal Server Error"},
        {"refused", refused, std::nullopt},
        {"cut", server.url("/cut"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string existing = engine.dir().WriteFile("data/present/" + c.name, "precious " + c.name);
        std::string fresh = engine.dir().Path("data/absent-" + c.name + "/sub/file");
        std::optional<std::string> first, second;
        std::vector<int> percents;
        UnityHelper::DownloadAndSaveAsync(
            c.url, existing, [&](std::string e) { first = e; }, [&](std::string, int p) { percents.push_back(p); });
        UnityHelper::DownloadAndSaveAsync(
            c.url, fresh, [&](std::string e) { second = e; }, nullptr);
        Until([&] { return first && second; });
        EXPECT_FALSE(first->empty());
        EXPECT_EQ(WithoutNumbers(*first), WithoutNumbers(*second));
        if (c.exactError) {
            EXPECT_EQ(*first, *c.exactError);
        }
        EXPECT_EQ(support::ReadFile(existing), "precious " + c.name);
        EXPECT_EQ(Entries(engine.dir().Path("data/present")).count(c.name), 1u);
        EXPECT_FALSE(fs::exists(engine.dir().Path("data/absent-" + c.name))) << "no directory is made on failure";
        EXPECT_EQ(UnityHelper::HelperMonoBehaviour().UpdateAction().Count(), 0u);
    }
    EXPECT_EQ(Entries(engine.dir().Path("data/present")), (std::set<std::string>{"404", "500", "refused", "cut"}))
        << "no temporary files are left";
    EXPECT_TRUE(engine.log().Contains(LogLevel::Info, " : missing body")) << "an error body is what was received";
}

TEST_F(UnityHelperLoading, DestroyingTheHelperMidDownloadDropsEverything) {
    server.ServeSlow("/slow", std::string(400000, 's'), 20000, 20);
    std::string target = engine.dir().WriteFile("data/slow/file", "before");
    bool called = false;
    UnityHelper::DownloadAndSaveAsync(
        server.url("/slow"), target, [&](std::string) { called = true; }, nullptr);
    auto& helper = UnityHelper::HelperMonoBehaviour();
    auto helperObject = helper.gameObject().handle();
    Until([&] { return Entries(engine.dir().Path("data/slow")).size() == 2; });  // the temporary file is there
    engine::Object::Destroy(helperObject);
    engine.StepFrames(5);
    EXPECT_FALSE(helperObject.alive());
    EXPECT_FALSE(called) << "a task that died never calls back";
    EXPECT_EQ(support::ReadFile(target), "before");
    EXPECT_EQ(Entries(engine.dir().Path("data/slow")), std::set<std::string>{"file"});

    // The next use makes a fresh helper.
    auto& fresh = UnityHelper::HelperMonoBehaviour();
    EXPECT_TRUE(fresh.gameObject().handle().alive());
    EXPECT_EQ(fresh.gameObject().name(), "UnityHelperMonoBehaviour");
    EXPECT_TRUE(fresh.gameObject().survivesSceneLoad());
}

// A write that fails, while the body arrives (its directory cannot be made)
// or when the file is put in place (a directory is in the way), ends the
// task: the result callback is not called and the task runner logs it.
TEST_F(UnityHelperLoading, AFailedWriteEndsTheTaskWithoutCallingBack) {
    server.Serve("/body", "some bytes");
    engine.dir().WriteFile("data/plain-file", "a file, not a directory");
    fs::create_directories(engine.dir().Path("data/dir-in-the-way/inner"));
    const std::string targets[] = {engine.dir().Path("data/plain-file/sub/target"),
                                   engine.dir().Path("data/dir-in-the-way")};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        engine.log().Clear();
        bool called = false;
        UnityHelper::DownloadAndSaveAsync(
            server.url("/body"), target, [&](std::string) { called = true; }, nullptr);
        Until([&] { return UnityHelper::HelperMonoBehaviour().runningTaskCount() == 0; });
        EXPECT_FALSE(called);
        EXPECT_FALSE(engine.log().texts(LogLevel::Error).empty()) << "the task runner reports the failure";
    }
    EXPECT_EQ(Entries(engine.dir().Path("data")),
              (std::set<std::string>{"plain-file", "dir-in-the-way", "dir-in-the-way/inner"}));
    EXPECT_EQ(support::ReadFile(engine.dir().Path("data/plain-file")), "a file, not a directory");
}

// The child half of the test below (disabled: only that test runs it, in a
// process of its own): downloads `url` into `path` and keeps stepping frames
// until it is killed.
TEST(DownloadKilled, DISABLED_Child) {
    const char* url = std::getenv("VIRELUNE_KILL_URL");
    const char* path = std::getenv("VIRELUNE_KILL_PATH");
    ASSERT_TRUE(url && path);
    engine::EngineOptions options;
    options.dataDir = fs::path(path).parent_path().string();
    engine::Engine engine(options);
    UnityHelper::DownloadAndSaveAsync(url, path, nullptr, nullptr);
    for (;;) {
        engine.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Starts the child above on `url` and `target`.
pid_t SpawnDownloadChild(const std::string& url, const std::string& target) {
    std::string urlEnv = "VIRELUNE_KILL_URL=" + url;
    std::string pathEnv = "VIRELUNE_KILL_PATH=" + target;
    std::vector<char*> env{urlEnv.data(), pathEnv.data()};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DownloadKilled.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
    return child;
}

void KillAndReap(pid_t child) {
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

std::size_t FilesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A process killed in the middle of a download leaves the old file whole and
// nothing partial under the target name.
TEST(DownloadKilled, OldFileStaysWhole) {
    support::TempDir dir;
    support::HttpServer server;
    server.ServeSlow("/big", std::string(2 << 20, 'n'), 16384, 2);
    std::string target = dir.WriteFile("d/file.bin", std::string(100000, 'o'));
    pid_t child = SpawnDownloadChild(server.url("/big"), target);
    ASSERT_GT(child, 0);

    // Kill it once part of the body is on disk in the temporary file.
    bool partial = false;
    for (int i = 0; i < 2000 && !partial; ++i) {
        for (const auto& e : fs::directory_iterator(dir.Path("d")))
            if (e.path().filename() != "file.bin" && fs::file_size(e.path()) > 0) partial = true;
        if (!partial) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    KillAndReap(child);
    ASSERT_TRUE(partial) << "the child never started writing";
    EXPECT_EQ(support::ReadFile(target), std::string(100000, 'o'));
}

// Children download one of two bodies in turn over the same target and are
// killed at random moments (before the transfer, during it, while the file
// is flushed and renamed, after it): each time the target is the old content
// or the new one, whole, and the temporaries of killed children never pile
// up, as the next download removes them.
TEST(DownloadKilled, RandomKillsLeaveTheTargetOldOrNewAndWhole) {
    support::TempDir dir;
    support::HttpServer server;
    const std::string a(1 << 20, 'a'), b((1 << 20) + 4321, 'b');
    server.ServeSlow("/a", a, 32768, 1);
    server.ServeSlow("/b", b, 32768, 1);
    std::string target = dir.WriteFile("d/file.bin", a);
    std::mt19937 rng(20261224);
    std::string current = a;
    int interrupted = 0;
    for (int round = 0; round < 16; ++round) {
        const bool toB = round % 2 == 0;
        pid_t child = SpawnDownloadChild(server.url(toB ? "/b" : "/a"), target);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 140));
        KillAndReap(child);
        auto content = support::ReadFile(target);
        ASSERT_TRUE(content.has_value()) << "round " << round;
        const std::string& next = toB ? b : a;
        ASSERT_TRUE(*content == current || *content == next) << "round " << round << ": " << content->size();
        if (*content != next) ++interrupted;
        current = *content;
        EXPECT_LE(FilesIn(dir.Path("d")), 2u) << "round " << round << ": the target and at most one temporary";
    }
    EXPECT_GT(interrupted, 0) << "no kill came before a download was done";
    UnityHelper::WriteStringToFile(target, "last");
    EXPECT_EQ(FilesIn(dir.Path("d")), 1u) << "nothing of the killed children is left";
}
