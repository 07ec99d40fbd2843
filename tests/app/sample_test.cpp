// The bundled sample as ./run.sh runs it (virelune dev over the build's
// packaged content, update and code key): it runs clean, and the README's
// own commands show what the README says they show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "command.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;

namespace {

std::filesystem::path Build() { return apptest::Program().parent_path(); }
std::filesystem::path Source() { return VIRELUNE_SOURCE_DIR; }

// run.sh's command line, with `extra` after it as run.sh passes its own arguments.
Result RunSample(const TempDir& dir, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"dev",        (Source() / "content/sample/scripts").string(),
                                     "--update",   (Build() / "sample/update").string(),
                                     "--code-key", (Build() / "sample/code-key.pub.pem").string(),
                                     "--content",  (Build() / "sample/packaged").string(),
                                     "--work",     (dir / "work").string(),
                                     "--log-file", (dir / "log.txt").string(),
                                     "--seconds",  "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Virelune(args);
}

// The warning and error lines of a log, but those the layer logs on every
// start by its fixed contract: the system language (a warning by design) and
// the client's report of the close the sample asks the server for.
std::vector<std::string> Complaints(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("[warning]") && !line.starts_with("[error]")) continue;
        if (line.starts_with("[warning] Application.systemLanguage = ")) continue;
        if (std::regex_search(
                line, std::regex(R"(^\[error\]  SocketClient 127\.0\.0\.1:\d+ disconnected :\[ bytesRead < 1 \]$)")))
            continue;
        lines.push_back(line);
    }
    return lines;
}

TEST(Sample, RunsCleanAsRunShRunsIt) {
    TempDir dir;
    const Result r = RunSample(dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("the scripts quit; exit status 0"));
    EXPECT_THAT(r.out, HasSubstr("ListDemo: "));
    EXPECT_THAT(Complaints(r.out), ::testing::IsEmpty()) << r.out;
}

// The README's own example of a reproducible run reaches analytics and the
// rewarded video, as the game-time delays of the SDK stand-ins let it.
TEST(Sample, TheReadmesDeltaCommandShowsTheAdAndTheAnalytics) {
    TempDir dir;
    const Result r =
        RunSample(dir, {"--delta", "0.016", "--event", "60:pause", "--event", "90:resume", "--event", "120:back"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line :
         {"device: analytics collection on", "当前事件名为：game_start", "Ads: showing a rewarded video",
          "当前事件名为：ad,", "Ads: rewarded video watched: 10 gems"})
        EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_THAT(Complaints(r.out), ::testing::IsEmpty()) << r.out;
}

}  // namespace
