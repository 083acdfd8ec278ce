/*
 * Drives the window loop through LoopRig, which records the shell's calls, menu, tooltip, notices
 * and page scripts, keeps a clock the tests advance, scripts the runner and holds worker jobs
 * until settle runs them or drop_workers discards them. Each test feeds events with user, handle
 * and page, and hands in StatesRead answers built by read with the refresh number they answer. It
 * then checks the app's entries, status line and note against the menu, tooltip and rendered
 * scripts. Reads older than one already applied change nothing, and only a read started after a
 * command ended clears it, so most tests pass rig.app().refreshes_started to make theirs current.
 * The later tests route workers.elsewhere to real threads and poll with deliver_until.
 */
#include "ps_output.h"
#include "window_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "catalogue_fixtures.h"
#include "command_ends.h"
#include "documents.h"
#include "event_queue.h"
#include "files.h"
#include "loop_rig.h"
#include "page_view.h"
#include "platform.h"
#include "scoped_env.h"
#include "shelf.h"
#include "tray_input.h"
#include "tray_menu.h"
#include "zelk/backup.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// The program title is the menu's first item and the whole tooltip when no app is ready; other
// tooltips start with it.
const std::string title = "Valdroven AI Zelk 0.2.0-alpha.15";
// The status line while the resume of the apps that ran before is still under way.
const std::string starting = "Starting what was running before ...";

// Builds a plain item with no children; it is enabled unless told otherwise, and an empty id marks
// a text-only line such as the title or an address.
MenuItem item(std::string id, std::string text, bool enabled = true) {
  return MenuItem{MenuItem::Kind::Item, std::move(id), std::move(text), enabled, {}};
}
MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, {}, {}, true, {}}; }
// Builds the submenu each app gets: "open:<id>" with the given text, "stop:<id>" titled Stop, a
// separator, then the address as a disabled line at index 3. For example, app_menu("n8n", "n8n",
// "Start and open", false, false, "") gives the items open:n8n and stop:n8n, both disabled, and an
// empty address.
MenuItem app_menu(std::string text, const std::string& id, std::string open, bool open_enabled, bool stop_enabled,
                  std::string address) {
  return MenuItem{MenuItem::Kind::Submenu,
                  {},
                  std::move(text),
                  true,
                  {item("open:" + id, std::move(open), open_enabled), item("stop:" + id, "Stop", stop_enabled),
                   separator(), item({}, std::move(address), false)}};
}

// ---- the start ----

TEST(WindowLoop, InitShowsTheIconWithTheWholeMenuAndStartsRefreshResumeAndUpdates) {
  LoopRig rig;
  // Without the window switch, nothing needs a timed refresh, so the start asks for a plain wait
  // with no deadline.
  EXPECT_EQ(rig.start(), ControlFlow::wait());
  EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"add_tray_icon"});
  EXPECT_EQ(rig.shell.tooltip, title);
  // Before any read, no app has an address, and every open and stop is disabled; the status item
  // in the second group shows the starting line.
  const TrayMenu expected{{
      item({}, title, false),
      item("window", "Open the Zelk"),
      separator(),
      app_menu("n8n", "n8n", "Start and open", false, false, ""),
      app_menu("Gitea", "gitea", "Start and open", false, false, ""),
      app_menu("Open WebUI", "open-webui", "Start and open", false, false, ""),
      app_menu("Ollama", "ollama", "Start and open", false, false, ""),
      separator(),
      item({}, starting, false),
      item("refresh", "Refresh"),
      item("data", "Open the data folder"),
      item("update", "Look for a newer version"),
      separator(),
      item("quit", "Quit (apps keep running)"),
  }};
  EXPECT_EQ(rig.shell.menu, expected);
  // The start hands three jobs to the workers; the update check is checked apart, through
  // update_thread.
  EXPECT_EQ(rig.workers.started, 3u);
  ASSERT_TRUE(rig.update_thread);
  EXPECT_EQ(rig.app().status_line, starting);
  EXPECT_EQ(rig.app().runtime_name, "Podman");
  // runtime_ok has no value until a read says whether the runtime answers.
  EXPECT_EQ(rig.app().runtime_ok, std::nullopt);
  EXPECT_TRUE(rig.app().resuming);
  EXPECT_TRUE(rig.shell.scripts.empty());  // no window, so nothing is rendered

  // The first refresh and the resume come back: the apps get their states and addresses.
  rig.settle();
  EXPECT_FALSE(rig.app().resuming);
  EXPECT_EQ(rig.app().status_line, "Podman is running");
  EXPECT_EQ(rig.item("open:gitea"), item("open:gitea", "Install and open"));
  EXPECT_EQ(rig.submenu("gitea").text, "Gitea  -  not installed");
  // The address is the disabled item at index 3 of the app's submenu, as app_menu lays it out.
  EXPECT_EQ(rig.submenu("gitea").items.at(3).text, "http://127.0.0.1:33009/");
  // With the window closed nothing reads the states again by itself.
  EXPECT_EQ(rig.app().refreshes_started, 2u);  // the first one, and the one after the resume
  EXPECT_TRUE(rig.workers.held.empty());
}

// When the tray icon cannot be added, the start ends with code 1 and makes no app state, and later
// events only return wait.
TEST(WindowLoop, WithoutItsIconTheProgramEndsWithCode1AndIgnoresEveryLaterEvent) {
  LoopRig rig;
  rig.shell.icon_error = "no notification area";
  EXPECT_EQ(rig.start(), ControlFlow::exit(1));
  EXPECT_EQ(rig.loop->app(), nullptr);
  EXPECT_EQ(rig.workers.started, 0u);
  EXPECT_EQ(rig.user(ShowWindow{}), ControlFlow::wait());
  EXPECT_EQ(rig.user(MenuClicked{"refresh"}), ControlFlow::wait());
  EXPECT_EQ(rig.shell.calls, std::vector<std::string>{"add_tray_icon"});
}

TEST(WindowLoop, UserEventsBeforeTheStartAreDropped) {
  LoopRig rig;
  // The loop is made here but never started, so a quit click must neither end it nor reach the
  // shell.
  rig.loop = make_window_loop(false, rig.shell, rig.proxy,
                              WindowServices{rig.world.services(), rig.workers.starter(), rig.clock, {}, {}, {}});
  EXPECT_EQ(rig.user(MenuClicked{"quit"}), ControlFlow::wait());
  EXPECT_TRUE(rig.shell.calls.empty());
}

TEST(WindowLoop, TheWindowSwitchOpensTheWindowAtTheStartAndRendersIt) {
  LoopRig rig;
  const ControlFlow flow = rig.start(true);
  EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"add_tray_icon", "open_window"}));
  EXPECT_EQ(rig.shell.scripts_of("render").size(), 1u);
  // With the window open, the loop wakes 10 s after now to refresh what it shows.
  EXPECT_EQ(flow, ControlFlow::wait_until(rig.clock->now() + 10s));
}

TEST(WindowLoop, QuitEndsWithCode0WithoutWaitingForTheWorkersWhichNeedNothingOfTheLoop) {
  LoopRig rig;
  // The stop succeeds, and ps reports the Gitea container running, so the Stop item is enabled
  // once settle applies the read.
  rig.world.runner->on("podman", {"stop"}, ScriptedRunner::ok());
  rig.world.runner->on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-gitea\trunning\t\n")));
  rig.start();
  rig.settle();
  // The stop job stays held in rig.workers, so it is still under way when quit is clicked.
  rig.page("stop:gitea");
  ASSERT_EQ(rig.workers.held.size(), 1u);
  const std::size_t runs = rig.world.runner->runs().size();
  // The first quit says what it waits for; the second ends at once.
  EXPECT_EQ(rig.user(MenuClicked{"quit"}), ControlFlow::wait());
  EXPECT_EQ(rig.user(MenuClicked{"quit"}), ControlFlow::exit(0));
  EXPECT_EQ(rig.world.runner->runs().size(), runs);  // no app is stopped by quitting

  // The loop is gone; the command still runs to its end on what it shares.
  rig.loop.reset();
  rig.workers.run_all();
  const auto events = rig.proxy->events();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::get<CommandDone>(events.back()).result);
  EXPECT_EQ(rig.world.runner->run_lines().back(), "podman stop torvo-gitea");
}

// Quit while commands run says which it waits for, by the icon too; a backup is asked to stop
// as Ctrl-C asks it in the console (it takes away its unfinished copy and starts the app
// again); once every command has ended the icon says what they came to, and the program ends
// a little later. No new command starts meanwhile.
TEST(WindowLoop, QuitWhileCommandsRunSaysWhichStopsABackupAndEndsOnceTheyHaveEnded) {
  LoopRig rig;
  rig.start();
  rig.drop_workers();
  // Answers the start's refresh 1: Gitea ready, n8n exited, so both a backup and a start can be
  // asked for.
  rig.user(rig.read(1, {{"gitea", AppState::ready()}, {"n8n", AppState::state("exited")}}));
  rig.page("backup:gitea");
  rig.page("open:n8n");
  rig.drop_workers();
  // stop_asked is the shared flag the loop sets for a running backup; nothing has set it yet.
  EXPECT_FALSE(rig.app().stop_asked->load());

  // With two commands under way, quit waits. The same text goes to the status line and, once, to
  // the icon as a notice.
  EXPECT_EQ(rig.user(MenuClicked{"quit"}), ControlFlow::wait());
  const std::string waiting =
      "Quitting once the start of n8n and the backup of Gitea has ended. A backup stops now, takes away its "
      "unfinished copy and starts its app again. Quit again to end the Zelk at once and leave that work unfinished.";
  EXPECT_EQ(rig.app().status_line, waiting);
  EXPECT_EQ(rig.shell.notices, std::vector<std::string>{waiting});
  // Quitting sets the flag the backup sees, as Ctrl-C does in the console.
  EXPECT_TRUE(rig.app().stop_asked->load());
  EXPECT_EQ(rig.item("quit").text, "Quit now (the work under way stays unfinished)");
  // While quitting, a new command gets no worker and leaves its app idle.
  rig.page("open:ollama");
  EXPECT_TRUE(rig.workers.held.empty());
  EXPECT_EQ(rig.entry("ollama").busy, std::nullopt);

  rig.user(CommandDone{std::unexpected(std::string("The backup was stopped; nothing was kept. Gitea runs again.")),
                       rig.entry("gitea").recipe});
  // One command still runs, so a passed deadline only waits and adds no second notice.
  EXPECT_EQ(rig.handle(WaitDeadlineReached{}), ControlFlow::wait());
  EXPECT_EQ(rig.shell.notices.size(), 1u);
  // When the last command ends, a notice joins each outcome in order, adds the closing sentence,
  // and the loop waits 5 s more before exiting.
  const ControlFlow last = rig.user(CommandDone{{}, rig.entry("n8n").recipe});
  const std::string ending = "Gitea: The backup was stopped; nothing was kept. Gitea runs again. n8n was started. "
                             "The Zelk ends now.";
  EXPECT_EQ(rig.shell.notices.back(), ending);
  EXPECT_EQ(rig.app().status_line, ending);
  EXPECT_EQ(last, ControlFlow::wait_until(rig.clock->now() + 5s));
  rig.clock->advance(5s);
  // Once the 5 s have passed, the deadline ends the program with code 0.
  EXPECT_EQ(rig.handle(WaitDeadlineReached{}), ControlFlow::exit(0));
}

// What a remove did is the card's last line only until the refresh after it: the status line
// keeps it until the user acts again.
TEST(WindowLoop, WhatARemoveDidHoldsTheStatusLine) {
  LoopRig rig;
  rig.start();
  rig.drop_workers();
  rig.user(rig.read(1, {{"gitea", AppState::state("exited")}}));
  rig.page("remove:gitea");
  rig.drop_workers();
  rig.user(CommandLine{"Gitea is removed. Its data volumes and settings are kept.", rig.entry("gitea").recipe});
  rig.user(CommandDone{{}, rig.entry("gitea").recipe});
  // The read answering the latest refresh clears the card's message, but the status line keeps the
  // remove's line.
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.entry("gitea").message, "");
  EXPECT_EQ(rig.app().status_line, "Gitea is removed. Its data volumes and settings are kept.");
  // Refresh is a page word, so it ends the held outcome and the line falls back to the runtime's
  // state.
  rig.page("refresh");
  EXPECT_EQ(rig.app().status_line, "Podman is running");
}

// ---- refreshes and wake-ups ----

TEST(WindowLoop, RefreshTicksStartARefreshOnlyAfterThreeSecondsAndNeverWhileAnAppIsBusy) {
  LoopRig rig;
  rig.start();
  rig.drop_workers();
  // The start's own refresh sets the baseline; the following ticks are measured from it.
  const std::size_t at_start = rig.workers.started;

  // After 2999 ms a tick starts nothing. At 3000 ms it starts one, and the next 3-second gap is
  // counted from that refresh.
  rig.clock->advance(2999ms);
  rig.user(RefreshTick{});
  EXPECT_EQ(rig.workers.started, at_start);
  rig.clock->advance(1ms);  // 3.000 s after the start's refresh
  rig.user(RefreshTick{});
  EXPECT_EQ(rig.workers.started, at_start + 1);
  rig.clock->advance(2999ms);
  rig.user(RefreshTick{});
  EXPECT_EQ(rig.workers.started, at_start + 1);
  rig.clock->advance(1ms);
  // This is the third refresh: the start's, the first tick's and this deadline's, so
  // refreshes_started is 3.
  rig.handle(WaitDeadlineReached{});  // a passed deadline counts as a tick
  EXPECT_EQ(rig.workers.started, at_start + 2);
  EXPECT_EQ(rig.app().refreshes_started, 3u);

  rig.page("open:gitea");
  // The open command takes a worker of its own; with Gitea busy, no refresh starts even 60 s
  // later.
  EXPECT_EQ(rig.workers.started, at_start + 3);  // the command
  rig.clock->advance(60s);
  rig.user(RefreshTick{});
  EXPECT_EQ(rig.workers.started, at_start + 3);
}

TEST(WindowLoop, TheLoopWakesToRefreshOnlyWhileTheWindowIsOpen) {
  LoopRig rig;
  EXPECT_EQ(rig.start(), ControlFlow::wait());
  EXPECT_EQ(rig.user(RefreshTick{}), ControlFlow::wait());
  // The time of the last refresh is the base for the window's 10-second wake-up.
  const LoopClock::time_point refreshed = rig.app().last_refresh;

  EXPECT_EQ(rig.user(ShowWindow{}), ControlFlow::wait_until(refreshed + 10s));
  rig.clock->advance(8s);
  // 8 s later, the answer is 3 s from now, not the 10-second mark.
  EXPECT_EQ(rig.page("nothing"), ControlFlow::wait_until(rig.clock->now() + 3s));  // never sooner than 3 s
  // Closing the window drops the timed wake-up, so a page word now gets a plain wait and the
  // shell's last call is close_window.
  rig.handle(WindowCloseRequested{});
  EXPECT_FALSE(rig.shell.open);
  EXPECT_EQ(rig.page("nothing"), ControlFlow::wait());
  EXPECT_EQ(rig.shell.calls.back(), "close_window");
}

// ---- states reads ----

TEST(WindowLoop, TheTooltipNamesTheReadyAppsInCatalogueOrder) {
  LoopRig rig;
  rig.start();
  rig.drop_workers();
  // Ollama is listed before Gitea, yet the tooltip follows catalogue order, and n8n, still
  // starting, is not counted as running.
  rig.user(rig.read(1, {{"ollama", AppState::ready()}, {"gitea", AppState::ready()}, {"n8n", AppState::starting()}}));
  EXPECT_EQ(rig.shell.tooltip, title + ": Gitea, Ollama running");
  rig.user(rig.read(2, {{"n8n", AppState::ready()}}));
  EXPECT_EQ(rig.shell.tooltip, title + ": n8n running");
  // A failed read leaves no app counted as running, so the tooltip is the title alone.
  rig.user(StatesRead{3, std::unexpected(std::string("podman broke"))});
  EXPECT_EQ(rig.shell.tooltip, title);
}

// The tray holds 127 UTF-16 units: the names that do not fit go whole and are counted, and the
// sentence keeps its verb.
TEST(WindowLoop, ATooltipTooLongForTheTrayCutsWholeNamesAndKeepsTheSentence) {
  LoopRig rig;
  // Nine recipes, wine01 to wine09, each named "Wine 0n Files app" with its own port, make the
  // running list too long for the tray.
  for (int n = 1; n <= 9; ++n) {
    const std::string id = "wine0" + std::to_string(n);
    put_file(rig.folder.path() / "recipes" / (id + ".yaml"),
             sample_recipe(id, "Wine 0" + std::to_string(n) + " Files app", 34500 + n));
  }
  rig.start();
  rig.drop_workers();
  std::map<std::string, AppState> states;
  for (int n = 1; n <= 9; ++n) states["wine0" + std::to_string(n)] = AppState::ready();
  rig.user(rig.read(1, states));
  // Four names fit whole; the other five are only counted, and "running" still ends the sentence.
  EXPECT_EQ(rig.shell.tooltip, title + ": Wine 01 Files app, Wine 02 Files app, Wine 03 Files app, Wine 04 Files app "
                                       "and 5 more running");
  EXPECT_LE(tray_tooltip(rig.shell.tooltip).size(), tray_tooltip_units);
}

TEST(WindowLoop, AStaleReadArrivingLastChangesNothing) {
  LoopRig rig;
  rig.start();  // refresh 1
  rig.drop_workers();
  // Only the start's refresh has run, so this tick is too soon; after 5 s the next tick starts
  // refresh 2.
  rig.user(RefreshTick{});  // too soon: no refresh
  rig.clock->advance(5s);
  rig.user(RefreshTick{});  // refresh 2
  // Refresh 2 answers first, under Docker with Gitea ready; this sets the runtime name, the line,
  // the menu and the tooltip.
  rig.user(rig.read(2, {{"gitea", AppState::ready()}}, "Docker"));
  const TrayMenu menu = rig.shell.menu;
  const std::string tooltip = rig.shell.tooltip;
  // Read 1 arrives after read 2, so its exited Gitea is ignored, and the menu and tooltip stay
  // exactly as read 2 left them.
  rig.user(rig.read(1, {{"gitea", AppState::state("exited")}}));
  EXPECT_EQ(rig.entry("gitea").status, AppState::ready());
  EXPECT_EQ(rig.app().runtime_name, "Docker");
  EXPECT_EQ(rig.app().status_line, "Docker is running");
  EXPECT_EQ(rig.shell.menu, menu);
  EXPECT_EQ(rig.shell.tooltip, tooltip);
  // A late failure of the old read does not mark the runtime as failing either.
  rig.user(StatesRead{1, std::unexpected(std::string("late failure"))});
  EXPECT_EQ(rig.entry("gitea").status, AppState::ready());
  EXPECT_EQ(rig.app().runtime_ok, true);
}

TEST(WindowLoop, AFinishedCommandIsClearedOnlyByAReadStartedAfterIt) {
  LoopRig rig;
  rig.start();  // refresh 1 is still out
  rig.drop_workers();
  rig.page("open:gitea");
  rig.drop_workers();
  // The end of the command starts refresh 2; until a read from that refresh arrives, the card
  // stays busy and finished.
  rig.user(CommandDone{{}, rig.entry("gitea").recipe});  // starts refresh 2
  EXPECT_TRUE(rig.entry("gitea").finished);
  EXPECT_EQ(rig.app().refreshes_started, 2u);

  // The read that began before the command ended knows nothing of it.
  rig.user(rig.read(1, {}));
  EXPECT_EQ(rig.entry("gitea").busy, "open");
  EXPECT_EQ(rig.submenu("gitea").text, "Gitea  -  starting ...");
  // Read 2 began after the end, so it clears both the busy word and the finished flag.
  rig.user(rig.read(2, {{"gitea", AppState::ready()}}));
  EXPECT_EQ(rig.entry("gitea").busy, std::nullopt);
  EXPECT_FALSE(rig.entry("gitea").finished);
  EXPECT_EQ(rig.submenu("gitea").text, "Gitea  -  running");
}

TEST(WindowLoop, AFailedReadAlsoClearsAFinishedCommand) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.page("open:gitea");
  rig.drop_workers();
  rig.user(CommandLine{"Pulling ...", rig.entry("gitea").recipe});
  rig.user(CommandDone{{}, rig.entry("gitea").recipe});
  // The read answering the latest refresh fails, and it still clears the finished command: no busy
  // word, no progress line, and the state becomes unknown.
  rig.user(StatesRead{rig.app().refreshes_started, std::unexpected(std::string("gone"))});
  EXPECT_EQ(rig.entry("gitea").busy, std::nullopt);
  EXPECT_EQ(rig.entry("gitea").message, "");
  EXPECT_EQ(rig.entry("gitea").status, AppState::unknown());
}

TEST(WindowLoop, EveryEventFromManyThreadsArrivesAndTheCommandDoneAfterThemClearsTheBusyWord) {
  LoopRig rig;
  rig.start();
  rig.settle();
  // Each of the four apps gets an open command, so each is busy and takes CommandLine progress.
  for (const char* id : {"n8n", "gitea", "open-webui", "ollama"}) rig.page(std::string("open:") + id);
  rig.drop_workers();

  std::mutex mutex;
  std::condition_variable woken;
  // The callback runs on the sending thread and wakes the loop below; the 10 ms wait_for also
  // covers a notify sent before the wait began.
  auto queue = std::make_shared<EventQueue>([&] { woken.notify_one(); });
  constexpr int per_thread = 5000;
  std::vector<std::shared_ptr<const Recipe>> recipes;
  for (const AppEntry& e : rig.app().entries) recipes.push_back(e.recipe);
  std::vector<std::jthread> senders;
  for (std::size_t t = 0; t < recipes.size(); ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        ASSERT_TRUE(queue->send(CommandLine{std::to_string(i), recipes[t]}));
      }
      ASSERT_TRUE(queue->send(CommandDone{{}, recipes[t]}));
    });
  }

  std::map<std::string, int> next_line;
  std::size_t handled = 0;
  // Four entries times 5000 lines plus one CommandDone each gives 20004 events to hand over.
  const std::size_t expected = recipes.size() * (per_thread + 1);
  while (handled < expected) {
    std::deque<UserEvent> events = queue->take_all();
    if (events.empty()) {
      std::unique_lock lock(mutex);
      woken.wait_for(lock, 10ms);
      continue;
    }
    for (UserEvent& event : events) {
      if (const auto* line = std::get_if<CommandLine>(&event)) {
        // The lines of one recipe arrive in order, and none arrives after that app's CommandDone.
        ASSERT_EQ(line->line, std::to_string(next_line[line->recipe->id]++)) << line->recipe->id;
        ASSERT_FALSE(rig.entry(line->recipe->id).finished);
      } else {
        // A CommandDone comes only after all 5000 lines of its recipe.
        ASSERT_EQ(next_line[std::get<CommandDone>(event).recipe->id], per_thread);
      }
      rig.user(std::move(event));
      ++handled;
    }
  }
  // Clearing the jthreads joins every sender before the entries are checked.
  senders.clear();
  for (const AppEntry& e : rig.app().entries) {
    EXPECT_TRUE(e.finished) << e.recipe->id;
    // Each card keeps its last line, "4999", until a read clears it.
    EXPECT_EQ(e.message, std::to_string(per_thread - 1));
  }
  rig.drop_workers();
  // The read answering the latest refresh clears every busy word and message.
  rig.user(rig.read(rig.app().refreshes_started, {}));
  for (const AppEntry& e : rig.app().entries) {
    EXPECT_EQ(e.busy, std::nullopt) << e.recipe->id;
    EXPECT_EQ(e.message, "");
  }
}

TEST(WindowLoop, ProgressLinesShowShortenedOnlyWhileTheAppIsBusy) {
  LoopRig rig;
  rig.start();
  rig.settle();
  // Gitea is not busy, so its progress line is dropped.
  rig.user(CommandLine{"Pulling ...", rig.entry("gitea").recipe});
  EXPECT_EQ(rig.entry("gitea").message, "");
  rig.page("open:gitea");
  rig.drop_workers();
  const std::string long_line(95, 'x');
  // The CR and LF around the line are trimmed. 95 characters are more than 90, so the first 90 are
  // shown, followed by " ...".
  rig.user(CommandLine{"\r\n" + long_line + "\r", rig.entry("gitea").recipe});
  EXPECT_EQ(rig.entry("gitea").message, std::string(90, 'x') + " ...");
  // A line of exactly 90 characters is shown whole.
  rig.user(CommandLine{std::string(90, 'y') + "\r", rig.entry("gitea").recipe});
  EXPECT_EQ(rig.entry("gitea").message, std::string(90, 'y'));
}

// ---- the status line and its note ----

TEST(WindowLoop, ACommandErrorHoldsTheStatusLineUntilTheNextPageWord) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.page("open:gitea");
  rig.drop_workers();
  // The leading newline and the indentation go; the note names the app once and keeps the second
  // line.
  rig.user(CommandDone{std::unexpected(std::string("\n  Podman could not start torvo-gitea.\nIt said: no")),
                       rig.entry("gitea").recipe});
  const std::string note = "Gitea: Podman could not start torvo-gitea.\nIt said: no";
  EXPECT_EQ(rig.app().status_line, note);
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.app().status_line, note);
  // The tray's status item carries only the note's first line.
  EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text, "Gitea: Podman could not start torvo-gitea.");
  // A tray menu click is not a page word, so the note survives the next read.
  rig.user(MenuClicked{"window"});  // not a page word: the note stays
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.app().status_line, note);
  // Any page word ends the note, and the next read brings back the runtime line.
  rig.page("nothing");
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.app().status_line, "Podman is running");
}

// The page shows the whole note: what failed, then what the program said, however long; the
// tray's status item shows the first line alone, shortened after a whole word.
TEST(WindowLoop, ACommandErrorNamesTheAppOnceAndGivesWhatTheProgramSaidALineOfItsOwn) {
  struct Case {
    std::string error;
    std::string note;
    std::string tray;
  };
  const std::string refused = "Gitea could not be started: \"podman run\" failed (exit code 126).";
  const std::string cause =
      "Error: cannot listen on the TCP port: listen tcp4 127.0.0.1:33009: bind: address already in use";
  const std::string long_first = "Gitea could not be started: \"podman start torvo-gitea-db torvo-gitea\" failed (exit "
                                 "code 125).";
  const std::string long_cause =
      "Error: unable to start container: initializing source docker://localhost:5000/gitea:1.21: pinging container "
      "registry localhost:5000: Get \"https://localhost:5000/v2/\": dial tcp 127.0.0.1:5000: connect: connection "
      "refused";
  // In each case, the indented "It said" lines lose their indentation, and the note keeps only the
  // last of them. Other extra lines are dropped, as for the runtime error. "Gitea: " is added only
  // when the text does not name the app already. The tray shortens a long first line after a whole
  // word and adds " ...".
  const std::vector<Case> cases{
      {refused + "\n    It said: Error: no such image", refused + "\nIt said: Error: no such image", refused},
      {refused, refused, refused},
      {refused + "\n    It said: " + cause, refused + "\nIt said: " + cause, refused},
      {long_first + "\n    It said: " + long_cause, long_first + "\nIt said: " + long_cause,
       "Gitea could not be started: \"podman start torvo-gitea-db torvo-gitea\" failed (exit code ..."},
      {"No usable container runtime was found.\n  Podman is not installed.",
       "Gitea: No usable container runtime was found.", "Gitea: No usable container runtime was found."},
      {"The volume could not be saved.\n    It said: first\n    It said: last \r\n",
       "Gitea: The volume could not be saved.\nIt said: last", "Gitea: The volume could not be saved."},
      // A tab would start the menu item's shortcut column.
      {"The volume\tcould not be saved.", "Gitea: The volume\tcould not be saved.",
       "Gitea: The volume could not be saved."},
  };
  // Each case starts a fresh rig with Gitea's start failing with the given text.
  for (const Case& c : cases) {
    LoopRig rig;
    rig.start();
    rig.settle();
    rig.page("open:gitea");
    rig.drop_workers();
    rig.user(CommandDone{std::unexpected(c.error), rig.entry("gitea").recipe});
    EXPECT_EQ(rig.app().status_note, c.note) << c.error;
    EXPECT_EQ(rig.app().status_line, c.note) << c.error;
    EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text, c.tray) << c.error;
  }
}

// What an action came to holds the line over the refresh that follows it and every later read,
// in the page and the tray, until the user acts again; the next action clears it at once.
TEST(WindowLoop, EveryOutcomeHoldsTheLineUntilTheUserActsAgain) {
  // The update address variable is unset for these cases, so the looks go to the address the
  // expected outcomes name.
  ScopedEnv address("ZELK_UPDATE_ADDRESS", std::nullopt);
  struct Case {
    std::string label;
    std::function<void(LoopRig&)> act;
    std::string outcome;
  };
  const std::string pad = sample_recipe("pad", "Pad", 34569);
  const std::string pad_address = "https://example.org/a/pad.yaml";
  // Each case acts once; settle then runs the work and the following refresh. The outcome must
  // hold through that refresh and a further read, and the next page word must clear it.
  const std::vector<Case> cases{
      {"a backup",
       [](LoopRig& rig) {
         rig.page("backup:gitea");
         rig.drop_workers();
         rig.user(CommandDone{{}, rig.entry("gitea").recipe});
       },
       "Gitea is backed up in the folder \"Valdroven AI Zelk backups\" in your user folder."},
      {"a model",
       [](LoopRig& rig) {
         rig.page("model:ollama");
         rig.drop_workers();
         rig.user(CommandDone{{}, rig.entry("ollama").recipe});
       },
       "The model llama3.2:3b is ready. In Open WebUI, choose it at the top of a new chat."},
      {"a failed start",
       [](LoopRig& rig) {
         rig.page("open:gitea");
         rig.drop_workers();
         rig.user(CommandDone{std::unexpected(std::string("Podman could not start torvo-gitea.")),
                              rig.entry("gitea").recipe});
       },
       "Gitea: Podman could not start torvo-gitea."},
      {"a forget", [](LoopRig& rig) { rig.page("forget:notes"); }, "Notes is out of the list."},
      {"a shelf recipe taken",
       [&](LoopRig& rig) {
         // The shelf offers a pad recipe that is not yet in the list; taking it adds the recipe to
         // the list.
         const ShelfOffer offer{"pad.yaml", pad_address, pad, ShelfOffer::State::New, read_recipe(pad).value(), ""};
         const ShelfView shelf{"https://example.org/a/shelf.yaml", std::nullopt, "A", {offer}};
         rig.user(ShelvesRead{std::nullopt, {shelf}});
         rig.page("shelf-take:" + pad_address);
       },
       "Pad is in the list now."},
      {"a look from the page",
       [](LoopRig& rig) {
         // The list that curl returns names no newer version, so the look says this is the newest
         // one.
         rig.world.runner->on("curl", {}, ScriptedRunner::ok("format 1\n"));
         rig.page("update-look");
       },
       "This is the newest version (0.2.0-alpha.15)."},
      {"a look from the tray",
       [](LoopRig& rig) {
         // curl fails, so the tray's look reports the list's address as not fetched.
         rig.world.runner->on("curl", {}, ScriptedRunner::failed(6, "curl: (6) Could not resolve host: zelk.app\n"));
         rig.user(MenuClicked{"update"});
       },
       "https://zelk.app/releases/latest.txt could not be fetched."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopRig rig;
    // The notes recipe is added to the list so that forget:notes has something to take out.
    put_file(rig.folder.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
    rig.start();
    rig.settle();
    c.act(rig);
    rig.settle();  // the work, and the refresh that follows it
    rig.user(rig.read(rig.app().refreshes_started));
    EXPECT_EQ(rig.app().status_line, c.outcome);
    EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text, c.outcome);
    rig.page("open:n8n");
    EXPECT_EQ(rig.app().status_line, "Podman is running");
    EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text, "Podman is running");
  }
}

// The second argument is a data folder ending in .torvo under /home/ana.
TEST(WindowLoop, TheBackupLineSaysUserFolderOnlyForTheDefaultDataFolder) {
  const std::filesystem::path home = path_from_utf8("/home/ana/.torvo");
  // With the third argument false, or with no folder given, the line speaks of the user folder.
  // With true and a folder, it names the backups folder beside the data folder's parent by its
  // full path.
  EXPECT_EQ(backup_done_line("Gitea", home, false),
            "Gitea is backed up in the folder \"Valdroven AI Zelk backups\" in your user folder.");
  EXPECT_EQ(backup_done_line("Gitea", home, true),
            "Gitea is backed up in the folder \"" +
                path_to_utf8(path_from_utf8("/home/ana") / "Valdroven AI Zelk backups") + "\".");
  EXPECT_EQ(backup_done_line("Gitea", std::nullopt, true),
            "Gitea is backed up in the folder \"Valdroven AI Zelk backups\" in your user folder.");
}

TEST(WindowLoop, TheModelsEndSaysWhereToChooseIt) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.page("model:ollama");
  // While the model is fetched, the Ollama submenu says so as its busy text.
  EXPECT_EQ(rig.submenu("ollama").text, "Ollama  -  fetching a model ...");
  rig.drop_workers();
  rig.user(CommandDone{{}, rig.entry("ollama").recipe});
  EXPECT_EQ(rig.app().status_line,
            "The model llama3.2:3b is ready. In Open WebUI, choose it at the top of a new chat.");
}

TEST(WindowLoop, AFailedReadWhileResumingKeepsTheStartingLineAndShowsItsErrorAfterwards) {
  LoopRig rig;
  rig.start();
  rig.drop_workers();
  // A failed read during the resume leaves the starting line in place and runtime_ok unset.
  rig.user(StatesRead{1, std::unexpected(std::string("No usable container runtime was found.\n  Podman ..."))});
  EXPECT_EQ(rig.app().status_line, starting);
  EXPECT_EQ(rig.app().runtime_ok, std::nullopt);
  rig.user(Resumed{});
  EXPECT_EQ(rig.app().status_line, starting);
  rig.drop_workers();
  // After the resume, read 2 fails the same way: the line shows the error's first line and the
  // runtime is marked failing.
  rig.user(StatesRead{2, std::unexpected(std::string("No usable container runtime was found.\n  Podman ..."))});
  EXPECT_EQ(rig.app().status_line, "No usable container runtime was found.");
  EXPECT_EQ(rig.app().runtime_ok, false);
}

TEST(WindowLoop, ANoteSetWhileTheRuntimeFailedGoesWhenItComesBack) {
  LoopRig rig;
  rig.start();
  rig.drop_workers();
  // A failed resume sets the note, and a failed read keeps it.
  rig.user(Resumed{std::unexpected(std::string("Not brought back: Gitea."))});
  EXPECT_EQ(rig.app().status_line, "Not brought back: Gitea.");
  rig.drop_workers();
  rig.user(StatesRead{2, std::unexpected(std::string("Podman is not running."))});
  EXPECT_EQ(rig.app().status_line, "Not brought back: Gitea.");
  // The first successful read afterwards drops the note, and the line shows the runtime's state.
  rig.user(rig.read(3));
  EXPECT_EQ(rig.app().status_note, std::nullopt);
  EXPECT_EQ(rig.app().status_line, "Podman is running");
}

TEST(WindowLoop, TheFirstNoticeOfTheCatalogueIsKeptAsTheNote) {
  LoopRig rig;
  // An unreadable recipe makes the catalogue report a notice at the start.
  put_file(rig.folder.path() / "recipes" / "broken.yaml", "services: [\n");
  rig.start();
  ASSERT_TRUE(rig.app().status_note);
  EXPECT_TRUE(rig.app().status_note->starts_with("The recipe ")) << *rig.app().status_note;
  rig.settle();
  EXPECT_EQ(rig.app().status_line, *rig.app().status_note);
  // The line shows only the first line of the catalogue's first notice.
  EXPECT_EQ(rig.app().status_line, first_line(rig.app().catalogue->notices.at(0)));
}

TEST(WindowLoop, TheFirstNoticeHoldsAfterEveryReloadAsAtTheStart) {
  LoopRig rig;
  put_file(rig.folder.path() / "recipes" / "broken.yaml", "services: [\n");
  rig.start();
  rig.settle();
  const std::string notice = first_line(rig.app().catalogue->notices.at(0));
  ASSERT_EQ(rig.app().status_line, notice);

  // Reloading the list, by refresh or by adding a recipe, brings the notice back as the line.
  rig.page("refresh");
  rig.settle();
  EXPECT_EQ(rig.app().status_line, notice);

  rig.page("add:" + sample_recipe("diary", "Diary", 34568));
  rig.settle();
  EXPECT_EQ(rig.app().status_line, notice);

  // What was done holds the line until the user acts again; the next reload shows the notice.
  rig.page("forget:diary");
  rig.settle();
  // An outcome holds the line over the reload that follows it, until the next page word.
  EXPECT_EQ(rig.app().status_line, "Diary is out of the list.");
  rig.page("refresh");
  EXPECT_EQ(rig.app().status_line, notice);

  const std::string text = sample_recipe("pad", "Pad", 34569);
  const std::string address = "https://example.org/a/pad.yaml";
  const ShelfOffer offer{"pad.yaml", address, text, ShelfOffer::State::New, read_recipe(text).value(), ""};
  rig.user(ShelvesRead{std::nullopt, {ShelfView{"https://example.org/a/shelf.yaml", std::nullopt, "A", {offer}}}});
  rig.page("shelf-take:" + address);
  rig.settle();
  EXPECT_EQ(rig.app().status_line, "Pad is in the list now.");
  rig.page("refresh");
  rig.settle();
  EXPECT_EQ(rig.app().status_line, notice);
  EXPECT_EQ(rig.app().status_note, notice);
}

// ---- a worker that cannot do its work ----

UpdateChecked found(std::string version, bool asked);

// Whether a worker throws or its thread cannot be made, what waited for it ends: the app's
// command, the resume, the shelf request the page shows as "Fetching ...", the install.
TEST(WindowLoop, AWorkerThatFailsComesBackAsItsOwnResultAndLeavesNothingWaiting) {
  // Each worker failure is tried in turn: the job's thread is refused, or the runner throws inside
  // the job.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "thrown");
    LoopRig rig;
    put_file(rig.folder.path() / "apps" / "gitea" / "running", "");  // the resume has work to do
    if (refused) {
      rig.workers.refuse = "no more threads";
    } else {
      rig.world.runner->throws = "the runtime broke";
    }
    // The text for each failure; it is used as the status line, as the app's note after "Gitea: ",
    // as the shelves problem and as the install problem.
    const std::string why = refused ? "The work could not be started: no more threads"
                                    : "The work stopped on an unexpected error: the runtime broke";
    rig.start();
    rig.settle();
    EXPECT_FALSE(rig.app().resuming);
    EXPECT_EQ(rig.app().status_line, why);

    // Known once (no start is offered while the runtime's reads fail), the app is started.
    rig.user(rig.read(rig.app().refreshes_started));
    rig.page("open:gitea");
    rig.settle();
    EXPECT_EQ(rig.entry("gitea").busy, std::nullopt);
    EXPECT_EQ(rig.app().status_line, "Gitea: " + why);

    rig.user(ShowWindow{});
    rig.page("shelves");
    rig.settle();
    // The page's shelf request ends with a shelves script that carries the same error and no
    // shelves.
    EXPECT_EQ(rig.shell.scripts_of("shelves"),
              std::vector<std::string>{"shelves(" + shelves_document(why, {}, "shelves") + ")"});

    rig.page("update-look");
    rig.settle();
    EXPECT_EQ(rig.app().status_line, why);

    // An offer is put in place directly, so that the update item can start an install that then
    // fails.
    rig.user(found("9.1.0", false));
    rig.page("update");
    rig.settle();
    ASSERT_TRUE(rig.app().update);
    EXPECT_FALSE(rig.app().update->installing);
    EXPECT_EQ(rig.app().update->problem, why);
    // A failed install keeps the offer, so the item still offers the same version.
    EXPECT_EQ(rig.item("update"), item("update", "Update to version 9.1.0"));
  }
}

// ---- updates ----

UpdateChecked found(std::string version, bool asked) {
  // Builds an update check that offers the given version; asked tells whether the user asked for
  // the look.
  return UpdateChecked{UpdateOffer{std::move(version), "zelk-setup.exe", std::string(64, 'a'), 7}, asked};
}

TEST(WindowLoop, AFoundVersionRetitlesTheUpdateItemAndAFailedInstallKeepsItWithItsProblem) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.user(found("9.1.0", false));
  EXPECT_EQ(rig.item("update"), item("update", "Update to version 9.1.0"));
  // A look the user did not ask for only renames the update item.
  EXPECT_EQ(rig.app().status_line, "Podman is running");  // a look nobody asked for says nothing

  rig.user(MenuClicked{"update"});
  // During the install, the item is disabled and the line names the version being fetched.
  EXPECT_EQ(rig.item("update"), item("update", "Updating ...", false));
  EXPECT_EQ(rig.app().status_line, "Fetching version 9.1.0 ...");
  ASSERT_EQ(rig.workers.held.size(), 1u);
  // A second click while installing starts no second job.
  rig.user(MenuClicked{"update"});  // already under way
  EXPECT_EQ(rig.workers.held.size(), 1u);
  // An offer that comes while installing does not replace the one being installed.
  rig.user(found("9.2.0", false));  // dropped while installing
  EXPECT_EQ(rig.app().update->offer.version, "9.1.0");

  rig.drop_workers();
  // The install reports a failure: the item offers the version again, the problem is kept on the
  // offer, and the line shows it.
  rig.user(
      UpdateInstalled{std::unexpected(std::string("The fetched file has 3 bytes and should have 7. It was deleted; "
                                                  "nothing was changed."))});
  EXPECT_EQ(rig.item("update"), item("update", "Update to version 9.1.0"));
  ASSERT_TRUE(rig.app().update);
  EXPECT_FALSE(rig.app().update->installing);
  EXPECT_EQ(rig.app().update->problem,
            "The fetched file has 3 bytes and should have 7. It was deleted; nothing was changed.");
  EXPECT_EQ(rig.app().status_line,
            "The fetched file has 3 bytes and should have 7. It was deleted; nothing was changed.");

  // Clicking again clears the old problem and starts a new install.
  rig.user(MenuClicked{"update"});
  EXPECT_EQ(rig.app().update->problem, std::nullopt);
  rig.drop_workers();
  // A successful install keeps the item disabled while the new version is put in place.
  rig.user(UpdateInstalled{});
  EXPECT_EQ(rig.app().status_line, "Putting the new version in place ...");
  EXPECT_EQ(rig.item("update"), item("update", "Updating ...", false));
}

TEST(WindowLoop, AnAskedLookSaysWhatItFound) {
  LoopRig rig;
  rig.start();
  rig.settle();
  // An asked look that finds no newer version names the current one.
  rig.user(UpdateChecked{std::optional<UpdateOffer>{}, true});
  EXPECT_EQ(rig.app().status_line, "This is the newest version (0.2.0-alpha.15).");
  // An asked look that fails shows the error's first non-empty line.
  rig.user(UpdateChecked{std::unexpected(std::string("\nThe list could not be fetched.\nmore")), true});
  EXPECT_EQ(rig.app().status_line, "The list could not be fetched.");
  rig.user(found("9.1.0", true));
  EXPECT_EQ(rig.app().status_line, "Version 9.1.0 is out.");
  rig.user(UpdateChecked{std::optional<UpdateOffer>{}, false});  // a look nobody asked for says nothing
  EXPECT_EQ(rig.app().status_line, "Version 9.1.0 is out.");
}

TEST(WindowLoop, TheUpdateItemInstallsWithTheWindowsStateOrLooksFirst) {
  ScopedEnv address("ZELK_UPDATE_ADDRESS", std::nullopt);
  LoopRig rig;
  rig.start();
  rig.settle();
  // With no offer known yet, the update item starts a look instead of an install.
  rig.user(MenuClicked{"update"});  // nothing known yet: look
  EXPECT_EQ(rig.app().status_line, "Asking zelk.app for a newer version ...");
  ASSERT_EQ(rig.workers.held.size(), 1u);
  // curl's answer is scripted only now, while the look is held; it takes effect when settle runs
  // the job.
  rig.world.runner->on("curl", {}, ScriptedRunner::ok("format 1\n"));
  rig.settle();
  EXPECT_EQ(rig.app().status_line, "This is the newest version (0.2.0-alpha.15).");

  rig.user(found("9.1.0", false));
  rig.user(ShowWindow{});
  rig.page("update");
  EXPECT_EQ(rig.app().status_line, "Fetching version 9.1.0 ...");
  // The install's fetch fails: the line shows the first line, and the offer's problem keeps the
  // indented "It said" line too.
  rig.world.runner->on("curl", {}, ScriptedRunner::failed(7, "curl: (7) Failed to connect\n"));
  rig.settle();
  EXPECT_EQ(rig.app().status_line, "https://zelk.app/downloads/zelk-setup.exe could not be fetched.");
  EXPECT_EQ(
      rig.app().update->problem,
      "https://zelk.app/downloads/zelk-setup.exe could not be fetched.\n    It said: curl: (7) Failed to connect");
  EXPECT_TRUE(rig.world.records->installers.empty());
}

// ---- the window ----

TEST(WindowLoop, AWindowThatCouldNotBeOpenedSaysWhyUntilTheUserActs) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.shell.window_error = "WebView2 could not be started (os error 5)";
  const std::string why = "The window could not be opened: WebView2 could not be started (os error 5)";
  // A click on the tray icon asks for a refresh and for the window.
  rig.clock->advance(5s);
  // 5 s after the last refresh, the tick starts a refresh before the window is asked for.
  rig.user(RefreshTick{});
  rig.user(ShowWindow{});
  EXPECT_EQ(rig.app().status_line, why);
  // The refresh that the click started does not replace the window's note.
  rig.settle();  // the refresh the click started
  EXPECT_EQ(rig.app().status_line, why);
  EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text, why);

  // The same holds when the web view fails after the window was made.
  window_failed(rig.app(), "the web view's process ended");
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.app().status_line, "The window could not be opened: the web view's process ended");

  // A window made at last drops the note; so does any page word.
  rig.shell.window_error.reset();
  rig.user(ShowWindow{});
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.app().status_line, "Podman is running");
  window_failed(rig.app(), "gone");
  rig.page("nothing");
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.app().status_line, "Podman is running");
}

TEST(WindowLoop, AWindowAskedForAtTheStartThatCouldNotOpenStillSaysWhyAfterAFailedResume) {
  LoopRig rig;
  rig.shell.window_error = "WebView2 could not be started (os error 5)";
  const std::string why = "The window could not be opened: WebView2 could not be started (os error 5)";
  // With the window switch on and the window failing, the start's line already says why.
  rig.start(true);
  rig.drop_workers();
  ASSERT_EQ(rig.app().status_line, why);
  // The failed resume does not replace the window's note, and neither does the next read.
  rig.user(Resumed{std::unexpected(std::string("Not brought back: Gitea."))});
  rig.drop_workers();
  rig.user(rig.read(rig.app().refreshes_started));
  EXPECT_EQ(rig.app().status_line, why);
  EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text, why);
}

TEST(WindowLoop, TheWindowIsMadeOnceRaisedAfterwardsAndAFailureIsShownAndTriedAgain) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.shell.window_error = "WebView2 is not installed on this computer, so the page cannot be shown here; install it";
  rig.user(ShowWindow{});
  EXPECT_EQ(rig.app().status_line,
            "The window could not be opened: WebView2 is not installed on this computer, so the page cannot be shown "
            "here; install it");
  // The tray item shortens the long reason after a whole word.
  EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text,
            "The window could not be opened: WebView2 is not installed on this computer, so the page ...");
  // No window was made, so nothing is rendered.
  EXPECT_TRUE(rig.shell.scripts.empty());
  rig.shell.window_error.reset();
  rig.user(MenuClicked{"window"});  // made at last: the line no longer says it could not be
  rig.user(ShowWindow{});
  // The second open_window comes from the menu click, and the later ShowWindow only raises the
  // window that now exists.
  EXPECT_EQ(rig.shell.calls, (std::vector<std::string>{"add_tray_icon", "set_tray_menu", "open_window", "set_tray_menu",
                                                       "open_window", "set_tray_menu", "raise_window"}));
  EXPECT_EQ(rig.app().status_line, "Podman is running");
  EXPECT_EQ(rig.shell.scripts_of("render").size(), 2u);
}

TEST(WindowLoop, AWebViewThatFailsAfterTheWindowOpenedDropsTheWindowSaysWhyAndIsTriedAgain) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.user(ShowWindow{});
  ASSERT_TRUE(rig.shell.open);
  // The calls are cleared, so only what the web view's failure and the next ask cause is checked.
  rig.shell.calls.clear();
  rig.user(WebViewFailed{"WebView2 did not start (error 0x80070005)."});
  EXPECT_FALSE(rig.shell.open);
  EXPECT_EQ(rig.app().status_line, "The window could not be opened: WebView2 did not start (error 0x80070005).");
  EXPECT_EQ(rig.shell.menu.items.at(rig.app().status_item).text,
            "The window could not be opened: WebView2 did not start (error 0x80070005).");
  // The next ask starts from the beginning: a new window, not a raise of the dead one.
  rig.user(ShowWindow{});
  EXPECT_EQ(rig.shell.calls,
            (std::vector<std::string>{"close_window", "set_tray_menu", "open_window", "set_tray_menu"}));
  EXPECT_TRUE(rig.shell.open);
}

TEST(WindowLoop, ThePageIsRenderedAfterEveryEventWhileTheWindowIsOpen) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.user(ShowWindow{});
  rig.user(CommandLine{"x", rig.entry("gitea").recipe});
  rig.user(RefreshTick{});
  // Three events came while the window was open, so there are three render scripts, one after each
  // event.
  ASSERT_EQ(rig.shell.scripts.size(), 3u);
  std::vector<AppRow> rows;
  for (const AppEntry& e : rig.app().entries)
    rows.push_back(AppRow{e.recipe.get(), e.message, e.address, e.status, e.busy});
  // The last render carries a snapshot built from every entry as it stands, with the runtime line
  // and the name Podman.
  const RenderSnapshot snapshot{"Podman is running", "Podman", true, false, rows, 1, std::nullopt, std::nullopt};
  EXPECT_EQ(rig.shell.scripts.back(), "render(" + render_document(snapshot) + ")");
}

TEST(WindowLoop, ReadySendsTheShelvesAgainOnlyWhenSomeWereFetched) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.user(ShowWindow{});
  // No shelves have been fetched, so ready sends no shelves script.
  rig.page("ready");
  EXPECT_TRUE(rig.shell.scripts_of("shelves").empty());
  std::vector<ShelfView> shelves{ShelfView{"https://example.org/s.yaml", std::string("gone"), "", {}}};
  rig.user(ShelvesRead{std::string("The shelf could not be fetched."), shelves});
  rig.page("ready");
  // The read sends its shelves with its problem; ready sends the same shelves again without the
  // problem.
  EXPECT_EQ(rig.shell.scripts_of("shelves"),
            (std::vector<std::string>{
                "shelves(" + shelves_document(std::string("The shelf could not be fetched."), shelves) + ")",
                "shelves(" + shelves_document(std::nullopt, shelves) + ")"}));
}

// ---- the menu follows the entries ----

TEST(WindowLoop, TheMenuShowsEachAppsStateAndWhatCanBeDone) {
  LoopRig rig;
  put_file(rig.folder.path() / "recipes" / "pair.yaml", sample_recipe_with_helper("pair", "db", "Pair", 34570));
  rig.start();
  rig.drop_workers();
  // One read covers every state the menu shows: running, stopped, partly running, starting, and
  // Open WebUI not installed.
  rig.user(rig.read(1, {{"gitea", AppState::ready()},
                        {"n8n", AppState::state("exited")},
                        {"pair", AppState::state("partly running")},
                        {"ollama", AppState::starting()}}));
  EXPECT_EQ(rig.submenu("gitea"),
            app_menu("Gitea  -  running", "gitea", "Open", true, true, "http://127.0.0.1:33009/"));
  // A stopped app can be started but has nothing to stop.
  EXPECT_EQ(rig.submenu("n8n"),
            app_menu("n8n  -  stopped", "n8n", "Start and open", true, false, "http://127.0.0.1:35678/"));
  // A partly running app offers both a start and a stop, and so does an app that is still
  // starting.
  EXPECT_EQ(rig.submenu("pair"),
            app_menu("Pair  -  partly running", "pair", "Start and open", true, true, "http://127.0.0.1:34570/"));
  EXPECT_EQ(rig.submenu("ollama"),
            app_menu("Ollama  -  starting ...", "ollama", "Start and open", true, true, "http://127.0.0.1:31434/"));
  EXPECT_EQ(rig.submenu("open-webui"), app_menu("Open WebUI  -  not installed", "open-webui", "Install and open", true,
                                                false, "http://127.0.0.1:33000/"));

  // During a backup, both of the app's actions are disabled, and the submenu names the backup.
  rig.page("backup:gitea");
  EXPECT_EQ(rig.submenu("gitea"),
            app_menu("Gitea  -  backing up ...", "gitea", "Open", false, false, "http://127.0.0.1:33009/"));
  rig.drop_workers();

  // A read that fails after the start keeps what was known, shown as not known, and offers no
  // start of an app that may be there under the runtime that stopped answering.
  rig.user(StatesRead{2, std::unexpected(std::string("gone"))});
  // After the failed read, no app may be started; the stopped one shows its last known state.
  EXPECT_EQ(rig.submenu("n8n"), app_menu("n8n  -  not known (last seen stopped)", "n8n", "Start and open", false,
                                         false, "http://127.0.0.1:35678/"));
  // Gitea stays busy, but with its state unknown, its open item shows "Start and open".
  EXPECT_EQ(rig.submenu("gitea"),
            app_menu("Gitea  -  backing up ...", "gitea", "Start and open", false, false, "http://127.0.0.1:33009/"));
}

TEST(WindowLoop, AReloadKeepsARunningCommandAndItsCatalogueLivesUntilTheCommandEnds) {
  LoopRig rig;
  put_file(rig.folder.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
  rig.world.runner->on("podman", {"ps"}, ScriptedRunner::ok(ps_json("torvo-notes\texited\t\n")));
  rig.world.runner->on("podman", {"rm"}, ScriptedRunner::ok());
  rig.start();
  rig.settle();
  // A weak pointer watches the first catalogue without keeping it alive.
  const std::weak_ptr<const RecipeCatalogue> first = rig.app().catalogue;

  rig.page("remove:notes");
  ASSERT_EQ(rig.workers.held.size(), 1u);
  // The remove's job is taken out of the held list so that it can run later on a real thread.
  std::function<void()> command = std::move(rig.workers.held.front());
  rig.drop_workers();
  rig.user(CommandLine{"Removing ...", rig.entry("notes").recipe});

  // A second recipe arrives and the list is read again while the command runs.
  put_file(rig.folder.path() / "recipes" / "diary.yaml", sample_recipe("diary", "Diary", 34568));
  rig.page("refresh");
  // The refresh reads the recipes again into a new catalogue, which now includes Diary.
  EXPECT_NE(rig.app().catalogue, first.lock());
  // The remove keeps its busy word, its progress line and its last state across the reload.
  EXPECT_EQ(rig.entry("notes").busy, "remove");
  EXPECT_EQ(rig.entry("notes").message, "Removing ...");
  EXPECT_EQ(rig.entry("notes").status, AppState::state("exited"));
  EXPECT_EQ(rig.submenu("notes").text, "Notes  -  removing ...");
  EXPECT_EQ(rig.submenu("diary").text, "Diary");
  EXPECT_FALSE(first.expired());  // the command still holds the catalogue it started with
  rig.settle();

  // The remove runs on a thread of its own and posts its CommandDone before the join returns.
  std::thread worker(std::move(command));
  worker.join();
  EXPECT_TRUE(first.expired() == false);  // its CommandDone still waits in the queue
  // Only delivering that CommandDone lets the first catalogue go.
  rig.settle();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(rig.entry("notes").busy, std::nullopt);
  const auto runs = rig.world.runner->run_lines();
  // The remove's run forces the container out together with its volumes.
  EXPECT_NE(std::find(runs.begin(), runs.end(), "podman rm -f -v torvo-notes"), runs.end());
}

TEST(WindowLoop, AWorkerThatCannotStartLeavesTheAppIdleAndSaysWhy) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.workers.refuse = "Resource temporarily unavailable";
  rig.page("open:gitea");
  rig.workers.refuse.reset();  // the refresh after it starts
  rig.settle();
  EXPECT_EQ(rig.entry("gitea").busy, std::nullopt);
  EXPECT_TRUE(rig.item("open:gitea").enabled);
  EXPECT_EQ(rig.app().status_line, "Gitea: The work could not be started: Resource temporarily unavailable");
}

// ---- shelves read ----

// Worker threads that can say how many still run; joined before they go.
class CountedThreads {
 public:
  // Every thread is joined here, so no job outlives the object whose count it updates.
  ~CountedThreads() {
    for (std::thread& thread : threads_) thread.join();
  }
  // The count goes up before the thread starts and down after the job returns, both under the
  // mutex, so running() never misses a job that has been handed over but not yet started.
  StartWorker starter() {
    return [this](std::function<void()> work) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      ++running_;
      threads_.emplace_back([this, work = std::move(work)] {
        work();
        std::lock_guard ended(mutex_);
        --running_;
      });
      return {};
    };
  }
  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  // It is mutable so that the const running() can lock it.
  mutable std::mutex mutex_;
  std::size_t running_ = 0;
  std::vector<std::thread> threads_;
};

// Hands the loop what the workers sent until the condition holds (60 seconds at most).
bool deliver_until(LoopRig& rig, const std::function<bool()>& done) {
  // Polls every 2 ms, handing the loop whatever the workers sent, and gives up after 60 s with
  // false.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    rig.deliver();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Every fetch fails but the shelf at `slow`, which comes, and only once the runner lets it go.
void hold_slow_shelf_fetch(LoopRig& rig, const std::string& slow) {
  // Any other curl run fails with exit 6. The run with exactly the slow shelf's arguments returns
  // a shelf that lists notes.yaml, but it stays held until release_held.
  const std::vector<std::string> slow_fetch = curl_arguments(slow, fetch_size_limit, fetch_curl_seconds);
  rig.world.runner->on("curl", {}, ScriptedRunner::failed(6, "curl: (6) Could not resolve host\n"));
  rig.world.runner->on("curl", slow_fetch, ScriptedRunner::ok("shelf: 1\nname: Slow\nrecipes:\n  - notes.yaml\n"));
  rig.world.runner->hold("curl", slow_fetch);
}

TEST(WindowLoop, ShelfChangesApplyInTheOrderTheyWereAskedFor) {
  LoopRig rig;
  const std::string kept = "https://example.org/kept/shelf.yaml";
  const std::string slow = "https://example.org/slow/shelf.yaml";
  write_shelf_addresses(rig.folder.path(), std::vector<std::string>{kept}).value();
  hold_slow_shelf_fetch(rig, slow);
  rig.start();
  rig.settle();
  CountedThreads threads;
  // From now on, worker jobs run on real threads that can be counted.
  rig.workers.elsewhere = threads.starter();

  // The user adds a shelf whose fetch takes long, and takes it out again before it came.
  rig.page("shelf-add:" + slow);
  // Wait until the add's fetch of the slow shelf is held by the runner.
  ASSERT_TRUE(deliver_until(rig, [&] { return rig.world.runner->held_runs() == 1; }))
      << rig.app().status_line << "\n" << testing::PrintToString(rig.world.runner->run_lines());
  // The forget is asked for while the add still waits for its fetch.
  rig.page("shelf-forget:" + slow);
  // Whatever else could run has run while the fetch waits.
  ASSERT_TRUE(deliver_until(rig, [&] { return threads.running() == 1; }));
  rig.world.runner->release_held();
  // After the release, every thread has ended and the proxy holds no undelivered event.
  ASSERT_TRUE(deliver_until(rig, [&] { return threads.running() == 0 && rig.proxy->events().empty(); }));

  // The add and then the forget were applied in the order asked, so only the kept shelf is left in
  // the file and in the app.
  EXPECT_EQ(read_file(shelves_path(rig.folder.path())).value_or(""), kept + "\n");
  ASSERT_EQ(rig.app().shelves.size(), 1u);
  EXPECT_EQ(rig.app().shelves[0].address, kept);
}

TEST(WindowLoop, ShelfRequestsWaitTheirTurnInTheProgramOverAWindowOpenedAgainAndLeaveTheNote) {
  LoopRig rig;
  const std::string slow = "https://example.org/slow/shelf.yaml";
  const std::string next = "https://example.org/next/shelf.yaml";
  put_file(rig.folder.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
  hold_slow_shelf_fetch(rig, slow);
  rig.start();
  rig.settle();
  CountedThreads threads;
  rig.workers.elsewhere = threads.starter();
  rig.user(ShowWindow{});

  // A shelf is added, a second one asked for while the first is fetched.
  rig.page("shelf-add:" + slow);
  ASSERT_TRUE(deliver_until(rig, [&] { return rig.world.runner->held_runs() == 1; }));
  // The ShelfFetching event the fetch sent before it was held is delivered now.
  rig.deliver();  // the fetch said which shelf it fetches before it was held
  // The second add is asked for while the first one's fetch is held, so it waits behind it.
  rig.page("shelf-add:" + next);
  // The window is closed and opened again: its new page hears what is under way and what waits.
  rig.handle(WindowCloseRequested{});
  rig.user(ShowWindow{});
  rig.page("ready");
  // The reopened page hears, in its render, which request works, which one waits and which host is
  // being fetched.
  const std::string work = R"("shelfWork":{"working":"shelf-add:)" + slow + R"(","waiting":["shelf-add:)" + next +
                           R"("],"fetching":"example.org"})";
  const std::string reopened = rig.shell.scripts_of("render").back();
  EXPECT_NE(reopened.find(work), std::string::npos) << reopened;

  // What the user did meanwhile holds the line while the requests end, one after the other.
  rig.page("forget:notes");
  rig.world.runner->release_held();
  ASSERT_TRUE(deliver_until(rig, [&] { return threads.running() == 0 && rig.proxy->events().empty(); }));
  EXPECT_EQ(rig.app().status_line, "Notes is out of the list.");
  const std::vector<std::string> answers = rig.shell.scripts_of("shelves");
  // One shelves answer per request, in the order they were asked for.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].find(R"("answers":"shelf-add:)" + slow + R"("})"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find(R"("answers":"shelf-add:)" + next + R"("})"), std::string::npos) << answers[1];
  // With both requests done, the render carries no shelf work.
  EXPECT_NE(rig.shell.scripts_of("render").back().find(R"("shelfWork":null)"), std::string::npos);
}

TEST(WindowLoop, AShelvesReadOlderThanTheOneShownIsDropped) {
  LoopRig rig;
  rig.start();
  rig.settle();
  rig.user(ShowWindow{});
  const std::vector<ShelfView> newer{ShelfView{"https://example.org/new.yaml", std::string("gone"), "", {}}};
  const std::vector<ShelfView> older{ShelfView{"https://example.org/old.yaml", std::string("gone"), "", {}}};
  // The read numbered 2 is shown, and the later read numbered 1 is dropped without a shelves
  // script of its own.
  rig.user(ShelvesRead{std::nullopt, newer, 2});
  rig.user(ShelvesRead{std::nullopt, older, 1});
  EXPECT_EQ(rig.app().shelves.at(0).address, "https://example.org/new.yaml");
  EXPECT_EQ(rig.shell.scripts_of("shelves"),
            std::vector<std::string>{"shelves(" + shelves_document(std::nullopt, newer) + ")"});
}

TEST(WindowLoop, AnAddedShelfRecipeWithoutOriginGetsOneAndTheAppsAreReadAgain) {
  LoopRig rig;
  // The local recipe is written with CRLF line ends; the offer's text differs only in those ends,
  // and it has no origin yet.
  const std::string text = sample_recipe("notes", "Notes", 34567, "\r\n");
  put_file(rig.folder.path() / "recipes" / "notes.yaml", text);
  rig.start();
  rig.settle();
  EXPECT_EQ(rig.entry("notes").recipe->from, "");

  ShelfOffer offer{"notes.yaml",
                   "https://example.org/s/notes.yaml",
                   sample_recipe("notes", "Notes", 34567),
                   ShelfOffer::State::Added,
                   read_recipe(text).value(),
                   ""};
  ShelfView view{"https://example.org/s/shelf.yaml", std::nullopt, "Course", {offer}};
  rig.user(ShelvesRead{std::nullopt, {view}});
  // The origin file holds the offer's address and the hash line of the local CRLF text.
  EXPECT_EQ(read_file(origin_path(rig.folder.path(), "notes")).value_or(""),
            "https://example.org/s/notes.yaml\n" + recipe_hash_line(text) + "\n");
  EXPECT_EQ(rig.entry("notes").recipe->from, "https://example.org/s/notes.yaml");
  // Writing the origin reloads the list, and the reload's refresh is held.
  EXPECT_EQ(rig.workers.held.size(), 1u);  // the reload's refresh

  // With the origin in place nothing is written or read again.
  rig.drop_workers();
  // The same read again finds the origin in place and starts no refresh.
  rig.user(ShelvesRead{std::nullopt, {view}});
  EXPECT_TRUE(rig.workers.held.empty());
}

// A backup under way with the real worker, stopped mid-way by a quit: the request reaches the
// command as Ctrl-C does in the console; its working folder goes and the app is started again.
TEST(WindowLoop, QuitDuringARealBackupLeavesTheAppRunningAndNoWorkingFolder) {
  LoopRig rig;
  const fs::path home = rig.folder.path() / "home";
  rig.world.home = home;
  // Every podman run succeeds, ps reports Gitea running, and podman stop stays held, so the backup
  // stops partway through.
  rig.world.runner->on("podman", {}, ScriptedRunner::ok());
  rig.world.runner->on("podman", {"ps"}, ScriptedRunner::ok("torvo-gitea\trunning\t\n"));
  rig.world.runner->hold("podman", {"stop"});
  // Every probe answers 200, so the app counts as answering again after the backup.
  rig.world.probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(200); };
  // The app's .env gives Gitea's port inside the home folder used as the data folder.
  put_file(home / "apps" / "gitea" / ".env", "TORVO_PORT=33009\n");
  rig.start();
  rig.settle();
  CountedThreads threads;
  rig.workers.elsewhere = threads.starter();
  rig.page("backup:gitea");
  // Wait until the backup's stop of the app is held by the runner.
  ASSERT_TRUE(deliver_until(rig, [&] { return rig.world.runner->held_runs() == 1; }))
      << rig.app().status_line << "\n" << testing::PrintToString(rig.world.runner->run_lines());
  // Quit is clicked while the backup waits on the stop, then the stop is let go.
  rig.user(MenuClicked{"quit"});
  rig.world.runner->release_held();
  // quit_at is set once every command has ended and the closing notice has been given.
  ASSERT_TRUE(deliver_until(rig, [&] { return rig.app().quit_at.has_value(); })) << rig.app().status_line;
  EXPECT_EQ(rig.shell.notices.back(),
            "Gitea: The backup was stopped; nothing was kept. Gitea runs again. The Zelk ends now.");
  const auto runs = rig.world.runner->run_lines();
  // No volume was exported, and the app was stopped only once.
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                          [](const std::string& run) { return run.find("volume export") != std::string::npos; }),
            0);
  EXPECT_NE(std::find(runs.begin(), runs.end(), "podman stop torvo-gitea"), runs.end());
  // Nothing of the backup is left in the backups folder beside the data folder.
  const fs::path backups = rig.folder.path() / "Valdroven AI Zelk backups";
  std::vector<std::string> left;
  std::error_code absent;
  // The error_code overloads make a missing backups folder give an empty list instead of throwing.
  for (fs::directory_iterator it(backups, absent), done; !absent && it != done; it.increment(absent)) {
    left.push_back(it->path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// ---- what is true now ----

// The console forgets an added app while the window shows it: the next timed refresh reads
// the recipes again and the card goes; a click that came before that refresh installs nothing.
TEST(WindowLoop, AnAppForgottenInTheConsoleLeavesTheListAndIsNotInstalledByAClickOnItsCard) {
  LoopRig rig;
  put_file(rig.folder.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
  rig.start();
  rig.settle();
  ASSERT_EQ(rig.entry("notes").status, AppState::not_installed());

  // "zelk forget notes" in the console, then a click on the card the window still shows.
  std::filesystem::remove(rig.folder.path() / "recipes" / "notes.yaml");
  rig.page("open:notes");
  rig.settle();
  EXPECT_EQ(rig.app().status_line,
            "Notes is no longer in the list: its recipe was taken out meanwhile, so nothing was done. To use the app "
            "again, add its recipe again.");
  // No run command was sent to the runtime for the forgotten app.
  for (const std::string& run : rig.world.runner->run_lines()) EXPECT_EQ(run.find(" run "), std::string::npos) << run;
  EXPECT_EQ(find_entry(rig.app(), "notes"), nullptr);
  EXPECT_EQ(rig.shell.item("open:notes"), nullptr);

  // Added again in the console: a timed refresh brings the card back.
  put_file(rig.folder.path() / "recipes" / "notes.yaml", sample_recipe("notes", "Notes", 34567));
  // 3 s after the last refresh, the tick reads the recipes again and finds the added file.
  rig.clock->advance(3s);
  rig.user(RefreshTick{});
  rig.settle();
  EXPECT_NE(find_entry(rig.app(), "notes"), nullptr);
}

// Podman stops answering and Docker answers in its place: the apps keep what Podman last said,
// shown as not known; the window says so, and a click on a card the page still showed as
// installable installs nothing under Docker. Podman back, all is as before.
TEST(WindowLoop, AnotherRuntimeAnsweringLeavesTheStatesNotKnownAndInstallsNothing) {
  LoopRig rig;
  rig.world.runner->on("podman", {"ps"}, ScriptedRunner::ok("torvo-gitea\texited\t\n"));
  rig.world.runner->on("docker", {"ps"}, ScriptedRunner::ok(""));
  rig.start();
  rig.settle();
  rig.user(ShowWindow{});
  ASSERT_EQ(rig.entry("gitea").status, AppState::state("exited"));
  ASSERT_EQ(rig.entry("n8n").status, AppState::not_installed());

  // Podman's ps now times out while Docker's answers with an empty list.
  rig.world.runner->on("podman", {"ps"}, std::unexpected(RunError::timed_out()));
  rig.clock->advance(3s);
  rig.user(RefreshTick{});
  rig.settle();
  const std::string line =
      "Podman does not answer, and Docker answers instead. The apps show what Podman last said; none is installed, "
      "removed or taken out of the list until Podman answers again. To use Docker from now on, quit the Zelk and "
      "start it again.";
  EXPECT_EQ(rig.app().status_line, line);
  EXPECT_EQ(rig.app().runtime_ok, std::optional<bool>(false));
  EXPECT_EQ(rig.entry("gitea").status, AppState::unknown());
  EXPECT_EQ(rig.submenu("gitea").text, "Gitea  -  not known (last seen stopped)");
  EXPECT_FALSE(rig.item("open:gitea").enabled);
  const std::string render = rig.shell.scripts_of("render").back();
  // The page still shows Gitea as installed at its address, but it may neither be opened nor
  // removed.
  EXPECT_NE(render.find("\"status\":\"not known (last seen stopped)\",\"tone\":\"off\",\"address\":\"http://127.0.0.1:33009/\","
                        "\"open\":\"Start and open\",\"installed\":true"),
            std::string::npos) << render;
  EXPECT_EQ(render.find("\"canOpen\":true"), std::string::npos) << render;
  EXPECT_EQ(render.find("\"canRemove\":true"), std::string::npos) << render;

  const std::size_t runs = rig.world.runner->runs().size();
  // These four page words are tried; after them, only ps runs may reach the runtime.
  for (const std::string word : {"open:n8n", "open:gitea", "remove:gitea", "backup:gitea"}) {
    rig.page(word);
    rig.settle();
  }
  for (std::size_t at = runs; at < rig.world.runner->runs().size(); ++at) {
    const RecordedRun& run = rig.world.runner->runs()[at];
    EXPECT_EQ(run.args.at(0), "ps") << rig.world.runner->run_lines()[at];
  }
  EXPECT_EQ(rig.app().status_line, "Nothing was done to Gitea: its state is not known now. Try again once Podman "
                                   "answers.");

  // Once Podman answers again, a refresh restores the line, the state and the start.
  rig.world.runner->on("podman", {"ps"}, ScriptedRunner::ok("torvo-gitea\texited\t\n"));
  rig.page("refresh");
  rig.settle();
  EXPECT_EQ(rig.app().status_line, "Podman is running");
  EXPECT_EQ(rig.entry("gitea").status, AppState::state("exited"));
  EXPECT_TRUE(rig.item("open:gitea").enabled);
}

// A start from the tray menu with the window closed that fails is said by the icon, its first
// line; with the window open the page shows it and the icon says nothing.
TEST(WindowLoop, ACommandThatFailsWithTheWindowClosedIsSaidByTheIcon) {
  LoopRig rig;
  rig.start();
  rig.drop_workers();
  // Read 1 with no states makes every app known, so Gitea's start is offered in the tray.
  rig.user(rig.read(1));
  rig.user(MenuClicked{"open:gitea"});
  rig.drop_workers();
  rig.user(CommandDone{std::unexpected(std::string("Port 33009 is in use by another program.\nChange TORVO_PORT.")),
                       rig.entry("gitea").recipe});
  // The icon's notice carries only the error's first line, with the app's name before it.
  EXPECT_EQ(rig.shell.notices, std::vector<std::string>{"Gitea: Port 33009 is in use by another program."});

  rig.user(ShowWindow{});
  rig.user(MenuClicked{"open:gitea"});
  rig.drop_workers();
  rig.user(CommandDone{std::unexpected(std::string("Port 33009 is in use by another program.")),
                       rig.entry("gitea").recipe});
  // With the window open, the page shows the error, and no second notice is given.
  EXPECT_EQ(rig.shell.notices.size(), 1u);
}

}  // namespace
}  // namespace zelk
