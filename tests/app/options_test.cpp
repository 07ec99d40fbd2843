// The options of every command are listed once, as one table, and the same
// table stands in the README and in docs/scripting.md: each table holds a row
// for every option the command's parser knows (read from its --help) and no
// row for an option it does not. A new option fails this test with the line
// to add and where. `virelune help [COMMAND]` prints the same help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "command.h"

using apptest::Result;
using apptest::Virelune;
using ::testing::HasSubstr;

namespace {

const std::vector<std::string> kCommands = {"run", "dev", "pack", "reference"};

// The long options a command's --help lists (its "-h,--help" aside).
std::set<std::string> ParserOptions(const std::string& command) {
    const Result help = Virelune({command, "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    std::set<std::string> names;
    std::istringstream lines(help.out);
    std::string line;
    const std::regex option(R"(^  (?:-\w,)?(--[\w-]+))");
    for (std::smatch m; std::getline(lines, line);)
        if (std::regex_search(line, m, option) && m[1] != "--help") names.insert(m[1]);
    return names;
}

struct Table {
    bool found = false;
    std::string text;                            // the rows, as they stand
    std::map<std::string, std::string> options;  // option -> its row
};

// The table that follows the line "<!-- options: virelune COMMAND -->".
Table OptionTable(const std::string& file, const std::string& command) {
    std::ifstream in(std::filesystem::path(VIRELUNE_SOURCE_DIR) / file);
    Table table;
    std::string line;
    const std::string marker = "<!-- options: virelune " + command + " -->";
    while (std::getline(in, line) && line != marker) {}
    if (!in) return table;
    table.found = true;
    const std::regex name(R"(^\| `(?:-\w, )?(--[\w-]+))");
    while (std::getline(in, line) && line.starts_with("|")) {
        table.text += line + "\n";
        if (std::smatch m; std::regex_search(line, m, name)) table.options[m[1]] = line;
    }
    return table;
}

TEST(OptionTables, EveryOptionOfEveryCommandHasOneRowInTheReadmeAndTheDocs) {
    for (const auto& command : kCommands) {
        const auto parsed = ParserOptions(command);
        ASSERT_FALSE(parsed.empty()) << "virelune " << command << " --help lists no option";
        for (const std::string file : {"README.md", "docs/scripting.md"}) {
            const Table table = OptionTable(file, command);
            ASSERT_TRUE(table.found) << file << " has no line \"<!-- options: virelune " << command
                                     << " -->\" followed by the table of the command's options";
            for (const auto& option : parsed)
                EXPECT_TRUE(table.options.contains(option))
                    << "virelune " << command << " has the option " << option << ", which the table after \"<!-- "
                    << "options: virelune " << command << " -->\" in " << file << " lacks: add a row \"| `" << option
                    << " VALUE` | what it does |\" there and the same row "
                    << "in the other of README.md and docs/scripting.md";
            for (const auto& [option, row] : table.options)
                EXPECT_TRUE(parsed.contains(option))
                    << file << " lists " << option << " for virelune " << command
                    << ", which its parser does not know: remove the row or add the option\n  " << row;
        }
        EXPECT_EQ(OptionTable("README.md", command).text, OptionTable("docs/scripting.md", command).text)
            << "the tables of virelune " << command << "'s options in README.md and docs/scripting.md differ: "
            << "they are one table, copied";
    }
}

TEST(HelpCommand, PrintsTheHelpOfTheCommandNamed) {
    for (const auto& command : kCommands) {
        const Result direct = Virelune({command, "--help"});
        const Result help = Virelune({"help", command});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.out, direct.out) << command;
    }
    const Result root = Virelune({"help"});
    EXPECT_EQ(root.status, 0);
    EXPECT_EQ(root.out, Virelune({"--help"}).out);
    for (const auto& command : kCommands) EXPECT_THAT(root.out, HasSubstr("  " + command + " "));

    const Result unknown = Virelune({"help", "fly"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("unknown command 'fly'"));
}

}  // namespace
