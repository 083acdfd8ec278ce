/*
 * End-to-end tests of zelk's backup and restore commands against a real container runtime. The
 * Backups fixture puts a recipe for a two-volume app into a fresh data folder. Tests drive the
 * real program through zelk(), which waits for it to end, or through GroupRun when a signal must
 * reach it while it runs. They then check its exact output, the container state, the volumes and
 * the backup folders. TearDown removes the container and both volumes whatever a test left. The
 * Podman suite covers a full round trip, a stopped app, Ctrl-C during a copy, a working folder
 * swapped for a link, a restore killed half-way and a full disk; the Docker suite checks that both
 * commands are refused.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e_support.h"
#include "envfile.h"
#include "files.h"
#include "flow_support.h"
#include "platform.h"
#include "runtime.h"
#include "zelk/backup.h"

namespace zelk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The zelk program run as a terminal runs a command: in a process group of its own, which a
/// Ctrl-C reaches as a whole. Its output and errors go to files.
class GroupRun {
 public:
  // Runs the program through /usr/bin/env, so ZELK_HOME and PATH are set only for the child and
  // this process's environment stays as it is. The args given come after the binary.
  GroupRun(const fs::path& home, const std::string& path, const std::vector<std::string>& args, const fs::path& logs)
      : out_(logs / "out.txt"), err_(logs / "err.txt") {
    std::vector<std::string> command{"/usr/bin/env", "ZELK_HOME=" + path_to_utf8(home), "PATH=" + path, ZELK_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv only borrows pointers into the strings of command, so command must stay alive and
    // unchanged until posix_spawn has returned; data() gives the non-const char* that an
    // exec-style argv needs.
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptors 1 and 2 are opened in the child before the exec. O_TRUNC empties any log of an
    // earlier run in the same folder, so out() and err() show only this run.
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With group 0 the child's own pid becomes its group id, so killpg(pid_, ...) reaches it and
    // every process it starts, as a terminal's Ctrl-C does. The test process stays outside that
    // group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn returns an error number instead of setting errno. On failure pid_ goes back to
    // -1, so started() is false and the destructor sends no signal.
    if (posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
  }

  // A program still running when the object goes, for example after a failed ASSERT, is killed
  // with its whole group and reaped, so no zelk or podman process outlives the test.
  ~GroupRun() {
    if (pid_ > 0 && !ended_) {
      ::killpg(pid_, SIGKILL);
      (void)::waitpid(pid_, &status_, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// Whether the program has ended, without waiting.
  bool ended() {
    // With WNOHANG, waitpid returns 0 while the child still runs; only a return equal to pid_
    // means it was reaped. status_ is filled then, and a later waitpid on the same pid would fail,
    // so ended_ latches the result.
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  /// Ctrl-C, as a terminal sends it: SIGINT to every process of the group.
  bool interrupt() const { return ::killpg(pid_, SIGINT) == 0; }

  /// Waits, a bounded time, for the end; the exit code, or -1 (ended by a signal, or still running).
  int wait() {
    // 3000 polls of 100 ms bound the wait to about five minutes.
    for (int attempt = 0; attempt < 3000 && !ended(); ++attempt) std::this_thread::sleep_for(100ms);
    // An end by a signal, such as SIGKILL, gives -1, just as a timeout does. A Ctrl-C that the
    // program handles and exits from shows up as its exit code.
    return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  std::string out() const { return read_file(out_).value_or("<none>"); }
  std::string err() const { return read_file(err_).value_or("<none>"); }

 private:
  fs::path out_, err_;
  // -1 means no child was started; status_ and ended_ change only once waitpid has reaped it.
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

/// An added app with two data volumes, and everything the test made removed at its end.
class Backups : public RealRuntime {
 protected:
  void SetUp() override {
    RealRuntime::SetUp();
    // When the base setup skipped (no runtime) or failed, id stays empty; TearDown checks this
    // before it removes anything.
    if (IsSkipped() || HasFatalFailure()) return;
    // The container and volume names come from the app id with a fixed prefix and suffixes. The
    // expected texts in the tests are built from these same names.
    id = app_id("keep");
    container = "torvo-" + id;
    pages = "torvo-" + id + "-pages";
    notes = "torvo-" + id + "-notes";
    port = free_port();
    // The data folder's name has a space, so the program's quoting of paths in messages and
    // commands is exercised.
    data = home_.path() / "zelk data";
    fs::create_directories(data / "recipes");
    // The recipe goes into the recipes folder as id.yaml, with the free port and the image under
    // test.
    std::ofstream(data / "recipes" / (id + ".yaml"), std::ios::binary) << keeper_recipe(id, "Keeper", port, image_);
  }

  // Forced removal with errors ignored, because a test may already have removed the container or
  // volumes. This runs before the base TearDown.
  void TearDown() override {
    if (!id.empty()) {
      (void)runner_.run_captured(runtime(), {"rm", "-f", container}, std::chrono::seconds(120));
      (void)runner_.run_captured(runtime(), {"volume", "rm", "-f", pages, notes}, std::chrono::seconds(120));
    }
    RealRuntime::TearDown();
  }

  // Runs the program with data as its home and zelk_path() as PATH, and waits for it to end. The
  // result holds the exit code, stdout and stderr.
  ProgramRun zelk(const std::vector<std::string>& args) {
    return run_zelk_program(runner_, data, zelk_path(), args);
  }

  // A missing volume makes "volume exists" fail; a failed or timed-out run also gives false.
  bool volume_exists(const std::string& volume) {
    auto run = runner_.run_captured(runtime(), {"volume", "exists", volume}, std::chrono::seconds(60));
    return run && run->success();
  }

  /// Writes the text into a file of the running app's container.
  void put_in_app(const std::string& file, const std::string& text) {
    // The text goes between single quotes in a sh command, so it must not contain a single quote.
    // printf adds a newline, which is why the page checks expect "\n" at the end.
    ASSERT_TRUE(run_runtime({"exec", container, "sh", "-c", "printf '%s\\n' '" + text + "' > " + file}));
  }

  // "<no answer>" when the HTTP request fails, so comparisons fail with a readable value.
  std::string page(const std::string& path) { return http_body(runner_, port, path).value_or("<no answer>"); }

  std::string settings_text() { return read_file(settings_path(data, id)).value_or("<none>"); }

  // Gives "<no list>" when listing fails and "<absent>" when the container isn't listed; otherwise
  // it gives the runtime's state text, such as "running" or "exited".
  std::string state() {
    auto listed = list_containers(runner_, runtime());
    if (!listed) return "<no list>";
    auto found = listed->find(container);
    return found == listed->end() ? "<absent>" : found->second.state;
  }

  std::string started_lines(const std::string& how) {
    return how + " Keeper with Podman ...\nWaiting for Keeper to answer on port " + std::to_string(port) +
           " ...\nKeeper is ready: http://127.0.0.1:" + std::to_string(port) + "/\n";
  }

  /// The one folder a backup made in the base folder, checked against the clock around it.
  fs::path made_folder(const fs::path& base, std::chrono::system_clock::time_point before,
                       std::chrono::system_clock::time_point after) {
    // The base folder must hold exactly one entry, the backup just made.
    const std::vector<std::string> names = entry_names(base);
    EXPECT_EQ(names.size(), 1u);
    // On a mismatch it returns a path that doesn't exist, so later checks fail instead of reading
    // names[0] out of range.
    if (names.size() != 1) return base / "<none>";
    // The folder name comes from the clock during the backup. A name built from the time just
    // before or just after the run is accepted, so a name whose time changed during the run still
    // matches.
    EXPECT_TRUE(names[0] == backup_folder_name(id, before) || names[0] == backup_folder_name(id, after)) << names[0];
    return base / names[0];
  }

  fs::path data;  // the data folder, with room beside it for the default backup folder
  std::string id, container, pages, notes;
  std::uint16_t port = 0;
  // A temporary folder kept apart from home_, so entry_names on it shows only what the test and
  // the program made there.
  TestFolder backups_;
};

// One fixture per runtime, so each suite is instantiated only with its own runtime.
class BackupsWithPodman : public Backups {};

TEST_P(BackupsWithPodman, BackupThenRestoreBringsBackEveryFileAndTheSecret) {
  // The first start creates the container, so its lines say "Installing".
  const ProgramRun first = zelk({"start", id});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, started_lines("Installing"));
  put_in_app("/www/pages/one.html", "pages one");
  put_in_app("/www/notes/two.txt", "notes two");
  // Ordinary app data: a link to an absolute path, and a folder its group shares.
  ASSERT_TRUE(run_runtime({"exec", container, "sh", "-c",
                           "ln -s /data/releases/v2 /www/pages/current && mkdir /www/pages/shared && "
                           "chmod 2775 /www/pages/shared"}));
  // The secret is made at install time and kept in the settings file. /env.txt shows it as seen
  // inside the container. It is kept to compare after the restore.
  const std::string secret = line_value(settings_text(), "E2E_SECRET").value_or("<none>");
  ASSERT_EQ(secret.size(), 48u);
  ASSERT_EQ(line_value(page("/env.txt"), "SECRET"), secret);

  // The backup of a running app stops it for the copy and starts it again.
  const fs::path base = backups_.path() / "my backups";
  // The two clock readings around the run are passed to made_folder.
  const auto before = std::chrono::system_clock::now();
  const ProgramRun backup = zelk({"backup", id, path_to_utf8(base)});
  // made_folder is checked before the exit code, so its failures show even when the backup itself
  // failed.
  const fs::path folder = made_folder(base, before, std::chrono::system_clock::now());
  ASSERT_EQ(backup.code, 0) << backup.err;
  EXPECT_EQ(backup.err, "");
  // Exact order: stop, copy pages then notes, start again, then the line that names the folder.
  EXPECT_EQ(backup.out, "Stopping Keeper for the copy ...\n"
                        "Copying " + pages + " ...\n"
                        "Copying " + notes + " ...\n" +
                        started_lines("Starting") +
                        "Keeper is backed up in " + path_to_utf8(folder) +
                        ". Keep the whole folder: it holds the app's data and its passwords.\n");
  EXPECT_EQ(state(), "running");
  EXPECT_EQ(page("/pages/one.html"), "pages one\n");
  // The backup folder holds only the settings file and one tar per volume.
  EXPECT_EQ(entry_names(folder), (std::vector<std::string>{"settings.env", notes + ".tar", pages + ".tar"}));
  const std::string kept_settings = settings_text();
  EXPECT_EQ(read_file(folder / "settings.env").value_or("<none>"), kept_settings);
  // tar -tf lists an archive's entries; the pages tar must name one.html, showing it holds the
  // volume's files.
  auto listed = runner_.run_captured("tar", {"-tf", path_to_utf8(folder / (pages + ".tar"))}, std::chrono::seconds(60));
  ASSERT_TRUE(listed && listed->success()) << describe(listed);
  EXPECT_NE(listed->stdout_text.find("one.html"), std::string::npos) << listed->stdout_text;

  // Everything of the app goes: its container, its volumes and its settings file.
  const ProgramRun removed = zelk({"remove", id});
  // Removal keeps the volumes and settings, as its message says. The test deletes them itself, so
  // the restore starts with no data at all.
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Keeper is removed. Its data volumes and settings are kept.\n");
  ASSERT_TRUE(run_runtime({"volume", "rm", pages, notes}));
  ASSERT_TRUE(fs::remove(settings_path(data, id)));

  // A restore into an app with no volumes and no settings file.
  const ProgramRun restored = zelk({"restore", id, path_to_utf8(folder)});
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(restored.out, "Putting back " + pages + " ...\n"
                          "Putting back " + notes + " ...\n"
                          "Keeper is restored. Start it: zelk start " + id + "\n");
  EXPECT_TRUE(volume_exists(pages));
  EXPECT_TRUE(volume_exists(notes));
  EXPECT_EQ(settings_text(), kept_settings);
  // A restore neither creates nor starts the container.
  EXPECT_EQ(state(), "<absent>");

  // No container exists after the restore, so starting counts as an install again.
  const ProgramRun again = zelk({"start", id});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, started_lines("Installing"));
  EXPECT_EQ(page("/pages/one.html"), "pages one\n");
  EXPECT_EQ(page("/notes/two.txt"), "notes two\n");
  EXPECT_EQ(line_value(page("/env.txt"), "SECRET"), secret);
  // The absolute link target and the set-group mode 2775 come back as they were made.
  EXPECT_EQ(run_runtime({"exec", container, "sh", "-c", "readlink /www/pages/current; stat -c %a /www/pages/shared"}),
            "/data/releases/v2\n2775\n");

  // A second restore would write over the data the app has now: refused, nothing touched.
  put_in_app("/www/pages/one.html", "changed since");
  // Both the volume and the settings now differ from the backup, so the refusal below can be seen
  // to leave them as they are.
  ASSERT_TRUE(write_settings(data, id, kept_settings + "GREETING=changed\n"));
  const ProgramRun refused = zelk({"restore", id, path_to_utf8(folder)});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  // The message names only the pages volume as the data found, but the removal command it gives
  // lists both volumes.
  EXPECT_EQ(refused.err, "zelk: Keeper still has data on this computer, in " + pages +
                             ". A backup goes back only into an app without data, so nothing is written over. "
                             "To replace the data: zelk remove " + id + ", then \"podman volume rm " + pages + " " +
                             notes + "\", then delete the settings file " + path_to_utf8(settings_path(data, id)) +
                             ", then restore again: zelk restore " + id + " \"" + path_to_utf8(folder) + "\"\n");
  EXPECT_EQ(page("/pages/one.html"), "changed since\n");
  EXPECT_EQ(settings_text(), kept_settings + "GREETING=changed\n");
  EXPECT_EQ(state(), "running");

  // A folder that holds only the settings is no backup of this app.
  const fs::path partial = backups_.path() / "partial";
  // A folder with the backup's settings file but neither tar.
  fs::create_directories(partial);
  fs::copy_file(folder / "settings.env", partial / "settings.env");
  const ProgramRun incomplete = zelk({"restore", id, path_to_utf8(partial)});
  EXPECT_EQ(incomplete.code, 1);
  EXPECT_EQ(incomplete.out, "");
  // Both missing tars are named, in the order pages, then notes.
  EXPECT_EQ(incomplete.err, "zelk: " + path_to_utf8(partial) + " is not a backup of Keeper: " + pages + ".tar, " +
                                notes + ".tar is missing.\n");
}

TEST_P(BackupsWithPodman, ABackupOfAStoppedAppLeavesItStopped) {
  // Started once, so the container and its volumes exist before the stop.
  ASSERT_EQ(zelk({"start", id}).code, 0);
  put_in_app("/www/notes/two.txt", "notes two");
  const ProgramRun stopped = zelk({"stop", id});
  ASSERT_EQ(stopped.code, 0) << stopped.err;

  // The default place: beside the data folder.
  const fs::path base = home_.path() / "Valdroven AI Zelk backups";
  // No folder is named, so the program uses its default folder beside the data folder.
  const auto before = std::chrono::system_clock::now();
  const ProgramRun backup = zelk({"backup", id});
  const fs::path folder = made_folder(base, before, std::chrono::system_clock::now());
  ASSERT_EQ(backup.code, 0) << backup.err;
  // The app was already stopped, so there are no stop or start lines.
  EXPECT_EQ(backup.out, "Copying " + pages + " ...\nCopying " + notes + " ...\nKeeper is backed up in " +
                            path_to_utf8(folder) +
                            ". Keep the whole folder: it holds the app's data and its passwords.\n");
  // The app is still stopped after the backup.
  EXPECT_EQ(state(), "exited");
  auto listed = runner_.run_captured("tar", {"-tf", path_to_utf8(folder / (notes + ".tar"))}, std::chrono::seconds(60));
  ASSERT_TRUE(listed && listed->success()) << describe(listed);
  EXPECT_NE(listed->stdout_text.find("two.txt"), std::string::npos) << listed->stdout_text;
}

TEST_P(BackupsWithPodman, ACtrlCInTheCopyKeepsNothingStartsTheAppAgainAndLeavesTheFirstBackup) {
  ASSERT_EQ(zelk({"start", id}).code, 0);
  put_in_app("/www/pages/one.html", "pages one");
  // Enough data that the copy takes a moment.
  ASSERT_TRUE(
      run_runtime({"exec", container, "busybox", "dd", "if=/dev/zero", "of=/www/pages/big", "bs=1M", "count=250"}));
  // A first, complete backup. Its folder name, the size of its pages tar and its settings are
  // recorded to compare after the interrupted one.
  const fs::path base = backups_.path() / "my backups";
  const ProgramRun first = zelk({"backup", id, path_to_utf8(base)});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::vector<std::string> kept_names = entry_names(base);
  ASSERT_EQ(kept_names.size(), 1u);
  const fs::path kept = base / kept_names[0];
  const std::uintmax_t kept_size = fs::file_size(kept / (pages + ".tar"));
  const std::string kept_settings = read_file(kept / "settings.env").value_or("<none>");

  // A second backup, stopped while Podman writes the copy of the big volume.
  const fs::path logs = backups_.path() / "logs";
  fs::create_directories(logs);
  // Run through GroupRun so the Ctrl-C reaches zelk and the podman it started.
  GroupRun second(data, zelk_path(), {"backup", id, path_to_utf8(base)}, logs);
  ASSERT_TRUE(second.started());
  bool copying = false;
  // Polls every 5 ms, up to 6000 times, until a copy is seen or the program has ended on its own.
  for (int attempt = 0; attempt < 6000 && !copying && !second.ended(); ++attempt) {
    // Podman writes the copy somewhere in the base folder: a new file, or the first one again.
    for (const std::string& name : entry_names(base)) {
      std::error_code error;
      const std::uintmax_t size = fs::file_size(base / name / (pages + ".tar"), error);
      // For the kept folder, a changed size of its pages tar means it is being written again. For
      // any other entry, a pages tar with any bytes means the new copy has begun. An error (no
      // such file yet) counts as not copying.
      if (!error && (name == kept_names[0] ? size != kept_size : size > 0)) copying = true;
    }
    if (!copying) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(copying) << second.out() << second.err();
  ASSERT_TRUE(second.interrupt());
  // 130 is 128 plus SIGINT's number 2. wait() gives it only when the program exited by itself
  // rather than dying from the signal.
  EXPECT_EQ(second.wait(), 130);
  // Only the first volume's copy had begun, and the app was started again before the error.
  EXPECT_EQ(second.out(), "Stopping Keeper for the copy ...\nCopying " + pages + " ...\n" + started_lines("Starting"));
  EXPECT_EQ(second.err(), "zelk: The backup was stopped; nothing was kept. Keeper runs again.\n");

  // No second folder remains, and the first backup keeps its size, settings and contents.
  EXPECT_EQ(entry_names(base), kept_names);
  EXPECT_EQ(fs::file_size(kept / (pages + ".tar")), kept_size);
  EXPECT_EQ(read_file(kept / "settings.env").value_or("<none>"), kept_settings);
  auto listed = runner_.run_captured("tar", {"-tf", path_to_utf8(kept / (pages + ".tar"))}, std::chrono::seconds(60));
  ASSERT_TRUE(listed && listed->success()) << describe(listed);
  EXPECT_NE(listed->stdout_text.find("big"), std::string::npos) << listed->stdout_text;
  EXPECT_EQ(state(), "running");
  EXPECT_EQ(page("/pages/one.html"), "pages one\n");
}

TEST_P(BackupsWithPodman, ALinkSwappedInForTheWorkingFolderIsNeverWrittenThrough) {
  // The app is started and stopped, so its volumes exist with data while no container runs.
  ASSERT_EQ(zelk({"start", id}).code, 0);
  put_in_app("/www/pages/one.html", "pages one");
  ASSERT_EQ(zelk({"stop", id}).code, 0);

  // A base folder everybody can write. The moment Podman is asked for the first copy, someone
  // moves the working folder away and puts a link in its place, to a folder whose entry of the
  // copy's name leads to a file of root's.
  const fs::path base = backups_.path() / "shared";
  const fs::path moved = backups_.path() / "moved";
  const fs::path victim = backups_.path() / "victim";
  const fs::path canary = backups_.path() / "root's own file";
  fs::create_directories(base);
  // perms::all is 0777, so any user could change entries in base.
  fs::permissions(base, fs::perms::all);
  fs::create_directories(victim);
  std::ofstream(canary, std::ios::binary) << "root's own\n";
  // victim holds an entry with the pages tar's name that is a link to canary, so anything written
  // through the swapped link would land in canary.
  fs::create_symlink(canary, victim / (pages + ".tar"));

  std::string podman;
  std::string rest = zelk_path() + ":";
  // Splits zelk_path() at its colons to find the first folder that has a podman, the one the
  // program would otherwise run. The colon added at the end makes the last folder count too:
  // "/a:/b" becomes "/a:/b:" and gives "/a", then "/b".
  for (std::size_t colon = rest.find(':'); podman.empty() && colon != std::string::npos; colon = rest.find(':')) {
    const std::string folder = rest.substr(0, colon);
    rest.erase(0, colon + 1);
    if (!folder.empty() && fs::exists(path_from_utf8(folder) / "podman")) podman = folder + "/podman";
  }
  ASSERT_FALSE(podman.empty()) << zelk_path();
  const fs::path wrapper = backups_.path() / "bin";
  fs::create_directories(wrapper);
  // The wrapper comes first in PATH. On the first "volume export", while moved doesn't exist yet,
  // it renames each hidden .incomplete folder in base to moved and puts a link to victim under the
  // old name. Then it runs the real podman with the same arguments.
  std::ofstream(wrapper / "podman", std::ios::binary)
      << "#!/bin/sh\n"
         "if [ \"$1 $2\" = \"volume export\" ] && [ ! -e '" + path_to_utf8(moved) + "' ]; then\n"
         "  for working in '" + path_to_utf8(base) + "'/.*.incomplete; do\n"
         "    mv \"$working\" '" + path_to_utf8(moved) + "' && ln -s '" + path_to_utf8(victim) + "' \"$working\"\n"
         "  done\n"
         "fi\n"
         "exec '" + podman + "' \"$@\"\n";
  // owner_all (0700) makes the script executable.
  fs::permissions(wrapper / "podman", fs::perms::owner_all);

  const auto before = std::chrono::system_clock::now();
  const ProgramRun backup =
      run_zelk_program(runner_, data, path_to_utf8(wrapper) + ":" + zelk_path(), {"backup", id, path_to_utf8(base)});
  const auto after = std::chrono::system_clock::now();
  // Exit code 1, and moved exists, which shows the wrapper really swapped the folder.
  EXPECT_EQ(backup.code, 1);
  ASSERT_TRUE(fs::is_directory(moved)) << backup.err;
  // Both copies still ran, into the moved folder, before the program found its working folder
  // replaced.
  EXPECT_EQ(backup.out, "Copying " + pages + " ...\nCopying " + notes + " ...\n");
  // The working folder is named "." plus the backup folder name plus ".incomplete". As with
  // made_folder, the name from either clock reading is accepted.
  const auto refusal = [&](std::chrono::system_clock::time_point time) {
    return "zelk: " + path_to_utf8(base / ("." + backup_folder_name(id, time) + ".incomplete")) +
           " was replaced by someone else while the backup was made, so nothing was kept. Name a folder that only "
           "you can change: zelk backup " + id + " <folder>\n";
  };
  EXPECT_TRUE(backup.err == refusal(before) || backup.err == refusal(after)) << backup.err;
  // Nothing went through the link: root's file and the folder it led to are as they were, and
  // the copies are in the folder the backup made, wherever it was moved.
  EXPECT_EQ(read_file(canary).value_or("<none>"), "root's own\n");
  // victim still holds only the link, and it is still a link.
  EXPECT_EQ(entry_names(victim), std::vector<std::string>{pages + ".tar"});
  EXPECT_TRUE(fs::is_symlink(victim / (pages + ".tar")));
  // The finished copy is in the folder that was moved, so writes followed the folder, not its old
  // name.
  auto listed = runner_.run_captured("tar", {"-tf", path_to_utf8(moved / (pages + ".tar"))}, std::chrono::seconds(60));
  ASSERT_TRUE(listed && listed->success()) << describe(listed);
  EXPECT_NE(listed->stdout_text.find("one.html"), std::string::npos) << listed->stdout_text;
  // base ends empty: no finished folder, and no link left under the working folder's name.
  EXPECT_TRUE(entry_names(base).empty());
  // The app was stopped before the backup and stays stopped.
  EXPECT_EQ(state(), "exited");
}

TEST_P(BackupsWithPodman, ARestoreKilledWhenItsFirstVolumeIsMadeIsNeverRunAsIfWhole) {
  ASSERT_EQ(zelk({"start", id}).code, 0);
  put_in_app("/www/pages/one.html", "pages one");
  // Enough data that putting it back takes a moment.
  ASSERT_TRUE(
      run_runtime({"exec", container, "busybox", "dd", "if=/dev/zero", "of=/www/pages/big", "bs=1M", "count=250"}));
  const std::string secret = line_value(settings_text(), "E2E_SECRET").value_or("<none>");
  const fs::path base = backups_.path() / "my backups";
  // A backup, then removal of the container, both volumes and the settings, so the restore starts
  // from no data.
  ASSERT_EQ(zelk({"backup", id, path_to_utf8(base)}).code, 0);
  const std::vector<std::string> names = entry_names(base);
  ASSERT_EQ(names.size(), 1u);
  const fs::path folder = base / names[0];
  ASSERT_EQ(zelk({"remove", id}).code, 0);
  ASSERT_TRUE(run_runtime({"volume", "rm", pages, notes}));
  ASSERT_TRUE(fs::remove(settings_path(data, id)));

  // kill -9 of the restore the moment Podman has made the first volume.
  const fs::path logs = backups_.path() / "logs";
  fs::create_directories(logs);
  {
    // The block limits GroupRun's life; if an ASSERT inside fails, its destructor kills the group
    // before the checks that follow.
    GroupRun restore(data, zelk_path(), {"restore", id, path_to_utf8(folder)}, logs);
    ASSERT_TRUE(restore.started());
    bool made = false;
    // Polls every 5 ms until the pages volume, the first one the restore makes, exists.
    for (int attempt = 0; attempt < 6000 && !made && !restore.ended(); ++attempt) {
      made = volume_exists(pages);
      if (!made) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(made) << restore.out() << restore.err();
    // SIGKILL to the whole group, so the program gets no chance to clean up.
    ASSERT_EQ(::killpg(restore.pid(), SIGKILL), 0);
    // Killed by a signal, so wait() reports -1.
    EXPECT_EQ(restore.wait(), -1);
  }
  // The pages volume was left behind, and notes was never made.
  ASSERT_TRUE(volume_exists(pages));
  ASSERT_FALSE(volume_exists(notes));

  // The refusal expected from both start and backup, naming the left-over volume and the way on.
  const std::string cut = "The restore of Keeper was cut off before it was done, so its data is not whole. It had "
                          "made the volume " + pages + ". To go on, remove it with \"podman volume rm " + pages +
                          "\", then restore again: zelk restore " + id + " \"" + path_to_utf8(folder) + "\"";
  const ProgramRun listed = zelk({"list"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  // list shows the app as "not restored", still with its URL.
  EXPECT_NE(listed.out.find("\n" + id + " not restored   http://127.0.0.1:" + std::to_string(port) + "/\n"),
            std::string::npos)
      << listed.out;
  for (const char* command : {"start", "backup"}) {
    const ProgramRun refused = zelk({command, id});
    EXPECT_EQ(refused.code, 1) << command;
    EXPECT_EQ(refused.out, "") << command;
    EXPECT_EQ(refused.err, "zelk: " + cut + "\n") << command;
  }
  EXPECT_EQ(state(), "<absent>");
  EXPECT_FALSE(fs::exists(settings_path(data, id)));  // no new passwords were made

  // The way on, as the refusal gives it.
  ASSERT_TRUE(run_runtime({"volume", "rm", pages}));
  // After the stray volume is removed, the same restore runs through.
  const ProgramRun again = zelk({"restore", id, path_to_utf8(folder)});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "Putting back " + pages + " ...\nPutting back " + notes + " ...\nKeeper is restored. Start it: "
                       "zelk start " + id + "\n");
  const ProgramRun started = zelk({"start", id});
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_EQ(page("/pages/one.html"), "pages one\n");
  EXPECT_EQ(line_value(page("/env.txt"), "SECRET"), secret);
}

TEST_P(BackupsWithPodman, AFullDiskSaysSoAndLeavesNothing) {
  // Mounting a tmpfs needs root, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a small disk for the test";
  ASSERT_EQ(zelk({"start", id}).code, 0);
  ASSERT_TRUE(
      run_runtime({"exec", container, "busybox", "dd", "if=/dev/zero", "of=/www/pages/big", "bs=1M", "count=40"}));
  ASSERT_EQ(zelk({"stop", id}).code, 0);
  const fs::path small = backups_.path() / "small disk";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=20m") != 0) GTEST_SKIP() << "no tmpfs could be mounted here";
  // Its destructor detaches the mount on every way out, including a failed ASSERT; MNT_DETACH
  // unmounts even while the folder is busy. It holds a reference to small, which lives longer than
  // it.
  struct Unmount {
    const fs::path& folder;
    ~Unmount() { (void)::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{small};

  const ProgramRun backup = zelk({"backup", id, path_to_utf8(small)});
  EXPECT_EQ(backup.code, 1);
  // Only the first copy was begun.
  EXPECT_EQ(backup.out, "Copying " + pages + " ...\n");
  // Podman's own words come first, on its error stream, then the program's.
  EXPECT_TRUE(backup.err.starts_with("Error: ") && backup.err.find("no space left on device\n") != std::string::npos)
      << backup.err;
  EXPECT_TRUE(backup.err.ends_with("\nzelk: The disk is full: there is no room in " + path_to_utf8(small) +
                                   " for the backup of Keeper, so nothing was kept. Make room there, or name another "
                                   "folder: zelk backup " + id + " <folder>\n"))
      << backup.err;
  // The failed copy leaves nothing in the small disk.
  EXPECT_TRUE(entry_names(small).empty());
  // The stopped app stays stopped.
  EXPECT_EQ(state(), "exited");
}

// This suite runs only with Podman.
INSTANTIATE_TEST_SUITE_P(Runtimes, BackupsWithPodman, ::testing::Values(RuntimeUnderTest{"podman", "Podman"}),
                         runtime_name);

class BackupsWithDocker : public Backups {};

TEST_P(BackupsWithDocker, AreRefused) {
  // Started first, so the refusal is seen to leave a running app running.
  ASSERT_EQ(zelk({"start", id}).code, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"backup", id},
        std::vector<std::string>{"restore", id, path_to_utf8(backups_.path())}}) {
    const ProgramRun refused = zelk(args);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "zelk: Backups need Podman. Docker has no command to copy an app's data volumes.\n");
  }
  EXPECT_EQ(state(), "running");
  // Neither command wrote anything into the backups folder.
  EXPECT_TRUE(entry_names(backups_.path()).empty());
}

// This suite runs only with Docker.
INSTANTIATE_TEST_SUITE_P(Runtimes, BackupsWithDocker, ::testing::Values(RuntimeUnderTest{"docker", "Docker"}),
                         runtime_name);

}  // namespace
}  // namespace zelk::e2e
