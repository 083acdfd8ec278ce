/*
 * Tests the console commands check, add and forget through run_command, on a fixture that loads
 * the catalogue from a temporary data folder. Recipe files are written by file_with, and web
 * addresses are answered by serve, which scripts the curl call that fetching makes. After anything
 * is written into recipes, reload reads the catalogue again and builds a new fake context while
 * keeping the output printed so far. The tests compare the printed text, the error text, the
 * runner's calls and the files left under recipes and apps.
 */
#include <gtest/gtest.h>

#include "ps_output.h"
#include "apps.h"
#include "catalogue_fixtures.h"
#include "files.h"
#include "envfile.h"
#include "platform.h"
#include "shelf.h"
#include "test_context.h"
#include "test_folder.h"
#include "zelk/commands.h"
#include "zelk/recipe_source.h"

namespace zelk {
namespace {

// What check and add print for sample_recipe("notes", "Notes", 34567); the tests append the lines
// expected after it.
const std::string notes_description =
    "Notes (Test)\n"
    "  An app for tests.\n"
    "  Image:    docker.io/library/nginx:1.27.3\n"
    "  Address:  http://127.0.0.1:34567/ (this computer only)\n"
    "  Data:     torvo-notes-data, inside the app at /data";

// Line add prints for a recipe taken from a file, or from an address outside the default shelf's
// folder.
const std::string nobody_reviewed =
    "Nobody has reviewed this recipe. It runs a program from the image named above: add it only if you trust "
    "who gave it to you.";
// Line add prints instead when the address lies in the default shelf's folder.
const std::string own_shelf_line =
    "It comes from the Zelk's own shelf. The Zelk team tries every recipe before it is put there.";

// A data folder with the catalogue as the console program would load it.
class RecipeCommand : public ::testing::Test {
 protected:
  TestFolder home;
  std::vector<Recipe> recipes;
  // Optional so that reload can build a new TestContext in place around the recipes it has just
  // read.
  std::optional<TestContext> fake;

  void SetUp() override { reload(); }

  void reload() {
    recipes = load_catalogue(home.path()).recipes;
    // The output is saved before emplace replaces the context, so text printed before a reload is
    // kept; on the first call, with no context yet, it starts empty.
    std::string output = fake ? fake->output.text : std::string();
    fake.emplace(home.path(), recipes);
    fake->output.text = output;
  }

  // Each command gets a fresh CommandContext from the current fake, so a reload between two runs
  // takes effect.
  CommandResult run(const Args& args) {
    CommandContext ctx = fake->context();
    return run_command(ctx, args);
  }

  std::string file_with(std::string_view name, std::string_view text) {
    // Files go under home/given, never into recipes, so a plain check leaves the recipes folder
    // absent.
    const auto path = home.path() / "given" / path_from_utf8(name);
    put_file(path, text);
    return path_to_utf8(path);
  }

  void serve(const std::string& address, std::string text) {
    // The scripted answer is tied to these exact curl arguments, including the 65536-byte limit,
    // so a fetch with other arguments does not get the text.
    fake->runner.on("curl", curl_arguments(address, 65536, 20), ScriptedRunner::ok(std::move(text)));
  }
};

TEST(IsWebAddress, Table) {
  EXPECT_TRUE(is_web_address("https://example.org/a.yaml"));
  EXPECT_TRUE(is_web_address("http://127.0.0.1:8080/a.yaml"));
  EXPECT_TRUE(is_web_address("http://example.org/a.yaml"));  // counts as an address, refused later
  // The scheme is matched case by case: upper-case HTTPS is not taken as an address.
  EXPECT_FALSE(is_web_address("HTTPS://example.org/a.yaml"));
  EXPECT_FALSE(is_web_address("ftp://example.org/a.yaml"));
  // One slash after the scheme is not enough to count as an address.
  EXPECT_FALSE(is_web_address("https:/example.org"));
  EXPECT_FALSE(is_web_address("notes.yaml"));
}

TEST_F(RecipeCommand, CheckOfAFilePrintsTheDescriptionAndTheCompletenessLine) {
  const std::string file = file_with("notes.yaml", sample_recipe("notes", "Notes", 34567));
  ASSERT_TRUE(run({"check", file}));
  EXPECT_EQ(fake->output.text, notes_description + "\n\nThe recipe is complete. This Zelk could run it.\n");
  // Checking a local file runs no program at all and creates no recipes folder.
  EXPECT_TRUE(fake->runner.runs().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes"));
}

TEST_F(RecipeCommand, CheckOfAnAddressFetchesWithCurl) {
  const std::string address = "https://example.org/notes.yaml";
  serve(address, sample_recipe("notes", "Notes", 34567));
  ASSERT_TRUE(run({"check", address}));
  EXPECT_EQ(fake->output.text, notes_description + "\n\nThe recipe is complete. This Zelk could run it.\n");
  // Exactly one program call: the curl that serve scripted.
  ASSERT_EQ(fake->runner.run_lines().size(), 1u);
}

// Plain http to a remote host is refused by its text alone, before the runner is called.
TEST_F(RecipeCommand, CheckOfAPlainRemoteAddressIsRefusedBeforeCurl) {
  auto result = run({"check", "http://example.org/app.yaml"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "\"http://example.org/app.yaml\" is not an address the Zelk fetches. It starts with \"https://\"; "
            "plain \"http://\" is taken from this computer only (127.0.0.1 or localhost).");
  EXPECT_TRUE(fake->runner.runs().empty());
}

TEST_F(RecipeCommand, AddressesThatReachAnotherHostOrManyAreRefusedBeforeCurl) {
  // Both commands share the same address check, so each refusal is tried with check and with add.
  for (const std::string word : {"check", "add"}) {
    const std::string user = "It names a user before its host (\"@\"); the Zelk fetches without one.";
    // An @ before the host is refused even when the part before it is a local host with an empty
    // password, since the host reached is the one after the @; a bracket is refused with the hint
    // to write it percent-encoded.
    for (const auto& [address, reason] : std::vector<std::pair<std::string, std::string>>{
             {"http://127.0.0.1:x@evil.org/app.yaml", user},
             {"http://localhost:@evil.org/app.yaml", user},
             {"https://example.org/[1-100000].yaml", "It holds \"[\", which is written \"%5B\" in an address."}}) {
      auto result = run({word, address});
      ASSERT_FALSE(result) << word << " " << address;
      EXPECT_EQ(result.error(), "\"" + address + "\" is not an address the Zelk fetches. " + reason) << word;
    }
  }
  EXPECT_TRUE(fake->runner.runs().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes"));
}

TEST_F(RecipeCommand, CheckOfARefusedRecipeNamesTheArgument) {
  const std::string file = file_with("bad.yaml", "x-zelk:\n  format: 1\n");
  // The expected message comes from read_recipe itself, so the test pins only how check frames it:
  // the file path, a line break and two spaces.
  auto expected = read_recipe("x-zelk:\n  format: 1\n");
  ASSERT_FALSE(expected);
  auto result = run({"check", file});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), file + "\n  " + expected.error());
  EXPECT_EQ(fake->output.text, "");
}

TEST_F(RecipeCommand, CheckOfATakenPortPrintsTheDescriptionThenFails) {
  // Port 35678 belongs to a built-in app of the catalogue, so check prints the description and
  // then fails on the port.
  const std::string file = file_with("notes.yaml", sample_recipe("notes", "Notes", 35678));
  auto result = run({"check", file});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Port 35678 is the port of n8n. Choose another one.");
  // The description is printed in full, ending at its Data line, and no completeness line follows.
  EXPECT_TRUE(fake->output.text.starts_with("Notes (Test)\n")) << fake->output.text;
  EXPECT_TRUE(fake->output.text.ends_with("  Data:     torvo-notes-data, inside the app at /data\n"));
}

TEST_F(RecipeCommand, CheckOfANewVersionOfAnAddedAppSaysItWouldReplaceIt) {
  // An earlier recipe with the same id but port 34000 is already in recipes; reload makes the
  // catalogue hold it.
  put_file(home.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34000));
  reload();
  const std::string file = file_with("notes.yaml", sample_recipe("notes", "Notes", 34567));
  ASSERT_TRUE(run({"check", file}));
  EXPECT_EQ(fake->output.text, notes_description +
                                   "\n\nThe recipe is complete. This Zelk could run it.\n"
                                   "It would replace the recipe with the same id that was added before.\n");
}

TEST_F(RecipeCommand, FileOfTheLimitIsReadAndOneByteMoreIsNot) {
  // padded_to grows the text to exactly 65536 bytes, the largest size accepted; at 65537 the file
  // is refused by its size.
  const std::string exact = file_with("exact.yaml", padded_to(sample_recipe("notes", "Notes", 34567), 65536));
  ASSERT_TRUE(run({"check", exact}));
  const std::string over = file_with("over.yaml", padded_to(sample_recipe("notes", "Notes", 34567), 65537));
  auto result = run({"check", over});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), over + " is too large to be a recipe: a recipe has at most 64 KiB (65,536 bytes).");
}

TEST_F(RecipeCommand, FileThatIsNotUtf8) {
  // A lone high byte after plain letters is not valid UTF-8, so the file is refused.
  const std::string file = file_with("latin1.yaml", "name: caf\xe9\n");
  EXPECT_EQ(run({"check", file}).error(), file + " is not UTF-8 text. Save it as UTF-8 text and try again.");
  // A byte-order mark, as some Windows editors put first, is read past.
  const std::string marked = file_with("marked.yaml", "\xEF\xBB\xBF" + sample_recipe("notes", "Notes", 34567));
  EXPECT_TRUE(run({"check", marked}));
}

TEST_F(RecipeCommand, MissingFile) {
  const std::string file = path_to_utf8(home.path() / "absent.yaml");
  auto result = run({"add", file});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(file + " could not be read: ")) << result.error();
  // The system's reason is kept in the message, with its error number at the end.
  EXPECT_TRUE(result.error().ends_with(" (os error 2)")) << result.error();
}

TEST_F(RecipeCommand, UsageWithoutAnArgument) {
  EXPECT_EQ(run({"check"}).error(), "Usage: zelk check <file>");
  EXPECT_EQ(run({"add"}).error(), "Usage: zelk add <file>");
  // forget takes an app id rather than a file.
  EXPECT_EQ(run({"forget"}).error(), "Usage: zelk forget <app>");
}

TEST_F(RecipeCommand, AddFromAnAddressKeepsTheRecipeAndItsOrigin) {
  const std::string address = "https://example.org/recipes/notes.yaml";
  // CRLF line ends show that the stored file keeps the fetched bytes unchanged.
  const std::string text = sample_recipe("notes", "Notes", 34567, "\r\n");
  serve(address, text);
  ASSERT_TRUE(run({"add", address}));
  EXPECT_EQ(fake->output.text, notes_description +
                                   "\n\nNotes is in the list now.\n" + nobody_reviewed +
                                   "\nStart it with: zelk start notes\n");
  EXPECT_EQ(read_file(home.path() / "recipes" / "notes.yaml").value(), text);
  // notes.from holds the source address and a hash line of the text; recipe_origin reads the
  // address back for this text.
  EXPECT_EQ(read_file(home.path() / "recipes" / "notes.from").value(),
            address + "\n" + recipe_hash_line(text) + "\n");
  EXPECT_EQ(recipe_origin(home.path(), "notes", text), address);
}

TEST_F(RecipeCommand, AddFromTheDefaultShelfsFolderSaysSo) {
  // An address in the default shelf's folder prints the own-shelf line instead of the unreviewed
  // warning.
  const std::string address = "https://zelk.app/shelf/notes.yaml";
  serve(address, sample_recipe("notes", "Notes", 34567));
  ASSERT_TRUE(run({"add", address}));
  EXPECT_EQ(fake->output.text, notes_description + "\n\nNotes is in the list now.\n" + own_shelf_line +
                                   "\nStart it with: zelk start notes\n");
}

TEST_F(RecipeCommand, SameTextFromAFileIsNotReviewedAndDropsTheOldOrigin) {
  const std::string address = "https://zelk.app/shelf/notes.yaml";
  const std::string text = sample_recipe("notes", "Notes", 34567);
  serve(address, text);
  ASSERT_TRUE(run({"add", address}));
  ASSERT_TRUE(std::filesystem::exists(home.path() / "recipes" / "notes.from"));
  // reload makes the stored recipe part of the catalogue, so the second add counts as a
  // replacement.
  reload();
  fake->output.text.clear();
  const std::string file = file_with("notes.yaml", text);
  // The same text added from a file no longer counts as from the shelf: the warning comes back and
  // notes.from is deleted.
  ASSERT_TRUE(run({"add", file}));
  EXPECT_EQ(fake->output.text, notes_description + "\n\nNotes is in the list now.\n" + nobody_reviewed +
                                   "\nIt replaces the recipe added before. The next start makes the container "
                                   "anew; its data stays.\nStart it with: zelk start notes\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes" / "notes.from"));
  EXPECT_EQ(recipe_origin(home.path(), "notes", text), "");
}

// The recipe's port changed, and the settings file keeps the port the app had: add says which
// port the next start uses and why, and so does the start.
TEST_F(RecipeCommand, AddOfARecipeWithAnotherPortSaysTheSettingsKeepTheOldOne) {
  ASSERT_TRUE(run({"add", file_with("notes.yaml", sample_recipe("notes", "Notes", 34567))}));
  // The settings file now pins the old port 34567.
  ASSERT_TRUE(write_settings(home.path(), "notes", "TORVO_PORT=34567\n"));
  reload();
  fake->output.text.clear();
  // moved.yaml keeps the id notes but asks for port 34600.
  ASSERT_TRUE(run({"add", file_with("moved.yaml", sample_recipe("notes", "Notes", 34600))}));
  const std::string kept = "Notes uses port 34567, not the recipe's 34600: its settings file keeps TORVO_PORT=34567, "
                           "and that counts. To take the recipe's port, write TORVO_PORT=34600 in " +
                           path_to_utf8(settings_path(home.path(), "notes")) + " and start it again.\n";
  EXPECT_TRUE(fake->output.text.ends_with("The next start makes the container anew; its data stays.\n" + kept +
                                          "Start it with: zelk start notes\n"))
      << fake->output.text;

  reload();
  fake->output.text.clear();
  // Scripted runtime: no containers listed, image present, run succeeds; with a free port and a
  // probe answering 200, the start ends as ready and repeats the note about the kept port.
  fake->runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  fake->runner.on("podman", {"image", "exists"}, ScriptedRunner::ok());
  fake->runner.on("podman", {"run"}, ScriptedRunner::ok());
  fake->port_free = [](std::uint16_t) { return true; };
  fake->probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(200); };
  ASSERT_TRUE(run({"start", "notes"}));
  EXPECT_TRUE(fake->output.text.ends_with("Notes is ready: http://127.0.0.1:34567/\n" + kept)) << fake->output.text;
}

// A new recipe whose data volume has another name leaves the old one's data behind: said,
// with the ways to go on, for the volumes the runtime has; one it lacks holds nothing.
TEST_F(RecipeCommand, AddThatReplacesARecipeSaysWhichDataTheNewOneDoesNotUse) {
  ASSERT_TRUE(run({"add", file_with("notes.yaml", sample_recipe("notes", "Notes", 34567))}));
  // Same id and port, but the data volume is torvo-notes-files instead of torvo-notes-data.
  const std::string moved = file_with("moved.yaml", sample_recipe_with_volume("notes", "torvo-notes-files", "Notes",
                                                                              34567));
  const std::string replaced =
      "It replaces the recipe added before, whose data is in the data volume torvo-notes-data. The new recipe does "
      "not use it: the next start makes Notes anew without that data.\n"
      "  To keep using the data, add the recipe from before again. Otherwise ";
  // Each case says which runtime answers ps, whether volume calls succeed, and the line add must
  // then print.
  struct Case {
    const char* runtime;  // the one that answers, or none
    bool volume_there;
    std::string line;
  };
  // With no runtime answering, the advice names none; when the volume call fails, the old volume
  // counts as absent and add prints the plain replacement line.
  const Case cases[] = {
      {"podman", true,
       replaced + "keep a copy with \"podman volume export torvo-notes-data -o <file>\", or remove it with "
                  "\"podman volume rm torvo-notes-data\"."},
      {"docker", true, replaced + "back it up, or remove it with \"docker volume rm torvo-notes-data\"."},
      {nullptr, true, replaced + "back it up or remove it with your container runtime."},
      {"podman", false,
       "It replaces the recipe added before. The next start makes the container anew; its data stays."},
  };
  for (const Case& c : cases) {
    reload();
    fake->output.text.clear();
    // Both runtimes are scripted in every round: only the chosen one answers ps, and the volume
    // call succeeds or fails for both as the case says.
    for (const char* rt : {"podman", "docker"}) {
      const bool answers = c.runtime && std::string(c.runtime) == rt;
      fake->runner.on(rt, {"ps"}, answers ? ScriptedRunner::ok() : ScriptedRunner::failed(1));
      fake->runner.on(rt, {"volume"}, c.volume_there ? ScriptedRunner::ok("") : ScriptedRunner::failed(1));
    }
    ASSERT_TRUE(run({"add", moved}));
    EXPECT_NE(fake->output.text.find("\n" + c.line + "\nStart it with: zelk start notes\n"), std::string::npos)
        << fake->output.text;
    // Puts the earlier recipe back, so the next case again replaces a recipe that uses
    // torvo-notes-data.
    ASSERT_TRUE(write_file_atomically(home.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567)));
  }
}

TEST_F(RecipeCommand, AddOfABuiltInIdIsRefusedWithTheArgumentAndStoresNothing) {
  // The id of a built-in app is refused before anything is stored or printed.
  const std::string file = file_with("n8n.yaml", sample_recipe("n8n", "Other", 34567));
  auto result = run({"add", file});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), file + "\n  The id \"n8n\" belongs to n8n, which is built in. Choose another id.");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes" / "n8n.yaml"));
  EXPECT_EQ(fake->output.text, "");
}

TEST_F(RecipeCommand, ForgetOfABuiltInAppAsksNoRuntime) {
  // A built-in app is refused from the catalogue alone, so no runtime is asked.
  EXPECT_EQ(run({"forget", "gitea"}).error(), "Gitea is built in and stays in the list.");
  EXPECT_TRUE(fake->runner.runs().empty());
}

TEST_F(RecipeCommand, ForgetOfAnUnknownApp) {
  auto result = run({"forget", "nope"});
  ASSERT_FALSE(result);
  // The error lists the ids to choose from, built-in ones first.
  EXPECT_TRUE(result.error().starts_with("Unknown app \"nope\". Choose: n8n, ")) << result.error();
}

TEST_F(RecipeCommand, ForgetOfAnInstalledAppFails) {
  put_file(home.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
  reload();
  // A listed container counts as installed even when it has exited, so forget refuses and the
  // recipe file stays.
  fake->runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-notes\texited\t\n")));
  EXPECT_EQ(run({"forget", "notes"}).error(), "Notes is still installed. Remove it first: zelk remove notes");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "recipes" / "notes.yaml"));
}

TEST_F(RecipeCommand, ForgetWithoutARuntimeDeletesNothing) {
  put_file(home.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
  reload();
  // Neither runtime can be found; forget fails rather than take the app as not installed.
  fake->runner.on("podman", {"ps"}, std::unexpected(RunError::not_found()));
  fake->runner.on("docker", {"ps"}, std::unexpected(RunError::not_found()));
  auto result = run({"forget", "notes"});
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "recipes" / "notes.yaml"));
}

TEST_F(RecipeCommand, ForgetTakesBothFilesOutAndLeavesTheRest) {
  put_file(home.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
  put_file(home.path() / "recipes" / "notes.from", "https://example.org/notes.yaml\nabc\n");
  put_file(home.path() / "apps" / "notes" / ".env", "NOTES_KEY=x\n");
  reload();
  // Only another app's container is listed, so notes is not installed and can be forgotten.
  fake->runner.on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-other\trunning\t\n")));
  ASSERT_TRUE(run({"forget", "notes"}));
  EXPECT_EQ(fake->output.text, "Notes is out of the list. Its data and settings were not touched.\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes" / "notes.yaml"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "recipes" / "notes.from"));
  // The app's settings under apps are left in place; forget removes only the two recipe files.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "apps" / "notes" / ".env"));
}

}  // namespace
}  // namespace zelk
