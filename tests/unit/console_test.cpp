/*
 * Runs the real zelk console program as a child process through SystemRunner and checks its
 * stdout, stderr and exit code for each argument list. Each test first sets ZELK_HOME, and where
 * needed the profile variable, through ScopedEnv so the child sees them, then calls the fixture's
 * zelk helper. The cases cover the usage and version words, unknown commands, and words with
 * spaces, quotes, backslashes or non-ASCII text arriving whole. They also cover the no-home error,
 * the fallback from an empty ZELK_HOME to the profile folder, a ZELK_HOME that names a file, and a
 * relative ZELK_HOME made absolute.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_programs.h"
#include "platform.h"
#include "runner.h"
#include "scoped_env.h"
#include "test_folder.h"
#include "zelk/commands.h"

namespace zelk {
namespace {

// The console program as a real process, with the environment a test sets for it.
class ConsoleTest : public ::testing::Test {
 protected:
  // Waits at most 60 seconds. A run that could not be made at all, as opposed to one that exits
  // nonzero, is recorded as a test failure with its error text, and an empty RunOutput comes back
  // so the caller's checks fail instead of value() throwing.
  RunOutput zelk(const std::vector<std::string>& args) {
    auto run = SystemRunner().run_captured(zelk_program(), args, std::chrono::seconds(60));
    EXPECT_TRUE(run.has_value()) << fmt_run_error(run.error());
    return run.value_or(RunOutput{});
  }
  std::string folder_text() const { return path_to_utf8(folder.path()); }
  // The fallback home comes from USERPROFILE on Windows and from HOME elsewhere; a test that
  // clears or fills it must touch the one the program reads, or the machine's own home would
  // decide the result.
  static std::string profile_variable() { return platform_word == "windows" ? "USERPROFILE" : "HOME"; }

  TestFolder folder;
  // usage_text has no trailing newline, so the printed usage is that text plus one newline.
  const std::string usage = std::string(usage_text) + "\n";
  const std::string no_home = "zelk: no home directory was found. Set ZELK_HOME.\n";
};

TEST_F(ConsoleTest, NoArgumentsPrintsTheUsage) {
  const ScopedEnv home("ZELK_HOME", folder_text());
  const RunOutput run = zelk({});
  EXPECT_EQ(run.stdout_text, usage);
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(ConsoleTest, HelpWordsPrintTheUsage) {
  const ScopedEnv home("ZELK_HOME", folder_text());
  for (const std::string word : {"help", "--help", "-h"}) {
    const RunOutput run = zelk({word});
    EXPECT_EQ(run.stdout_text, usage) << word;
    EXPECT_EQ(run.stderr_text, "") << word;
    EXPECT_EQ(run.exit_code, 0) << word;
  }
}

TEST_F(ConsoleTest, VersionPrintsTheProgramsVersion) {
  const ScopedEnv home("ZELK_HOME", folder_text());
  for (const std::string word : {"version", "--version"}) {
    const RunOutput run = zelk({word});
    EXPECT_EQ(run.stdout_text, "zelk 0.2.0-alpha.15\n") << word;
    EXPECT_EQ(run.stderr_text, "") << word;
    EXPECT_EQ(run.exit_code, 0) << word;
  }
}

TEST_F(ConsoleTest, AnUnknownWordGivesTheUsageOnErrorsAndExitCodeOne) {
  const ScopedEnv home("ZELK_HOME", folder_text());
  // The extra word "more" is not named: only the first word is reported, and the usage goes to
  // stderr with the error, leaving stdout empty.
  const RunOutput run = zelk({"frob", "more"});
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_EQ(run.stderr_text, "zelk: Unknown command \"frob\".\n\n" + usage);
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(ConsoleTest, ArgumentsArriveWhole) {
  const ScopedEnv home("ZELK_HOME", folder_text());
  // Each word must reach the child as exactly one unchanged argument: the empty word, a space,
  // embedded quotes and a trailing backslash are what command-line quoting can split, drop or
  // merge, and the non-ASCII text must survive the encoding.
  for (const std::string word : {"", "two words", R"(say "hi")", R"(ends\)", "grüße ✓"}) {
    const RunOutput run = zelk({word});
    EXPECT_EQ(run.stderr_text, "zelk: Unknown command \"" + word + "\".\n\n" + usage) << word;
    EXPECT_EQ(run.exit_code, 1) << word;
  }
}

TEST_F(ConsoleTest, WithoutAnyHomeOnlyTheNoHomeLineIsWritten) {
  const ScopedEnv home("ZELK_HOME", std::nullopt);
  const ScopedEnv profile(profile_variable(), std::nullopt);
  // Even version and an unknown word give only the no-home line, so the home is looked up before
  // any command word is acted on.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"version"}, std::vector<std::string>{"frob"}}) {
    const RunOutput run = zelk(args);
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_EQ(run.stderr_text, no_home);
    EXPECT_EQ(run.exit_code, 1);
  }
}

TEST_F(ConsoleTest, EmptyHomeVariablesCountAsNotSet) {
  const ScopedEnv home("ZELK_HOME", "");
  const ScopedEnv profile(profile_variable(), "");
  const RunOutput run = zelk({"version"});
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_EQ(run.stderr_text, no_home);
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(ConsoleTest, AnEmptyZelkHomeFallsBackToTheProfileFolder) {
  const ScopedEnv home("ZELK_HOME", "");
  const ScopedEnv profile(profile_variable(), folder_text());
  const RunOutput run = zelk({"version"});
  EXPECT_EQ(run.stdout_text, "zelk 0.2.0-alpha.15\n");
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_EQ(run.exit_code, 0);
  // Nothing is created in the data folder just by starting.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".torvo"));
}

// A ZELK_HOME that names a file: said once, at the start, with the next step; nothing runs.
TEST_F(ConsoleTest, AZelkHomeThatIsAFileIsSaidOnceAtTheStart) {
  const std::filesystem::path file = folder.path() / "not a folder";
  { std::ofstream(file) << "x"; }
  const ScopedEnv home("ZELK_HOME", path_to_utf8(file));
  const RunOutput run = zelk({"start", "gitea"});
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_EQ(run.stderr_text, "zelk: The data folder " + path_to_utf8(file) +
                                 " is a file, not a folder, so the Zelk has nowhere to keep the apps' settings and "
                                 "recipes. Set ZELK_HOME to a folder (or move that file away), then try again.\n");
  EXPECT_EQ(run.exit_code, 1);
}

// A relative ZELK_HOME is taken once from the folder the program started in, and doctor says so.
TEST_F(ConsoleTest, ARelativeZelkHomeIsMadeWholeAtTheStartAndDoctorSaysSo) {
  const std::string relative = "zelk relative data";
  // The expected whole path is resolved from the test process's current folder, so the test
  // expects the child to start in that same folder.
  const std::string whole = path_to_utf8(std::filesystem::absolute(relative));
  const ScopedEnv home("ZELK_HOME", relative);
  const RunOutput run = zelk({"doctor"});
  EXPECT_TRUE(run.stdout_text.starts_with(
      "Data:    " + whole + "\n"
      "         ZELK_HOME says \"" + relative + "\", a folder relative to where the Zelk was started; this run "
      "took it from there. To use this data folder from any folder, set ZELK_HOME=" + whole + "\n"
      "Recipes: 4 built in\n"))
      << run.stdout_text;
  // Doctor reports the folder without creating it.
  EXPECT_FALSE(std::filesystem::exists(relative));
}

}  // namespace
}  // namespace zelk
