/*
 * Tests the words the window page sends into the app loop, each a verb that may be followed by a
 * colon and an argument, such as "open:gitea" or "shelf-add:" with an address. Every test drives a
 * LoopRig. It starts the loop, feeds user events and states reads, then sends words through
 * rig.page. It then checks what the rig records: workers started or held, scripts sent to the
 * shell, consoles and opened addresses, files in the rig's folder, and the app's status line and
 * entries. Worker counts are usually taken as a before value after drop_workers, so only the word
 * under test shows up.
 */
#include "ps_output.h"
#include "page_words.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_lock.h"
#include "apps.h"
#include "catalogue_fixtures.h"
#include "console_starts.h"
#include "documents.h"
#include "envfile.h"
#include "files.h"
#include "loop_rig.h"
#include "platform.h"
#include "shelf.h"
#include "test_recipes.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Fixture with one LoopRig per test. start and add are the shared setup steps.
class PageWords : public testing::Test {
 protected:
  LoopRig rig;

  /// Starts the loop and applies a states read with the given states.
  void start(std::map<std::string, AppState> states = {}) {
    rig.start();
    // Dropping workers after the start and after the resume clears what they held, so later checks
    // of held workers see only what the words cause.
    rig.drop_workers();
    rig.user(Resumed{});
    rig.drop_workers();
    // The read is numbered with the app's refreshes_started count and carries the given states.
    rig.user(rig.read(rig.app().refreshes_started, std::move(states)));
  }
  // Puts a recipe file into the folder's recipes subfolder. The tests call it before start, so the
  // loop loads it as an added app.
  void add(std::string_view file, std::string_view text) { put_file(rig.folder.path() / "recipes" / file, text); }
};

// ---- app commands ----

TEST_F(PageWords, OpenTwiceStartsOneCommand) {
  start();
  const std::size_t before = rig.workers.started;
  // Two page words and a menu click for the same app. The first marks gitea busy with "open" and
  // the later two find it busy, so exactly one worker is started.
  rig.page("open:gitea");
  rig.page("open:gitea");
  rig.user(MenuClicked{"open:gitea"});
  EXPECT_EQ(rig.workers.started, before + 1);
  EXPECT_EQ(rig.entry("gitea").busy, "open");
  EXPECT_EQ(rig.submenu("gitea").text, "Gitea  -  starting ...");
  // While the app is busy, its open item stays disabled.
  EXPECT_FALSE(rig.item("open:gitea").enabled);
}

TEST_F(PageWords, RemoveOnlyForAnAppWhoseContainersStand) {
  struct Case {
    AppState state;
    bool starts;
  };
  // Only the three states whose containers exist without the app being ready allow remove. Ready,
  // starting, not installed and unknown start nothing.
  const std::vector<Case> cases{{AppState::state("exited"), true},  {AppState::state("partly running"), true},
                                {AppState::state("created"), true}, {AppState::ready(), false},
                                {AppState::starting(), false},      {AppState::not_installed(), false},
                                {AppState::unknown(), false}};
  for (const Case& c : cases) {
    // Each case gets its own rig, so a remove started in one case cannot leave gitea busy for the
    // next.
    LoopRig fresh;
    fresh.start();
    fresh.drop_workers();
    // Here the states read numbered 1 comes before the resume, the reverse of the fixture's start
    // order.
    fresh.user(fresh.read(1, {{"gitea", c.state}}));
    fresh.user(Resumed{});
    fresh.drop_workers();
    const std::size_t before = fresh.workers.started;
    fresh.page("remove:gitea");
    // The state's text is printed on failure to name the failing case.
    EXPECT_EQ(fresh.workers.started, before + (c.starts ? 1 : 0)) << testing::PrintToString(c.state.text);
    EXPECT_EQ(fresh.entry("gitea").busy, c.starts ? std::optional<std::string>("remove") : std::nullopt);
    if (c.starts) {
      EXPECT_EQ(fresh.submenu("gitea").text, "Gitea  -  removing ...");
    }
  }
}

TEST_F(PageWords, EachCommandWordRunsItsCommandForTheApp) {
  // The scripted runner reports one running container for ps and succeeds for stop. The stop must
  // name that container.
  rig.world.runner->on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-gitea\trunning\t\n")));
  rig.world.runner->on("podman", {"stop"}, ScriptedRunner::ok());
  rig.start();
  rig.settle();
  rig.page("stop:gitea");
  // Settling again lets the stop command end and lets the read that follows it arrive, which is
  // what makes the entry idle below.
  rig.settle();
  const auto runs = rig.world.runner->run_lines();
  EXPECT_NE(std::find(runs.begin(), runs.end(), "podman stop torvo-gitea"), runs.end());
  EXPECT_EQ(rig.entry("gitea").busy, std::nullopt);  // the read after CommandDone made it idle
  EXPECT_EQ(rig.app().status_line, "Podman is running");
}

TEST_F(PageWords, WordsThatMatchNothingDoNothing) {
  start();
  rig.user(ShowWindow{});
  // Clearing the scripts after ShowWindow lets the loop check that every later script is a render.
  rig.shell.scripts.clear();
  const std::string line = rig.app().status_line;
  const std::size_t before = rig.workers.started;
  // The list covers an empty word, unknown verbs, a verb with no argument or an empty one, unknown
  // ids, a wrongly cased id, and words that do not apply to a built-in app.
  for (const char* text :
       {"", "frobnicate", "Refresh", "open", "open:", "open:nope", "stop:Gitea", "frobnicate:gitea", "lesson:nope",
        "first:nope", "passwords:gitea", "forget:nope", "shelf-take:nowhere", "shelf-install:"}) {
    // The note is set before each word, so the check below proves the word itself cleared it.
    rig.app().status_note = "a note";
    rig.page(text);
    EXPECT_EQ(rig.app().status_note, std::nullopt) << text;  // every word clears the note
    EXPECT_EQ(rig.app().status_line, line) << text;
    EXPECT_EQ(rig.workers.started, before) << text;
    // Every script sent is a render. No outcome, shelves or other script appears.
    EXPECT_EQ(rig.shell.scripts_of("render").size(), rig.shell.scripts.size()) << text;
  }
  // No console was started and no address was opened by any of these words.
  EXPECT_TRUE(rig.shell.consoles.empty());
  EXPECT_TRUE(rig.world.opened().empty());
}

// ---- recipes from text ----

TEST_F(PageWords, APreviewOfMoreThan65536BytesIsRefusedWithTheCoresMessage) {
  start();
  rig.user(ShowWindow{});
  // padded_to stretches a valid recipe to 65537 bytes, one past the 65536 the test name gives, so
  // only its size is at fault.
  const std::string big = padded_to(sample_recipe("notes", "Notes", 34567), 65537);
  rig.page("preview:" + big);
  const std::expected<Admission, std::string> refused =
      std::unexpected(std::string("This is too large to be a recipe."));
  // The expected message is taken from admit_recipe itself. The page's outcome script must carry
  // that same refusal under the preview verb.
  EXPECT_EQ(admit_recipe(big, builtin_recipes()).error(), refused.error());
  EXPECT_EQ(rig.shell.scripts_of("outcome"),
            std::vector<std::string>{"outcome(" + build_outcome("preview", refused) + ")"});
  EXPECT_FALSE(fs::exists(rig.folder.path() / "recipes" / "notes.yaml"));
}

TEST_F(PageWords, APreviewWritesNothingAndAnAddKeepsTheRecipeAndReloads) {
  start();
  rig.user(ShowWindow{});
  const std::string text = sample_recipe("notes", "Notes", 34567);
  rig.page("preview:" + text);
  EXPECT_FALSE(fs::exists(rig.folder.path() / "recipes" / "notes.yaml"));
  EXPECT_EQ(find_entry(rig.app(), "notes"), nullptr);
  // The add writes the text under its id as notes.yaml, and the reload makes an entry and a
  // submenu named after the recipe.
  rig.page("add:" + text);
  EXPECT_EQ(read_file(rig.folder.path() / "recipes" / "notes.yaml").value_or(""), text);
  EXPECT_EQ(rig.entry("notes").recipe->name, "Notes");
  EXPECT_EQ(rig.submenu("notes").text, "Notes");
  // Both outcome scripts are built from the same admission and differ only by their verb.
  const Admission admitted{read_recipe(text).value(), false};
  EXPECT_EQ(rig.shell.scripts_of("outcome"),
            (std::vector<std::string>{"outcome(" + build_outcome("preview", admitted) + ")",
                                      "outcome(" + build_outcome("add", admitted) + ")"}));
  // The same text again replaces the recipe; with the window closed nothing is sent.
  rig.handle(WindowCloseRequested{});
  rig.page("add:" + text);
  EXPECT_EQ(rig.shell.scripts_of("outcome").size(), 2u);
}

TEST_F(PageWords, AnAddedTextDropsTheOriginOfAnEarlierRecipeOfItsId) {
  // The recipe came from the Zelk's own shelf; then the user pastes the very same text.
  const std::string text = sample_recipe("notes", "Notes", 34567);
  const std::string shelf_recipe = "https://zelk.app/shelf/notes.yaml";
  add("notes.yaml", text);
  // keep_origin records the address beside the recipe, and after start the entry's from field
  // shows it.
  ASSERT_TRUE(keep_origin(rig.folder.path(), "notes", shelf_recipe, text));
  start();
  ASSERT_EQ(rig.entry("notes").recipe->from, shelf_recipe);

  // Adding the identical text from the page clears from and deletes the origin file, while the
  // recipe text stays unchanged.
  rig.page("add:" + text);
  EXPECT_EQ(rig.entry("notes").recipe->from, "");
  EXPECT_FALSE(fs::exists(origin_path(rig.folder.path(), "notes")));
  EXPECT_EQ(read_file(recipe_path(rig.folder.path(), "notes")).value_or(""), text);
}

TEST_F(PageWords, AnAddWithoutADataFolderSaysSo) {
  // With no home there is no data folder, so the add is refused with this message and nothing is
  // written.
  rig.world.home = std::nullopt;
  start();
  rig.user(ShowWindow{});
  rig.page("add:" + sample_recipe("notes", "Notes", 34567));
  const std::expected<Admission, std::string> refused = std::unexpected(std::string("No home directory was found."));
  EXPECT_EQ(rig.shell.scripts_of("outcome"),
            std::vector<std::string>{"outcome(" + build_outcome("add", refused) + ")"});
}

// ---- shelves ----

ShelfOffer offer(std::string address, std::string text) {
  auto recipe = read_recipe(text);
  return ShelfOffer{address.substr(address.rfind('/') + 1),
                    address,
                    text,
                    ShelfOffer::State::New,
                    recipe ? std::optional<Recipe>(*recipe) : std::nullopt,
                    ""};
}

TEST_F(PageWords, ShelfWordsPassEverythingAfterTheFirstColonAsTheAddress) {
  start();
  // The address holds a port colon and a colon in its path. Splitting at the first colon only,
  // after "shelf-add", hands all of it to curl.
  const std::string address = "https://example.org:8443/a:b/shelf.yaml";
  // curl is scripted to fail with exit code 7, so only the fetch's arguments are checked, not a
  // stored shelf.
  rig.world.runner->on("curl", {}, ScriptedRunner::failed(7, "curl: (7) Failed to connect\n"));
  rig.page("shelf-add:" + address);
  rig.settle();
  const auto runs = rig.world.runner->runs();
  ASSERT_FALSE(runs.empty());
  const auto fetch = std::find_if(runs.begin(), runs.end(), [](const RecordedRun& r) { return r.program == "curl"; });
  ASSERT_NE(fetch, runs.end());
  EXPECT_EQ(fetch->args, curl_arguments(address, fetch_size_limit, fetch_curl_seconds));
  EXPECT_EQ(rig.app().shelves.size(), 1u);  // the default shelf, gathered anyway

  // The shelves file is written directly with two addresses. Forget must drop only the named one
  // and leave the other on its own line.
  write_shelf_addresses(rig.folder.path(), std::vector<std::string>{address, "https://example.org/x.yaml"}).value();
  rig.page("shelf-forget:" + address);
  rig.settle();
  EXPECT_EQ(read_file(shelves_path(rig.folder.path())).value_or(""), "https://example.org/x.yaml\n");
  rig.page("shelves");
  // The bare shelves word leaves exactly one held worker.
  EXPECT_EQ(rig.workers.held.size(), 1u);
}

TEST_F(PageWords, AShelfAddressThatIsNeverFetchedIsAnsweredAtOnceForWhatItIs) {
  start();
  rig.user(ShowWindow{});
  const std::vector<ShelfView> shown{ShelfView{"https://example.org/a/shelf.yaml", std::nullopt, "A", {}}};
  rig.user(ShelvesRead{std::nullopt, shown});
  rig.shell.scripts.clear();
  rig.drop_workers();
  // The host holds bytes outside plain ASCII, so the word is refused before any fetch.
  const std::string address = "https://b\xc3\xbc" "cher.example/shelf.yaml";
  rig.page("shelf-add:" + address);
  EXPECT_TRUE(rig.workers.held.empty());  // no worker fetches every shelf again first
  // deliver hands the answer to the loop. The shelves script keeps the shelves shown before and
  // carries the word as its last part.
  rig.deliver();
  const std::string refusal = "\"" + address +
                              "\" is not an address the Zelk fetches. Its host holds characters other than plain "
                              "ASCII; write the host in its \"xn--\" form.";
  EXPECT_EQ(rig.shell.scripts_of("shelves"),
            std::vector<std::string>{"shelves(" + shelves_document(refusal, shown, "shelf-add:" + address) + ")"});
  EXPECT_TRUE(rig.world.runner->runs().empty());

  // The same shelf with a "#fragment" is not a second one, and goes out with the address.
  write_shelf_addresses(rig.folder.path(), std::vector<std::string>{"https://example.org/a/shelf.yaml"}).value();
  rig.world.runner->on("curl", {}, ScriptedRunner::ok("shelf: 1\nname: A\nrecipes:\n  - a.yaml\n"));
  // The fragment is ignored when matching stored addresses. The add leaves the file as it was, and
  // the forget with the fragment still removes the stored address.
  rig.page("shelf-add:https://example.org/a/shelf.yaml#week-3");
  rig.settle();
  EXPECT_EQ(read_file(shelves_path(rig.folder.path())).value_or(""), "https://example.org/a/shelf.yaml\n");
  rig.page("shelf-forget:https://example.org/a/shelf.yaml#week-3");
  rig.settle();
  EXPECT_EQ(read_file(shelves_path(rig.folder.path())).value_or(""), "");
}

TEST_F(PageWords, TakingAShelfRecipeKeepsItWithItsOriginAndMarksTheOffers) {
  start();
  rig.user(ShowWindow{});
  const std::string lf = sample_recipe("notes", "Notes", 34567);
  // The same recipe with CRLF line ends, and then a recipe with a different name under the same id
  // notes.
  const std::string crlf = sample_recipe("notes", "Notes", 34567, "\r\n");
  const std::string other = sample_recipe("notes", "Notes Two", 34567);
  const std::string a = "https://example.org/a/notes.yaml";
  const std::string b = "https://example.org/b/notes.yaml";
  const std::string c = "https://example.org/c/notes.yaml";
  // Shelf A offers the LF text. Shelf B offers the CRLF text and the other text. All three share
  // the id notes.
  std::vector<ShelfView> shelves{
      ShelfView{"https://example.org/a/shelf.yaml", std::nullopt, "A", {offer(a, lf)}},
      ShelfView{"https://example.org/b/shelf.yaml", std::nullopt, "B", {offer(b, crlf), offer(c, other)}},
  };
  rig.user(ShelvesRead{std::nullopt, shelves});
  rig.shell.scripts.clear();
  rig.drop_workers();

  rig.page("shelf-take:" + a);
  EXPECT_EQ(read_file(recipe_path(rig.folder.path(), "notes")).value_or(""), lf);
  // The origin file holds two lines: the offer's address and the recipe's hash line.
  EXPECT_EQ(read_file(origin_path(rig.folder.path(), "notes")).value_or(""), a + "\n" + recipe_hash_line(lf) + "\n");
  EXPECT_EQ(rig.app().shelves[0].offers[0].state, ShelfOffer::State::Added);
  // The CRLF copy on another shelf counts as Added beside the LF text, while the different text
  // counts as Changed.
  EXPECT_EQ(rig.app().shelves[1].offers[0].state, ShelfOffer::State::Added);  // CRLF against LF
  EXPECT_EQ(rig.app().shelves[1].offers[1].state, ShelfOffer::State::Changed);
  EXPECT_EQ(rig.app().status_line, "Notes is in the list now.");
  EXPECT_EQ(rig.entry("notes").recipe->from, a);
  EXPECT_EQ(rig.entry("notes").busy, std::nullopt);
  EXPECT_EQ(rig.workers.held.size(), 1u);  // the reload's refresh
  EXPECT_EQ(rig.shell.scripts_of("shelves"),
            std::vector<std::string>{"shelves(" + shelves_document(std::nullopt, rig.app().shelves) + ")"});

  // Installing the other text replaces it and starts "open".
  rig.drop_workers();
  // Installing c replaces the recipe, swaps the Added and Changed marks across both shelves, and
  // starts "open" at once.
  rig.page("shelf-install:" + c);
  EXPECT_EQ(read_file(recipe_path(rig.folder.path(), "notes")).value_or(""), other);
  EXPECT_EQ(rig.app().shelves[0].offers[0].state, ShelfOffer::State::Changed);
  EXPECT_EQ(rig.app().shelves[1].offers[1].state, ShelfOffer::State::Added);
  EXPECT_EQ(rig.entry("notes").busy, "open");
  EXPECT_EQ(rig.entry("notes").recipe->name, "Notes Two");
  EXPECT_EQ(rig.workers.held.size(), 2u);  // the reload's refresh and the command
}

TEST_F(PageWords, AFailedTakeIsTheStatusNoteAndSendsNoShelves) {
  start();
  rig.user(ShowWindow{});
  const std::string taken = sample_recipe("gitea", "My Gitea", 34567);
  const std::string address = "https://example.org/a/gitea.yaml";
  rig.user(ShelvesRead{std::nullopt,
                       {ShelfView{"https://example.org/a/shelf.yaml", std::nullopt, "A", {offer(address, taken)}}}});
  rig.shell.scripts.clear();
  rig.page("shelf-take:" + address);
  // The id gitea belongs to a built-in app, so the take fails. Its message becomes the status
  // note, which the status line shows.
  EXPECT_EQ(rig.app().status_note, "The id \"gitea\" belongs to Gitea, which is built in. Choose another id.");
  EXPECT_EQ(rig.app().status_line, *rig.app().status_note);
  EXPECT_TRUE(rig.shell.scripts_of("shelves").empty());
  EXPECT_FALSE(fs::exists(recipe_path(rig.folder.path(), "gitea")));
}

TEST_F(PageWords, AnOfferThatWasNotFetchedCannotBeTaken) {
  start();
  const std::string address = "https://example.org/a/notes.yaml";
  // A Refused offer with empty text and no recipe, as after a failed fetch.
  ShelfOffer missing{"notes.yaml", address, "", ShelfOffer::State::Refused, std::nullopt, "could not be fetched"};
  rig.user(ShelvesRead{std::nullopt, {ShelfView{"https://example.org/a/shelf.yaml", std::nullopt, "A", {missing}}}});
  const std::string line = rig.app().status_line;
  rig.page("shelf-take:" + address);
  EXPECT_EQ(rig.app().status_line, line);
  // The take is refused so early that the recipes folder is not even made.
  EXPECT_FALSE(fs::exists(recipes_folder(rig.folder.path())));
}

// ---- forget ----

TEST_F(PageWords, ForgetTakesOutOnlyAnAddedAppKnownNotToBeInstalled) {
  add("notes.yaml", sample_recipe("notes", "Notes", 34567));
  // An origin file beside notes lets the final forget be seen deleting both files.
  put_file(origin_path(rig.folder.path(), "notes"), "https://example.org/notes.yaml\nabc\n");
  add("diary.yaml", sample_recipe("diary", "Diary", 34568));
  rig.start();
  rig.drop_workers();
  // Before any states read, forget refuses notes with the installed-or-built-in line.
  rig.page("forget:notes");  // not read yet
  EXPECT_EQ(rig.app().status_line, "Notes is still installed or built in, and stays in the list.");
  rig.user(rig.read(1, {{"diary", AppState::state("exited")}}));
  // gitea is built in and diary has exited containers, so neither can be forgotten.
  rig.page("forget:gitea");
  EXPECT_EQ(rig.app().status_line, "Gitea is still installed or built in, and stays in the list.");
  rig.page("forget:diary");
  EXPECT_EQ(rig.app().status_line, "Diary is still installed or built in, and stays in the list.");

  {
    // A command of another thread holds Notes (a console's first start, say): the word waits
    // for nothing and takes nothing out.
    std::promise<void> taken, done;
    // A second thread takes the app lock on notes. The promises keep it holding until the word
    // below has been checked.
    std::jthread console([&] {
      auto held = try_lock_app(rig.folder.path(), "notes");
      // Both the call and the lock must succeed for the refusal below to be about the lock.
      EXPECT_TRUE(held && *held);
      taken.set_value();
      done.get_future().wait();
    });
    taken.get_future().wait();
    // The word answers at once without waiting for the lock, and leaves the recipe in place.
    rig.page("forget:notes");
    EXPECT_EQ(rig.app().status_line, "Another Zelk command on Notes is running. Try again once it has ended.");
    EXPECT_TRUE(fs::exists(recipe_path(rig.folder.path(), "notes")));
    // Releasing done lets the thread return. The jthread is joined at the closing brace, before
    // the next forget.
    done.set_value();
  }
  // Now forget deletes the recipe and its origin, drops the entry and the open item, and leaves
  // diary in the list.
  rig.page("forget:notes");
  EXPECT_EQ(rig.app().status_line, "Notes is out of the list.");
  EXPECT_FALSE(fs::exists(recipe_path(rig.folder.path(), "notes")));
  EXPECT_FALSE(fs::exists(origin_path(rig.folder.path(), "notes")));
  EXPECT_EQ(find_entry(rig.app(), "notes"), nullptr);
  EXPECT_EQ(rig.shell.item("open:notes"), nullptr);
  EXPECT_NE(find_entry(rig.app(), "diary"), nullptr);
}

TEST_F(PageWords, ForgetRefusesWhileAnyContainerOfTheAppStands) {
  // A first start that failed after the helper was made: the app itself reads "not installed".
  add("pair.yaml", sample_recipe_with_helper("pair", "db", "Pair", 34570));
  rig.start();
  rig.drop_workers();
  StatesRead read = rig.read(1);
  // The read's rows are edited so pair reports a helper container while the app itself reads not
  // installed.
  for (StateRow& row : read.result->rows) {
    if (row.id == "pair") row.containers = {"torvo-pair-db"};
  }
  rig.user(std::move(read));
  ASSERT_EQ(rig.entry("pair").status, AppState::not_installed());

  rig.page("forget:pair");
  // Any standing container makes forget refuse with the remove hint, and the recipe and entry
  // stay.
  EXPECT_EQ(rig.app().status_line, "Pair is still installed. Remove it first: zelk remove pair");
  EXPECT_TRUE(fs::exists(recipe_path(rig.folder.path(), "pair")));
  EXPECT_NE(find_entry(rig.app(), "pair"), nullptr);

  // Once the read finds none of its containers, it can go.
  rig.user(rig.read(rig.app().refreshes_started));
  rig.page("forget:pair");
  EXPECT_EQ(rig.app().status_line, "Pair is out of the list.");
  EXPECT_FALSE(fs::exists(recipe_path(rig.folder.path(), "pair")));
}

TEST_F(PageWords, ForgetOfABusyAppDoesNothing) {
  add("notes.yaml", sample_recipe("notes", "Notes", 34567));
  start({{"notes", AppState::state("exited")}});
  // remove starts a command that marks notes busy, and the word below leaves the status line and
  // recipe untouched.
  rig.page("remove:notes");
  rig.user(rig.read(rig.app().refreshes_started + 1));  // the app is gone, the command not ended
  const std::string line = rig.app().status_line;
  rig.page("forget:notes");
  EXPECT_EQ(rig.app().status_line, line);
  EXPECT_TRUE(fs::exists(recipe_path(rig.folder.path(), "notes")));
}

// ---- passwords ----

TEST_F(PageWords, PasswordsShowTheMadeSecretsOfAnAddedAppWhileTheWindowIsOpen) {
  add("solo.yaml", solo_recipe_text);
  // The settings hold a port and a token with spaces around its value. Only SOLO_TOKEN is listed,
  // trimmed to "abc".
  put_file(settings_path(rig.folder.path(), "solo"), "TORVO_PORT=40123\nSOLO_TOKEN= abc \n");
  start({{"solo", AppState::ready()}});
  rig.page("passwords:solo");
  // With no window open, the word sends nothing.
  EXPECT_TRUE(rig.shell.scripts.empty());  // no window
  rig.user(ShowWindow{});
  rig.page("passwords:solo");
  // A built-in app has no made secrets here, so only solo's made script is sent.
  rig.page("passwords:gitea");
  const Recipe solo = read_recipe(solo_recipe_text).value();
  const std::vector<MadeItem> items{{"SOLO_TOKEN", "abc"}};
  EXPECT_EQ(rig.shell.scripts_of("made"),
            std::vector<std::string>{
                "made(" + made_document("Solo", path_to_utf8(settings_path(rig.folder.path(), "solo")), items) + ")"});
}

// ---- folders, pages and programs ----

TEST_F(PageWords, DataLessonAndFirstStepsOpenTheirAddresses) {
  add("solo.yaml", std::string(solo_recipe_text) + "  lesson: https://example.org/lesson\n");
  start();
  rig.page("data");
  rig.page("lesson:solo");
  rig.page("lesson:gitea");  // no lesson
  rig.page("first:gitea");
  rig.page("first:solo");  // not built in
  // Three addresses open: the data folder, solo's lesson and gitea's first-steps page.
  // lesson:gitea and first:solo open nothing.
  EXPECT_EQ(rig.world.opened(), (std::vector<std::string>{path_to_utf8(rig.folder.path()), "https://example.org/lesson",
                                                          "https://zelk.app/help/#first-gitea"}));
}

TEST_F(PageWords, DataMakesTheFolderWhenItIsNotThereYetOrSaysWhyItCannot) {
  // Home points at a folder not yet made, so the data word must create it before opening it.
  const fs::path home = rig.folder.path() / "not yet";
  rig.world.home = home;
  start();
  rig.page("data");
  EXPECT_TRUE(fs::is_directory(home));
  if (platform_word != "windows") {  // the program's own folder is its user's alone
    // Outside Windows the folder gets owner-only permissions.
    EXPECT_EQ(fs::status(home).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_EQ(rig.world.opened(), std::vector<std::string>{path_to_utf8(home)});

  // A file stands where the folder goes.
  fs::remove(home);
  put_file(home, "not a folder");
  // The expected error comes from make_data_folder on the same blocked path, so the status line
  // must carry the system's own wording.
  const auto refused = make_data_folder(home);  // what the system says of it
  ASSERT_FALSE(refused);
  rig.page("data");
  EXPECT_EQ(rig.app().status_line,
            "The data folder \"" + path_to_utf8(home) + "\" could not be opened: " + refused.error());
  // The failed data word opens nothing, so only the first open remains.
  EXPECT_EQ(rig.world.opened().size(), 1u);
}

TEST_F(PageWords, SetupStartsZelkInAConsoleWhenItIsNextToTheProgram) {
  start();
  // The shell's program folder is the rig's folder, where the program file is missing at first.
  rig.shell.folder = rig.folder.path();
  rig.page("setup");
  EXPECT_EQ(rig.app().status_line, "The setup could not be started: zelk.exe is not next to this program.");
  EXPECT_TRUE(rig.shell.consoles.empty());
  put_file(rig.folder.path() / "zelk.exe", "MZ");
  rig.page("setup");
  // With the file in place, setup starts one console built from setup_console_arguments for its
  // path, with no PATH value.
  EXPECT_EQ(rig.shell.consoles,
            (std::vector<FakeShell::Console>{
                {setup_console_arguments(path_to_utf8(rig.folder.path() / "zelk.exe")), std::nullopt}}));
  // When the program's folder cannot be read, that message passes into the status line.
  rig.shell.folder = std::unexpected(std::string("The program's own path could not be read."));
  rig.page("setup");
  EXPECT_EQ(rig.app().status_line, "The setup could not be started: The program's own path could not be read.");
}

TEST_F(PageWords, PodmanDesktopIsOpenedWhenFoundAndFetchedWhenNot) {
  start();
  rig.page("desktop");
  EXPECT_EQ(rig.app().status_line, "Podman Desktop could not be opened: Podman Desktop is not installed.");
  rig.page("desktop-get");
  // With Podman Desktop not found, desktop-get starts one fetching console.
  EXPECT_EQ(rig.shell.consoles, (std::vector<FakeShell::Console>{{desktop_get_console_arguments(), std::nullopt}}));

  rig.podman_desktop = fs::path("/opt/Podman Desktop/Podman Desktop.exe");
  // Once a path is known, desktop-get adds no console and desktop starts the program detached.
  rig.page("desktop-get");  // already there: nothing
  EXPECT_EQ(rig.shell.consoles.size(), 1u);
  rig.page("desktop");
  EXPECT_EQ(rig.shell.detached, std::vector<fs::path>{*rig.podman_desktop});

  // The same start error fills both words' failure lines.
  rig.shell.start_error = "Access is denied. (os error 5)";
  rig.page("desktop");
  EXPECT_EQ(rig.app().status_line, "Podman Desktop could not be opened: Access is denied. (os error 5)");
  rig.podman_desktop.reset();
  rig.page("desktop-get");
  EXPECT_EQ(rig.app().status_line, "Podman Desktop could not be fetched: Access is denied. (os error 5)");
}

TEST_F(PageWords, TheTerminalRunsTheRuntimeThatAnsweredWithItsFolderOnPath) {
  // PATH and the podman location shape the console's PATH: /opt/zelk, then the runtime's folder,
  // then the old PATH.
  rig.environment["PATH"] = "/usr/bin:/bin";
  rig.programs["podman"] = "/opt/podman/bin/podman";
  rig.start();
  rig.drop_workers();
  rig.page("terminal");  // Podman until a read names another runtime
  // A read naming Docker switches the runtime. programs has no docker entry, so only /opt/zelk is
  // put before the old PATH.
  rig.user(rig.read(1, {}, "Docker"));
  rig.page("terminal");
  EXPECT_EQ(rig.shell.consoles,
            (std::vector<FakeShell::Console>{
                {R"(/k "title podman - Valdroven AI Zelk & podman ps -a")", "/opt/zelk:/opt/podman/bin:/usr/bin:/bin"},
                {R"(/k "title docker - Valdroven AI Zelk & docker ps -a")", "/opt/zelk:/usr/bin:/bin"}}));
  rig.shell.start_error = "The system cannot find the file specified. (os error 2)";
  rig.page("terminal");
  // A failed console start puts the shell's error into the terminal's status line.
  EXPECT_EQ(rig.app().status_line,
            "The terminal could not be opened: The system cannot find the file specified. (os error 2)");
}

}  // namespace
}  // namespace zelk
