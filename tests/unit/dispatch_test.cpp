/*
 * Checks the shape of the usage text, then runs run_command for each argument list in a
 * TestContext with two fake recipes. Each parameterized case compares what was printed, whether
 * the command failed and with which whole message, and that no outside program was started. The
 * cases cover help and version words, unknown words with and without a suggestion, a word holding
 * terminal control characters, too many words, missing arguments, an unknown app and wrong shelf
 * subcommands.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "test_context.h"
#include "test_folder.h"
#include "zelk/commands.h"

namespace zelk {
namespace {

TEST(UsageText, HasTwentyFiveLinesAndItsLength) {
  EXPECT_EQ(usage_text.size(), 1588u);
  // The newline count plus one is the line count only because the last line has no newline, which
  // the next check requires.
  EXPECT_EQ(std::count(usage_text.begin(), usage_text.end(), '\n') + 1, 25);
  EXPECT_NE(usage_text.back(), '\n');
}

TEST(UsageText, SummariesStartInTheirColumns) {
  std::vector<std::string> lines;
  std::string_view rest = usage_text;
  while (true) {
    // On the last line find gives npos and substr takes the rest; the break comes before
    // remove_prefix, which would go past the end.
    auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  for (std::size_t number = 3; number <= 23; ++number) {
    const std::string& line = lines[number - 1];
    const std::size_t column = (number == 12 || number == 13 || number == 22 || number == 23) ? 32 : 23;
    if (number == 8 || number == 17) {
      EXPECT_EQ(line.find_first_not_of(' '), 23u) << line;
      continue;
    }
    EXPECT_EQ(line[column - 1], ' ') << line;
    EXPECT_NE(line[column], ' ') << line;
  }
}

struct DispatchCase {
  std::vector<std::string> args;
  std::string output;                   // what the command printed
  std::optional<std::string> failure;   // the whole failure message, none for success
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, GivesTheWholeResult) {
  TestFolder home;
  // Each case gets a fresh home and the recipes n8n and gitea, in that order, which is the order
  // the unknown-app message lists them in.
  std::vector<Recipe> recipes(2);
  recipes[0].id = "n8n";
  recipes[1].id = "gitea";
  TestContext fake(home.path(), recipes);
  CommandContext ctx = fake.context();
  CommandResult result = run_command(ctx, GetParam().args);
  if (GetParam().failure) {
    // ASSERT ends the case here, so error() is read only when there is one; on the success side,
    // gtest streams error() only if the check fails.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *GetParam().failure);
  } else {
    EXPECT_TRUE(result) << result.error();
  }
  EXPECT_EQ(fake.output.text, GetParam().output);
  // Every case is decided before any outside program would run, the unknown-app start included.
  EXPECT_TRUE(fake.runner.runs().empty());
}

const std::string usage_line = std::string(usage_text) + "\n";
// Failure messages come back without the program-name prefix and the final newline. The
// unknown-word message ends in a period, whereas a suggestion ends in its own question mark, so
// that tail starts at the blank line.
const std::string unknown_tail = std::string(".\n\n") + std::string(usage_text);
const std::string meant_tail = std::string("\n\n") + std::string(usage_text);
const std::string shelf_usage =
    "Usage: zelk shelf | zelk shelf add <address> | zelk shelf forget <address>";

INSTANTIATE_TEST_SUITE_P(
    Words, Dispatch,
    ::testing::Values(
        DispatchCase{{}, usage_line, std::nullopt},
        DispatchCase{{"help"}, usage_line, std::nullopt},
        DispatchCase{{"--help"}, usage_line, std::nullopt},
        DispatchCase{{"-h", "extra"}, usage_line, std::nullopt},
        DispatchCase{{"version"}, "zelk 0.2.0-alpha.15\n", std::nullopt},
        DispatchCase{{"--version"}, "zelk 0.2.0-alpha.15\n", std::nullopt},
        DispatchCase{{"HELP"}, "", "Unknown command \"HELP\". Did you mean \"help\"?" + meant_tail},
        DispatchCase{{""}, "", "Unknown command \"\"" + unknown_tail},
        // A terminal shows the word as it is written, never obeys what is in it.
        DispatchCase{{"st\x1b]0;x\a\u202e"}, "", "Unknown command \"st\\x1b]0;x\\x07\\u202e\"" + unknown_tail},
        DispatchCase{{"lst"}, "", "Unknown command \"lst\". Did you mean \"list\"?" + meant_tail},
        DispatchCase{{"strat"}, "", "Unknown command \"strat\". Did you mean \"start\"?" + meant_tail},
        DispatchCase{{"lsit"}, "", "Unknown command \"lsit\". Did you mean \"list\"?" + meant_tail},
        DispatchCase{{"backpack"}, "", "Unknown command \"backpack\"" + unknown_tail},
        DispatchCase{{"start", "n8n", "gitea"}, "", "\"gitea\" is one word too many. Usage: zelk start <app>"},
        DispatchCase{{"list", "all", "apps"}, "", "\"all\" and the words after it are too many. Usage: zelk list"},
        DispatchCase{{"remove", "--everything", "--yes", "now"}, "",
                     "\"now\" is one word too many. Usage: zelk remove <app>, or: zelk remove --everything"},
        DispatchCase{{"logs", "n8n", "db", "x"}, "", "\"x\" is one word too many. Usage: zelk logs <app> [helper]"},
        DispatchCase{{"start"}, "", "Usage: zelk start <app>"},
        DispatchCase{{"install"}, "", "Usage: zelk install <app>"},
        DispatchCase{{"open"}, "", "Usage: zelk open <app>"},
        DispatchCase{{"stop"}, "", "Usage: zelk stop <app>, or: zelk stop --all"},
        DispatchCase{{"remove"}, "", "Usage: zelk remove <app>, or: zelk remove --everything"},
        DispatchCase{{"logs"}, "", "Usage: zelk logs <app> [helper]"},
        DispatchCase{{"backup"}, "", "Usage: zelk backup <app> [folder]"},
        DispatchCase{{"forget"}, "", "Usage: zelk forget <app>"},
        DispatchCase{{"start", "wiki"}, "", "Unknown app \"wiki\". Choose: n8n, gitea."},
        DispatchCase{{"restore", "n8n"}, "", "Usage: zelk restore <app> <folder>"},
        DispatchCase{{"check"}, "", "Usage: zelk check <file>"},
        DispatchCase{{"add"}, "", "Usage: zelk add <file>"},
        DispatchCase{{"update", "now"}, "", "Usage: zelk update, or: zelk update look"},
        DispatchCase{{"shelf", "add"}, "", shelf_usage},
        DispatchCase{{"shelf", "list"}, "", shelf_usage},
        DispatchCase{{"shelf", "drop", "https://example.org/shelf.yaml"}, "", shelf_usage}));

}  // namespace
}  // namespace zelk
