/*
 * Tests start_app, start_app_with_used and the helpers they use: settings files, the free-space
 * check, what happens to each container, networks, images and the wait for the app to answer.
 * Every test runs against a TestContext. Its ScriptedRunner answers each command by its leading
 * words and records every run, and the context also holds the clock, the probe answers, the random
 * source and the output. The StartAppTest fixture sets default replies that let a first install go
 * through. Its helpers rebuild the expected command lines from the same library calls start_app
 * makes (run_arguments, runtime_arguments, volume_names), and the tests compare these with the
 * recorded runs in order. Tests change single steps by registering their own replies with on or
 * once before calling start.
 */
#include "ps_output.h"
#include "apps_start.h"
#include "apps_settings_back.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "envfile.h"
#include "files.h"
#include "platform.h"
#include "test_context.h"
#include "test_folder.h"
#include "test_recipes.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Gives the hex text of `bytes` bytes that count up from `from`, two lowercase digits per byte.
// The tests expect fresh secrets to equal this text: hex_counting(0, 16) for the first 16 random
// bytes, hex_counting(16, 32) for the next 32. Example: hex_counting(0, 2) is "0001".
std::string hex_counting(std::uint8_t from, std::size_t bytes) {
  // Indexed by a nibble from 0 to 15. The trailing NUL of the literal is never reached.
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    // The cast wraps modulo 256, so hex_counting(254, 3) gives "feff00" rather than running past
    // the byte range.
    const auto b = static_cast<std::uint8_t>(from + i);
    // The high nibble comes first. Byte 0x1f becomes '1' then 'f'.
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

const std::string ps_format = "json";
// What inspect is asked of a container that is made anew: its state, data volumes and port.
const std::string use_format =
    "state {{.State.Status}}{{println}}"
    "{{range .Mounts}}{{if eq .Type \"volume\"}}volume {{.Name}}{{println}}{{end}}{{end}}"
    "{{range $port, $bindings := .HostConfig.PortBindings}}{{range $bindings}}port {{.HostPort}}{{println}}"
    "{{end}}{{end}}";

// Builds the single-line form of a command: the program, then each argument after one space, with
// no quoting. This matches the run lines the tests compare against. An empty argument list yields
// just the program name.
std::string joined(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

// The members are built in declaration order, and that order matters: `fake` needs `home` and
// `recipes` to exist already. Each test gets a fresh fixture, so its folder, replies and
// recordings start empty.
struct StartAppTest : ::testing::Test {
  TestFolder home;
  // The positions are fixed: solo() reads index 0, duo() index 1, and the user-recipe tests read
  // recipes[2]. The empty argument to user_recipe_text gives the variant whose used apps are
  // started.
  std::vector<Recipe> recipes{read_test_recipe(solo_recipe_text), read_test_recipe(duo_recipe_text),
                              read_test_recipe(user_recipe_text(""))};
  TestContext fake{home.path(), recipes};
  // Taken from the runtime table by position. The tests rely on entry 0 having the command
  // "podman" and entry 1 "docker".
  const ContainerRuntime podman = runtime_table[0];
  const ContainerRuntime docker = runtime_table[1];

  const Recipe& solo() const { return recipes[0]; }
  const Recipe& duo() const { return recipes[1]; }

  // Sets the same defaults for both runtimes. No containers are listed, the image is missing (so
  // the disk check and any pulls happen), and network, run, create, start and rm all succeed.
  void SetUp() override {
    for (const char* rt : {"podman", "docker"}) {
      // An empty list means neither runtime knows any of the app's containers, so a plain start is
      // a first install.
      fake.runner.on(rt, {"ps"}, ScriptedRunner::ok(""));
      // Podman is asked with "image exists" and Docker with "image inspect" (see ExistenceQuery
      // below). Failing both makes the image absent whichever runtime is used.
      fake.runner.on(rt, {"image", "exists"}, ScriptedRunner::failed(1));
      fake.runner.on(rt, {"image", "inspect"}, ScriptedRunner::failed(1));
      fake.runner.on(rt, {"network"}, ScriptedRunner::ok());
      fake.runner.on(rt, {"run"}, ScriptedRunner::ok());
      fake.runner.on(rt, {"create"}, ScriptedRunner::ok());
      fake.runner.on(rt, {"start"}, ScriptedRunner::ok());
      fake.runner.on(rt, {"rm"}, ScriptedRunner::ok());
      // Data volumes are there, made before they carried their app's label.
      fake.runner.on(rt, {"volume", "inspect", "--format"}, ScriptedRunner::ok("\n"));
    }
    // A failing "podman info" gives no API endpoint, so no pull is tried and the run itself
    // fetches the image (compare PodmanWithoutItsApiLeavesTheImageToTheRun).
    fake.runner.on("podman", {"info"}, ScriptedRunner::failed(125, "Error: no service"));
    // 100000 MB free, far above the 1024 MB of Solo plus the 2048 MB reserve, so the disk check
    // passes unless a test sets its own answer.
    fake.runner.on("df", {}, df_answer(100000));
    // Every probe gets HTTP 200, so the wait ends at its first probe and records exactly one
    // probe.
    fake.probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(200); };
  }

  // Builds POSIX "df -Pk" output whose Available column counts 1024-byte blocks. free_mb * 1024
  // blocks therefore reads back as free_mb megabytes. Example: 3072 MB becomes 3145728 blocks.
  static ScriptedRunner::Reply df_answer(std::uint64_t free_mb) {
    return ScriptedRunner::ok("Filesystem     1024-blocks      Used Available Capacity Mounted on\n"
                              "/dev/sda1       100000000  50000000 " +
                              std::to_string(free_mb * 1024) + "      50% /\n");
  }

  // Replaces the container list of one runtime. The text is tab-separated lines of name, state and
  // labels, turned into the runtime's list output by ps_json.
  void list_says(const std::string& runtime, std::string output) {
    fake.runner.on(runtime, {"ps"}, ScriptedRunner::ok(ps_json(std::move(output))));
  }

  // Starts `recipe` with a fresh context from the fake and Podman unless another runtime is given.
  // `containers` stands for the list the caller read earlier; start_app does not read it again
  // before it decides.
  std::expected<std::uint16_t, std::string> start(const Recipe& recipe, const ContainerMap& containers = {},
                                                  const ContainerRuntime* runtime = nullptr) {
    CommandContext ctx = fake.context();
    return start_app(ctx, runtime ? *runtime : podman, recipe, containers);
  }

  std::string settings_text(std::string_view id) {
    return read_file(settings_path(home.path(), id)).value_or("<none>");
  }

  // Creates the app's folder first, because the atomic write does not make missing parents.
  void write_settings_file(std::string_view id, std::string_view text) {
    fs::create_directories(app_folder(home.path(), id));
    ASSERT_TRUE(write_file_atomically(settings_path(home.path(), id), text));
  }

  // The run command start_app makes for the app's own container with the settings on disk.
  ContainerRun own_run(const Recipe& recipe) {
    // The port comes from TORVO_PORT in the file on disk, or the recipe's port when there is none.
    // This is the same choice start_app makes, so the recipe hash matches the one it computes.
    // value() throws if run_arguments refuses the settings.
    const std::string text = settings_text(recipe.id);
    return as_started(
        run_arguments(app_run_plan(recipe), recipe, settings_port(text).value_or(recipe.port), text).value(),
        home.path());
  }

  // Before a first install the other runtime is asked whether it keeps the app.
  static std::vector<std::string> other_runtime_lines(const ContainerRuntime& chosen, const Recipe& recipe) {
    // The runtime that was not chosen, which is the one whose copy of the app must be ruled out.
    const std::string other = chosen.command == "podman" ? "docker" : "podman";
    // The first question is the runtime's full container list, asked with the format the library
    // builds for that runtime.
    std::vector<std::string> lines{other + " ps -a --format " + container_list_arguments(other)[3]};
    for (const std::string& volume : volume_names(recipe)) {
      // Podman has "volume exists", Docker has only "volume inspect". The order follows
      // volume_names(recipe).
      lines.push_back(other + (other == "docker" ? " volume inspect " : " volume exists ") + volume);
    }
    return lines;
  }

  // The line of the attached run that made the container: the runtime is given the run's list
  // with its secrets in the file it was handed (the last such run of that container).
  std::string given(const std::string& rt, const ContainerRun& run) {
    // Stays empty when no attached run named the container. The secrets file is then left out of
    // the rebuilt list.
    std::string secrets_file;
    for (const RecordedRun& made : attached_runs()) {
      const auto name = std::find(made.args.begin(), made.args.end(), "--name");
      // The check on name + 1 keeps a trailing "--name" from being read past the end. A later
      // match overwrites an earlier one, so the last run of the container wins.
      if (name != made.args.end() && name + 1 != made.args.end() && *(name + 1) == run.container) {
        secrets_file = made.env_file;
      }
    }
    // runtime_arguments puts the run's list and the secrets file back together into what was
    // handed to the runtime. The "attached: " prefix is how the recorded line of an attached run
    // begins.
    return "attached: " + joined(rt, runtime_arguments(run, run.args, secrets_file));
  }

  // The look at a data volume before containers that mount it are made.
  static std::string volume_look(const std::string& rt, const std::string& volume) {
    // Asks only for the value of the torvo.app label. A blank answer means the volume has no such
    // label, and a failure means the volume is missing.
    return rt + " volume inspect --format {{index .Labels \"torvo.app\"}} " + volume;
  }

  // Before secrets are made for an app without a settings file, its runtime is asked whether it
  // keeps the app's data.
  static std::vector<std::string> own_volume_lines(const ContainerRuntime& chosen, const Recipe& recipe) {
    // The app's own runtime asks the same questions as other_runtime_lines, with the same
    // per-runtime command word.
    const std::string rt(chosen.command);
    std::vector<std::string> lines;
    for (const std::string& volume : volume_names(recipe)) {
      lines.push_back(rt + (rt == "docker" ? " volume inspect " : " volume exists ") + volume);
    }
    return lines;
  }

  // Attached runs are the ones that made containers (run or create). Lookups, starts and removals
  // are recorded as not attached.
  std::vector<RecordedRun> attached_runs() {
    std::vector<RecordedRun> attached;
    for (const RecordedRun& run : fake.runner.runs()) {
      if (run.attached) attached.push_back(run);
    }
    return attached;
  }
};


// ---- the settings file --------------------------------------------------------------

TEST_F(StartAppTest, AFirstStartMakesTheSettingsFileWithFreshSecrets) {
  // A first install with defaults: no settings file, no containers, no image, plenty of disk
  // space.
  auto port = start(solo());
  ASSERT_TRUE(port) << port.error();
  // 40123 is Solo's recipe port, used because no settings file gives another.
  EXPECT_EQ(*port, 40123);
  // The file gets a header, the port, the secrets from the counting random source in recipe order
  // (16 bytes for the key, the next 32 for the token, in hex), and the recipe's plain value
  // COLOUR=blue.
  EXPECT_EQ(settings_text("solo"),
            "# Settings of Solo. The Zelk reads this file when it starts the app.\n"
            "TORVO_PORT=40123\n"
            "SOLO_KEY=" + hex_counting(0, 16) + "\n"
            "SOLO_TOKEN=" + hex_counting(16, 32) + "\n"
            "COLOUR=blue\n");
  EXPECT_EQ(fake.output.text,
            "Installing Solo with Podman; it takes about 1.0 GB on disk ...\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  // The running marker is an empty file that is written only after the app answered.
  EXPECT_TRUE(fs::exists(running_marker_path(home.path(), "solo")));
  EXPECT_EQ(read_file(running_marker_path(home.path(), "solo")).value(), "");

  const ContainerRun run = own_run(solo());
  // The order checked below: the own runtime asked for its data (there is no settings file), the
  // other runtime asked, the image checked for the disk check, df, the look at the data volume,
  // the image checked again before the run, Podman's API asked about pulling, and finally the
  // attached run.
  std::vector<std::string> expected = own_volume_lines(podman, solo());
  for (const std::string& line : other_runtime_lines(podman, solo())) expected.push_back(line);
  expected.insert(expected.end(), {
                "podman image exists localhost/zelk/solo:1.0",
                "df -Pk " + path_to_utf8(home.path()),
                volume_look("podman", "torvo-solo-data"),
                "podman image exists localhost/zelk/solo:1.0",
                "podman info --format {{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}",
                given("podman", run),
            });
  // The whole sequence is compared, so any extra, missing or reordered command fails this test.
  EXPECT_EQ(fake.runner.run_lines(), expected);
  const auto attached = attached_runs();
  ASSERT_EQ(attached.size(), 1u);
  // ErrorsOnly is the mode in which the run's output is attached to the user's console.
  EXPECT_EQ(attached[0].mode, AttachMode::ErrorsOnly);
  // The secrets reach the runtime in an owner-only file in the app's folder, gone once the run
  // has read it; the runtime's own environment gets nothing, and no bare name is left.
  EXPECT_EQ(attached[0].env_file_text, "KEY=" + hex_counting(0, 16) + "\nTOKEN=" + hex_counting(16, 32) + "\n");
  EXPECT_TRUE(attached[0].environment.empty());
  // The secrets file sits in the app's folder.
  EXPECT_EQ(path_from_utf8(attached[0].env_file).parent_path(), app_folder(home.path(), "solo"));
  // It no longer exists once the run returned.
  EXPECT_FALSE(fs::exists(path_from_utf8(attached[0].env_file)));
  // The only "-e" carries COLOUR, the one value that is not secret. The secrets never appear in
  // the argument list, as the loop below checks.
  EXPECT_EQ(std::count(attached[0].args.begin(), attached[0].args.end(), "-e"), 1);  // COLOUR=blue
  for (const std::string& arg : attached[0].args) {
    EXPECT_EQ(arg.find(hex_counting(0, 16)), std::string::npos);
    EXPECT_EQ(arg.find(hex_counting(16, 32)), std::string::npos);
  }
  // One probe, to /health on the app's port, because the default answer 200 ends the wait at once.
  EXPECT_EQ(fake.probes, (std::vector<std::pair<std::uint16_t, std::string>>{{40123, "/health"}}));
}

// A file that already has the port, both secrets and the plain values must be left byte for byte
// and with its modification time.
TEST_F(StartAppTest, ASettingsFileThatHoldsEverythingIsNotWrittenAgain) {
  const std::string text = "# mine\nTORVO_PORT=40999\nSOLO_KEY=aa\nSOLO_TOKEN=bb\nCOLOUR=red\n";
  write_settings_file("solo", text);
  // Whole seconds, which every file system keeps as they are.
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24));
  fs::last_write_time(settings_path(home.path(), "solo"), old_time);
  // The secrets file of a start that was ended at once goes at the next one.
  const fs::path left = app_folder(home.path(), "solo") / ".secrets-0011.env";
  ASSERT_TRUE(write_file_atomically(left, "KEY=aa\n"));
  auto port = start(solo());
  ASSERT_TRUE(port) << port.error();
  // The port comes from the file (40999), not from the recipe.
  EXPECT_EQ(*port, 40999);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(settings_text("solo"), text);
  EXPECT_EQ(fs::last_write_time(settings_path(home.path(), "solo")), old_time);
  // The secret values come from the file as they stand and are passed under the names the
  // container uses (KEY, TOKEN).
  EXPECT_EQ(attached_runs().at(0).env_file_text, "KEY=aa\nTOKEN=bb\n");
  EXPECT_NE(fake.output.text.find("Solo is ready: http://127.0.0.1:40999/app\n"), std::string::npos);
}

// A settings file lost while the app's container runs: the passwords the container was made
// with come back from it (and the port it publishes), so the container and its data stay as
// they are.
TEST_F(StartAppTest, LostSettingsAreTakenBackFromTheContainersMadeWithThem) {
  // Bytes 200 to 215 and 100 to 131 cannot be what the counting random source gives a new start,
  // which begins at 0. A freshly made secret would therefore show in the comparison.
  const std::string key = hex_counting(200, 16);
  const std::string token = hex_counting(100, 32);
  // The file is written only so that own_run computes the hash the container was made with. It is
  // removed again at once, leaving a running container with the current hash and no settings.
  write_settings_file("solo", "TORVO_PORT=40555\nSOLO_KEY=" + key + "\nSOLO_TOKEN=" + token + "\n");
  const std::string hash = own_run(solo()).recipe_hash;
  fs::remove(settings_path(home.path(), "solo"));
  // The inspect answer holds the container's environment, with the secrets under the names the
  // container uses, and the host port 40555 it publishes.
  fake.runner.on("podman", {"container", "inspect", "torvo-solo"},
                 ScriptedRunner::ok(R"([{"Id":"c0ffee","Config":{"Env":["PATH=/bin","KEY=)" + key +
                                    R"(","TOKEN=)" + token + R"(","COLOUR=blue"]},"HostConfig":{"PortBindings":)" +
                                    R"({"8080/tcp":[{"HostIp":"127.0.0.1","HostPort":"40555"}]}}}])"));
  // The container is listed as running with the hash computed above, so once the settings are
  // taken back it counts as current and is left alone.
  auto port = start(solo(), {{"torvo-solo", {"running", hash}}});
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, 40555);
  const std::string file = path_to_utf8(settings_path(home.path(), "solo"));
  EXPECT_EQ(settings_text("solo"),
            "# Settings of Solo. The Zelk reads this file when it starts the app.\n"
            "TORVO_PORT=40555\nSOLO_KEY=" + key + "\nSOLO_TOKEN=" + token + "\nCOLOUR=blue\n");
  // Two notes, because the recovered port 40555 differs from the recipe's 40123: one says where
  // the secrets came from, the other says how to return to the recipe's port.
  EXPECT_EQ(fake.output.text,
            "The settings of Solo had no SOLO_KEY, SOLO_TOKEN. They were taken back from its containers, which "
            "were made with them, and written to " + file + ".\n"
            "Waiting for Solo to answer on port 40555 ...\n"
            "Solo is ready: http://127.0.0.1:40555/app\n"
            "Solo uses port 40555, not the recipe's 40123: its settings file keeps TORVO_PORT=40555, and that "
            "counts. To take the recipe's port, write TORVO_PORT=40123 in " + file + " and start it again.\n");
  // Only the inspect ran. The container was neither removed nor made again.
  EXPECT_EQ(fake.runner.run_lines(), (std::vector<std::string>{"podman container inspect torvo-solo"}));
}

// Data without a container that knows its passwords: new ones would lock the app out of it.
TEST_F(StartAppTest, LostSettingsOfAnAppWithDataAndNoContainerRefuseTheStart) {
  // The data volume exists in Podman, but no container is listed and there is no settings file.
  // New secrets would not open that data, so the start is refused.
  fake.runner.on("podman", {"volume", "exists", "torvo-solo-data"}, ScriptedRunner::ok());
  auto port = start(solo());
  ASSERT_FALSE(port);
  const std::string file = path_to_utf8(settings_path(home.path(), "solo"));
  EXPECT_EQ(port.error(),
            "The settings of Solo (" + file + ") have no SOLO_KEY, SOLO_TOKEN, and no container of Solo is left "
            "to read them from, only its data (torvo-solo-data). A new value would lock Solo out of its own "
            "data, so nothing was changed.\n"
            "  To keep the data: copy settings.env from a backup of Solo to " + file + ", then start solo again.\n"
            "  If the data are not wanted: \"podman volume rm torvo-solo-data\", then start solo again; it "
            "starts empty.");
  // The refusal comes before any settings file is written.
  EXPECT_FALSE(fs::exists(settings_path(home.path(), "solo")));
  // Only the own runtime's questions about its data were asked. The other runtime is not reached.
  EXPECT_EQ(fake.runner.run_lines(), own_volume_lines(podman, solo()));
  EXPECT_EQ(fake.output.text, "");
}

// A secret inside a longer value is read back from between the parts the recipe gives.
TEST(SecretInValue, IsReadFromBetweenTheRecipesParts) {
  // Builds a secret part of the given byte length, as the recipe declares it.
  const auto secret = [](std::string name, std::uint32_t length) {
    return EnvPart{EnvPart::Kind::Secret, {}, std::move(name), {}, length};
  };
  const auto text = [](std::string t) { return EnvPart{EnvPart::Kind::Text, std::move(t), {}, {}, 0}; };
  EnvValue url{EnvValue::Kind::Parts, {}, {}, {}, {}, {}, 0,
               {text("postgres://app:"), secret("PW", 16), text("@db:"), EnvPart{EnvPart::Kind::Port, {}, {}, {}, 0},
                text("/"), EnvPart{EnvPart::Kind::Setting, {}, "DB", "main", 0}}};
  // The secret itself holds an '@'. It is still cut out whole, "s3cr@t", because "@db:" must be
  // followed by the rest of the pattern.
  EXPECT_EQ(secret_in_value(url, "PW", "postgres://app:s3cr@t@db:40123/main"), "s3cr@t");
  // The value does not begin with the recipe's first text part, so no secret can be read from it.
  EXPECT_EQ(secret_in_value(url, "PW", "mysql://app:x@db:1/main"), std::nullopt);
  EnvValue two{EnvValue::Kind::Parts, {}, {}, {}, {}, {}, 0, {secret("A", 16), secret("B", 16)}};
  // Two secrets side by side have no text between them, and "abcd" splits in more than one way. No
  // answer is better than a guessed one.
  EXPECT_EQ(secret_in_value(two, "A", "abcd"), std::nullopt);  // "a"+"bcd" or "ab"+"cd": not told apart
  EnvValue whole{EnvValue::Kind::Secret, {}, {}, {}, "PW", {}, 16, {}};
  // A value that is the secret alone is the secret, whatever its text.
  EXPECT_EQ(secret_in_value(whole, "PW", "anything at all"), "anything at all");
  // An empty value gives no secret.
  EXPECT_EQ(secret_in_value(whole, "PW", ""), std::nullopt);
}

TEST_F(StartAppTest, ASettingsFileAsEditorsSaveItIsReadPastItsMarkAndOneNotUtf8IsRefused) {
  // A file that starts with the mark some editors put before UTF-8 text is read as if the mark
  // were not there.
  write_settings_file("solo", "\xEF\xBB\xBFTORVO_PORT=40999\nSOLO_KEY=aa\nSOLO_TOKEN=bb\n");
  auto port = start(solo());
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, 40999);
  EXPECT_EQ(attached_runs().at(0).env_file_text, "KEY=aa\nTOKEN=bb\n");
  // The file is rewritten without the mark, and the rest stays as it was.
  EXPECT_EQ(settings_text("solo"), "TORVO_PORT=40999\nSOLO_KEY=aa\nSOLO_TOKEN=bb\n");

  // A byte that does not form UTF-8 makes the whole file refused, and nothing is rewritten in a
  // guessed encoding.
  write_settings_file("solo", "TORVO_PORT=40999\nCOLOUR=gr\xfcn\n");
  port = start(solo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "The settings file " + path_to_utf8(settings_path(home.path(), "solo")) +
                              " of Solo is not UTF-8 text. Save it as UTF-8 text and try again.");
}

TEST_F(StartAppTest, AnEmptySecretGetsAValueAndOtherLinesKeepTheirOrder) {
  // Lines end in CRLF and the last one has no line end. The empty SOLO_KEY gets fresh bytes, while
  // SOLO_TOKEN, X and the port keep their values and their places.
  write_settings_file("solo", "SOLO_TOKEN=kept\r\nX=1\r\nSOLO_KEY=\r\nTORVO_PORT=40500");
  ASSERT_TRUE(start(solo()));
  // The rewrite uses LF everywhere and ends the last line. The new key is the first 16 counting
  // bytes.
  EXPECT_EQ(settings_text("solo"), "SOLO_TOKEN=kept\nX=1\nSOLO_KEY=" + hex_counting(0, 16) + "\nTORVO_PORT=40500\n");
}

TEST_F(StartAppTest, APortThatIsNoPortIsReplacedByTheRecipesPort) {
  // The user is told what was wrong, which port is used and that the file changed.
  for (const std::string value : {"70000", "abc", "\x1b[2J"}) {
    // The output is cleared because one fixture serves all three rounds.
    fake.output.text.clear();
    write_settings_file("solo", "TORVO_PORT=" + value + "\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
    auto port = start(solo());
    ASSERT_TRUE(port) << value;
    EXPECT_EQ(*port, 40123);
    EXPECT_EQ(settings_text("solo"), "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
    // The control character is shown in the message as the text \x1b, so it is not written raw to
    // the user's terminal.
    const std::string shown = value == "\x1b[2J" ? "\\x1b[2J" : value;
    EXPECT_TRUE(fake.output.text.starts_with(
        "TORVO_PORT in " + path_to_utf8(settings_path(home.path(), "solo")) + " is \"" + shown +
        "\", which is not a port (a number from 1 to 65535). Solo uses port 40123, the one its recipe gives, and the "
        "file now says TORVO_PORT=40123.\n"))
        << fake.output.text;
  }
}

TEST_F(StartAppTest, AMissingPortLineIsAdded) {
  write_settings_file("solo", "SOLO_KEY=a\nSOLO_TOKEN=b\n");
  ASSERT_TRUE(start(solo()));
  // A missing port line is appended after the existing lines, never put in front of them.
  EXPECT_EQ(settings_text("solo"), "SOLO_KEY=a\nSOLO_TOKEN=b\nTORVO_PORT=40123\n");
}

TEST_F(StartAppTest, SettingsThatCannotBeReadStopEverything) {
  // A folder in place of the file makes the write fail.
  fs::create_directories(settings_path(home.path(), "solo"));  // a folder where the file should be
  auto port = start(solo());
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().starts_with("The settings of Solo could not be written: ")) << port.error();
  // Only the other runtime's questions ran before the failure, so no container was looked at or
  // changed.
  EXPECT_EQ(fake.runner.run_lines(), other_runtime_lines(podman, solo()));  // no container touched
  EXPECT_EQ(fake.output.text, "");
}

TEST_F(StartAppTest, SettingsThatCannotBeWrittenNameTheAppsFolder) {
  // A file stands where the app's folder goes.
  const fs::path folder = home.path() / "apps" / "solo";
  fs::create_directories(folder.parent_path());
  ASSERT_TRUE(write_file_atomically(folder, "not a folder"));
  // The same call start_app uses gives the system's own error text, so the expected message does
  // not depend on the platform's wording.
  const auto refused = make_private_folder(folder);  // what the system says of it
  ASSERT_FALSE(refused);
  auto port = start(solo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(),
            "The settings of Solo could not be written in the folder \"" + path_to_utf8(folder) + "\": " +
                refused.error().text);
  // Both runtimes are asked about the app before the settings are written. No container command
  // follows the failure.
  std::vector<std::string> asked = own_volume_lines(podman, solo());
  for (const std::string& line : other_runtime_lines(podman, solo())) asked.push_back(line);
  EXPECT_EQ(fake.runner.run_lines(), asked);
}

TEST_F(StartAppTest, NoRandomDataStopsBeforeAnyContainer) {
  // With the random source failing, no secret can be made, and the start must end before anything
  // else.
  fake.random_error = "The operating system gave no random data.";
  auto port = start(solo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "The settings of Solo could not be written: The operating system gave no random data.");
  std::vector<std::string> asked = own_volume_lines(podman, solo());
  for (const std::string& line : other_runtime_lines(podman, solo())) asked.push_back(line);
  EXPECT_EQ(fake.runner.run_lines(), asked);
  // No half-written settings file is left behind.
  EXPECT_FALSE(fs::exists(settings_path(home.path(), "solo")));
}

// ---- the free disk space ------------------------------------------------------------

TEST_F(StartAppTest, FreeSpaceOfExactlyTheSizeAndTwoGigabytesIsEnough) {
  // Solo's 1024 MB plus the 2048 MB reserve, exactly. An equal amount passes.
  fake.runner.on("df", {}, df_answer(1024 + 2048));
  EXPECT_TRUE(start(solo()));
}

TEST_F(StartAppTest, OneMegabyteLessIsRefusedBeforeAnyContainer) {
  // 3071 MB, one short of the 3072 needed.
  fake.runner.on("df", {}, df_answer(1024 + 2047));
  auto port = start(solo());
  ASSERT_FALSE(port);
  // 3071 MB is shown rounded as 3.0 GB. The shortfall is given exactly, as 1 MB.
  EXPECT_EQ(port.error(),
            "Solo takes about 1.0 GB on disk once downloaded, and only 3.0 GB are free on this disk. "
            "Free at least 1 MB more and try again.");
  EXPECT_TRUE(attached_runs().empty());
  // The settings were written before the disk check, and they stay written when it refuses.
  EXPECT_TRUE(fs::exists(settings_path(home.path(), "solo")));  // the settings stay written
}

TEST_F(StartAppTest, NoDiskCheckWhenTheImageIsThere) {
  // An image already present needs no download. Even 1 MB free does not stop the start, because df
  // is never asked.
  fake.runner.on("podman", {"image", "exists"}, ScriptedRunner::ok());
  fake.runner.on("df", {}, df_answer(1));
  EXPECT_TRUE(start(solo()));
  for (const auto& line : fake.runner.run_lines()) EXPECT_FALSE(line.starts_with("df")) << line;
}

TEST_F(StartAppTest, NoDiskCheckWhenTheContainerExists) {
  fake.runner.on("df", {}, df_answer(1));
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  // A container of the app exists. Its hash "0" is not current, so it is made anew, but the image
  // is then already there and df is not run.
  ContainerMap containers{{"torvo-solo", {"exited", "0"}}};
  EXPECT_TRUE(start(solo(), containers));
  for (const auto& line : fake.runner.run_lines()) EXPECT_FALSE(line.starts_with("df")) << line;
}

TEST_F(StartAppTest, DfFieldsAreSplitAtAnyWhiteSpace) {
  // No-break and ideographic spaces part the fields as blanks do: 1 MB free is found and refused.
  fake.runner.on("df", {}, ScriptedRunner::ok("Filesystem 1024-blocks Used Available\n"
                                              "/dev/sda1\xc2\xa0" "100000000\xe3\x80\x80"
                                              "50000000\xe2\x80\x83" "1024 50% /\n"));
  auto port = start(solo());
  ASSERT_FALSE(port);
  // The shortfall is 1024 + 2048 - 1 = 3071 MB, shown as 3.0 GB.
  EXPECT_EQ(port.error(),
            "Solo takes about 1.0 GB on disk once downloaded, and only 1 MB are free on this disk. "
            "Free at least 3.0 GB more and try again.");
}

TEST_F(StartAppTest, AnUnreadableAnswerSkipsTheDiskCheck) {
  // Output df does not give, a failure, a timeout, and a non-numeric Available field. Each makes
  // the free space unknown, and an unknown amount does not stop the start.
  for (auto reply :
       {ScriptedRunner::Reply(ScriptedRunner::ok("garbage\n")), ScriptedRunner::Reply(ScriptedRunner::failed(1)),
        ScriptedRunner::Reply(std::unexpected(RunError::timed_out())),
        ScriptedRunner::Reply(ScriptedRunner::ok("Filesystem x\n/dev/sda1 1 2 lots 3 /\n"))}) {
    // Each round replaces the df reply of the previous one.
    fake.runner.on("df", {}, reply);
    EXPECT_TRUE(start(solo()));
  }
}

TEST_F(StartAppTest, OnWindowsPowerShellTellsTheFreeBytesOfTheDrive) {
  // Switching the platform to Windows makes free_megabytes ask PowerShell for the free bytes of
  // the home path's drive.
  fake.platform = "windows";
  fake.home = path_from_utf8("C:\\Users\\ann\\.torvo");
  // The settings go to the real folder of the test; only the text of the home path matters here.
  CommandContext ctx = fake.context();
  // 3071 << 20 bytes is exactly 3071 MB. The CRLF ending must be accepted.
  fake.runner.on("powershell", {}, ScriptedRunner::ok(std::to_string((std::uint64_t{3071}) << 20) + "\r\n"));
  EXPECT_EQ(free_megabytes(ctx), 3071u);
  const auto runs = fake.runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The drive letter is taken from the start of the home path, "C" here.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                    "(Get-PSDrive -Name C).Free"}));
  // The query is run with a 20-second time limit.
  EXPECT_EQ(runs[0].limit, seconds(20));
}

TEST_F(StartAppTest, OnWindowsAHomeWithoutADriveLetterIsNotChecked) {
  fake.platform = "windows";
  // A network share path has no drive letter, so there is nothing to ask about.
  fake.home = path_from_utf8("\\\\server\\share\\.torvo");
  CommandContext ctx = fake.context();
  // The answer is unknown and no command is run.
  EXPECT_EQ(free_megabytes(ctx), std::nullopt);
  EXPECT_TRUE(fake.runner.runs().empty());
}

TEST_F(StartAppTest, DfIsAskedWithItsLimit) {
  CommandContext ctx = fake.context();
  // The default df answer of the fixture, read through the same free_megabytes that start_app
  // uses.
  EXPECT_EQ(free_megabytes(ctx), 100000u);
  EXPECT_EQ(fake.runner.runs().at(0).limit, seconds(20));
}

// ---- each container ------------------------------------------------------------------

TEST_F(StartAppTest, AppWhoseContainersRunWithTheCurrentHashIsNotTouched) {
  // A running container with the hash of the current recipe and settings is left as it is: no
  // command runs at all, and only the wait remains.
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  ContainerMap containers{{"torvo-solo", {"running", own_run(solo()).recipe_hash}}};
  ASSERT_TRUE(start(solo(), containers));
  EXPECT_EQ(fake.output.text,
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  EXPECT_TRUE(fake.runner.runs().empty());
}

TEST_F(StartAppTest, AStoppedContainerWithTheCurrentHashIsStarted) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  ContainerMap containers{{"torvo-solo", {"exited", own_run(solo()).recipe_hash}}};
  // A stopped container that is current only needs "start". The message names the runtime's
  // display name.
  ASSERT_TRUE(start(solo(), containers, &docker));
  EXPECT_EQ(fake.output.text,
            "Starting Solo with Docker ...\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  EXPECT_EQ(fake.runner.run_lines(), (std::vector<std::string>{"docker start torvo-solo"}));
}

TEST_F(StartAppTest, AFailedStartEndsTheCall) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  // The runtime's message is quoted without its trailing newline.
  fake.runner.on("podman", {"start"}, ScriptedRunner::failed(125, "Error: no such container\n"));
  ContainerMap containers{{"torvo-solo", {"exited", own_run(solo()).recipe_hash}}};
  auto port = start(solo(), containers);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "\"podman start torvo-solo\" failed.\n    It said: Error: no such container");
  // No running marker, because the app never got to answer.
  EXPECT_FALSE(fs::exists(running_marker_path(home.path(), "solo")));
}

TEST_F(StartAppTest, AFailedStartOfAStoppedContainerRemovesNothing) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  fake.runner.on("docker", {"start"}, ScriptedRunner::failed(1, "Error: cannot start\n"));
  // The four stopped states are treated alike: a failed start ends the call, and the container is
  // not removed.
  for (const char* state : {"exited", "paused", "stopped", "dead"}) {
    fake.output.text.clear();
    ContainerMap containers{{"torvo-solo", {state, own_run(solo()).recipe_hash}}};
    auto port = start(solo(), containers, &docker);
    ASSERT_FALSE(port) << state;
    EXPECT_EQ(port.error(), "\"docker start torvo-solo\" failed.\n    It said: Error: cannot start") << state;
    EXPECT_EQ(fake.output.text, "Starting Solo with Docker ...\n") << state;
  }
  // Every recorded run in all four rounds is the start itself.
  for (const std::string& line : fake.runner.run_lines()) EXPECT_EQ(line, "docker start torvo-solo");
}

// One state that a container which never started can have, paired with the runtime that reports
// it.
struct NeverStartedCase {
  const char* state;
  const ContainerRuntime* runtime;
};

TEST_F(StartAppTest, AContainerThatNeverStartedAndWillNotIsMadeAnew) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  // With the image present, the new run needs no disk check and no pull.
  fake.runner.on("podman", {"image", "exists"}, ScriptedRunner::ok());
  // Podman reports both "created" and "initialized" for a container that never started. Docker
  // reports only "created".
  const NeverStartedCase cases[] = {{"created", &podman}, {"initialized", &podman}, {"created", &docker}};
  for (const NeverStartedCase& c : cases) {
    const std::string rt(c.runtime->command);
    const std::string label = rt + " " + c.state;
    // The start fails, and because the container never ran, it is removed and made anew with the
    // same run.
    fake.runner.on(rt, {"start"}, ScriptedRunner::failed(125, "Error: cannot start a container that has stopped\n"));
    fake.output.text.clear();
    // Counted before each round, because runs and attached runs pile up across the rounds in this
    // one fixture.
    const std::size_t runs_before = fake.runner.runs().size();
    const std::size_t attached_before = attached_runs().size();
    const ContainerRun run = own_run(solo());
    ContainerMap containers{{"torvo-solo", {c.state, run.recipe_hash}}};

    auto port = start(solo(), containers, c.runtime);
    ASSERT_TRUE(port) << label << ": " << port.error();
    EXPECT_EQ(*port, 40123) << label;
    EXPECT_EQ(fake.output.text,
              "Starting Solo with " + std::string(c.runtime->display_name) + " ...\n"
              "Solo never finished its first start. Making it anew; its data is kept.\n"
              "Waiting for Solo to answer on port 40123 ...\n"
              "Solo is ready: http://127.0.0.1:40123/app\n")
        << label;
    // Removal takes its anonymous volumes with -v. Named data volumes are not removed, which is
    // why the message says the data is kept.
    std::vector<std::string> expected{rt + " start torvo-solo", rt + " rm -f -v torvo-solo"};
    // Before the new run Podman checks the image with "image exists", while Docker inspects the
    // image and its context's endpoint.
    if (rt == "podman") expected.push_back("podman image exists localhost/zelk/solo:1.0");
    if (rt == "docker") {
      expected.push_back("docker image inspect localhost/zelk/solo:1.0");
      expected.push_back("docker context inspect --format {{.Endpoints.docker.Host}}");
    }
    expected.push_back(given(rt, run));
    const std::vector<std::string> lines = fake.runner.run_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(runs_before), lines.end()), expected)
        << label;
    // The new container gets the same secrets from the settings file.
    EXPECT_EQ(attached_runs().at(attached_before).env_file_text, "KEY=a\nTOKEN=b\n") << label;
    EXPECT_TRUE(fs::exists(running_marker_path(home.path(), "solo"))) << label;
  }
}

// A start that succeeds is all that happens, whatever the state said before.
TEST_F(StartAppTest, ANeverStartedContainerThatStartsIsOnlyStarted) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  ContainerMap containers{{"torvo-solo", {"initialized", own_run(solo()).recipe_hash}}};
  ASSERT_TRUE(start(solo(), containers));
  EXPECT_EQ(fake.output.text,
            "Starting Solo with Podman ...\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  EXPECT_EQ(fake.runner.run_lines(), (std::vector<std::string>{"podman start torvo-solo"}));
}

TEST_F(StartAppTest, MakingANeverStartedContainerAnewEndsAtTheFirstFailure) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  ContainerMap containers{{"torvo-solo", {"created", own_run(solo()).recipe_hash}}};
  // Every start fails, and the first removal is refused.
  fake.runner.on("docker", {"start"}, ScriptedRunner::failed(1));
  fake.runner.once("docker", {"rm"}, ScriptedRunner::failed(1, "Error: container is in use\n"));
  auto removal = start(solo(), containers, &docker);
  ASSERT_FALSE(removal);
  // A failed removal ends the call, and no run follows it.
  EXPECT_EQ(removal.error(), "\"docker rm -f -v torvo-solo\" failed.\n    It said: Error: container is in use");
  EXPECT_EQ(fake.runner.run_lines(),
            (std::vector<std::string>{"docker start torvo-solo", "docker rm -f -v torvo-solo"}));

  // The new container does not start either: the run's own message, and the fallback image
  // is tried as for any first run that made no container.
  fake.output.text.clear();
  // From now on every run fails. The map below still says "created", so start and rm are done
  // again.
  fake.runner.on("docker", {"run"}, ScriptedRunner::failed(125));
  auto run = start(solo(), containers, &docker);
  ASSERT_FALSE(run);
  // Both the run and the fallback run fail, and the error of the last one is the call's result.
  EXPECT_EQ(run.error(), "Solo could not be started: \"docker run\" failed (exit code 125); see the output above.");
  EXPECT_EQ(fake.output.text,
            "Starting Solo with Docker ...\n"
            "Solo never finished its first start. Making it anew; its data is kept.\n"
            "The image did not arrive from localhost. Trying mirror.example/zelk/solo:1.0 ...\n");
  // No marker after a failed start.
  EXPECT_FALSE(fs::exists(running_marker_path(home.path(), "solo")));
}

TEST_F(StartAppTest, AHelperThatNeverStartedIsMadeAnewUnderItsOwnName) {
  const std::string text = "TORVO_PORT=40200\nDUO_SECRET=s\n";
  write_settings_file("duo", text);
  const Recipe& recipe = duo();
  // The app and both helpers are running with their current hashes, built with port 40200 from the
  // settings text.
  ContainerMap containers{
      {"torvo-duo", {"running", as_started(run_arguments(app_run_plan(recipe), recipe, 40200, text).value(),
                                           home.path()).recipe_hash}}};
  for (const RecipeService& helper : recipe.helpers) {
    containers[helper.container] = {
        "running", as_started(helper_run_arguments(recipe, 40200, text, helper).value(), home.path()).recipe_hash};
  }
  const ContainerRun db =
      as_started(helper_run_arguments(recipe, 40200, text, recipe.helpers.at(0)).value(), home.path());
  // Only the helper "db" is marked as never started, and only its start fails.
  containers[db.container].state = "created";
  fake.runner.on("docker", {"start", db.container}, ScriptedRunner::failed(1));
  ASSERT_TRUE(start(duo(), containers, &docker));
  EXPECT_EQ(fake.output.text,
            "Starting Duo's helper \"db\" with Docker ...\n"
            "Duo's helper \"db\" never finished its first start. Making it anew; its data is kept.\n"
            "Waiting for Duo to answer on port 40200 ...\n"
            "Duo is ready: http://127.0.0.1:40200/\n");
  // Only db is made anew, under its own name, after its network is checked. The app and the other
  // helper are not touched.
  EXPECT_EQ(fake.runner.run_lines(),
            (std::vector<std::string>{"docker start torvo-duo-db", "docker rm -f -v torvo-duo-db",
                                      "docker network inspect torvo-duo_default",
                                      given("docker", db)}));
  // The helper gets DUO_SECRET under the name its container uses, PASSWORD.
  EXPECT_EQ(attached_runs().at(0).env_file_text, "PASSWORD=s\n");
}

TEST_F(StartAppTest, AContainerFromAnotherRecipeOrSettingsIsMadeAnew) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\nCOLOUR=green\n");
  // A hash of neither the current recipe nor the current settings, so the container is made anew.
  ContainerMap containers{{"torvo-solo", {"running", "0123456789abcdef"}}};
  // The old container's data volume and port as inspect reports them. The same volume is mounted
  // again, hence "Its data is kept".
  fake.runner.on("docker", {"inspect"}, ScriptedRunner::ok("volume torvo-solo-data\nport 40123\n"));
  ASSERT_TRUE(start(solo(), containers, &docker));
  EXPECT_EQ(fake.output.text,
            "Updating Solo to the current recipe and settings. Its data is kept.\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  const ContainerRun run = own_run(solo());
  // Before removal the old container is inspected for its volumes and port, and the volume is
  // checked for its owner.
  EXPECT_EQ(fake.runner.run_lines(),
            (std::vector<std::string>{"docker inspect --format " + use_format + " torvo-solo",
                                      volume_look("docker", "torvo-solo-data"), "docker rm -f -v torvo-solo", "docker image inspect localhost/zelk/solo:1.0",
                                      "docker context inspect --format {{.Endpoints.docker.Host}}",
                                      given("docker", run)}));
  // The new container carries the edited plain value.
  EXPECT_NE(std::find(run.args.begin(), run.args.end(), "COLOUR=green"), run.args.end());
}

TEST_F(StartAppTest, AChangedSecretAloneMakesTheContainerAnew) {
  // A first install with Docker using the first token. It also makes the key of the data folder.
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=first-token\n");
  ASSERT_TRUE(start(solo(), {}, &docker));
  const ContainerRun first = own_run(solo());
  ASSERT_EQ(fake.runner.run_lines().back(), given("docker", first));
  // That key goes into the recipe hash, and no secret is put there in plain form.
  EXPECT_TRUE(fs::exists(settings_key_path(home.path())));

  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=second-token\n");
  const std::size_t runs_before = fake.runner.run_lines().size();
  // The container is listed with the hash of the first token. After the token changes it no longer
  // matches and is made anew.
  ASSERT_TRUE(start(solo(), {{"torvo-solo", {"running", first.recipe_hash}}}, &docker));
  const ContainerRun second = own_run(solo());
  const std::vector<std::string> lines = fake.runner.run_lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(runs_before), lines.end()),
            (std::vector<std::string>{"docker inspect --format " + use_format + " torvo-solo",
                                      volume_look("docker", "torvo-solo-data"), "docker rm -f -v torvo-solo", "docker image inspect localhost/zelk/solo:1.0",
                                      "docker context inspect --format {{.Endpoints.docker.Host}}",
                                      given("docker", second)}));
  // A changed secret alone changes the hash.
  EXPECT_NE(second.recipe_hash, first.recipe_hash);
  const auto label = std::find(second.args.begin(), second.args.end(), "torvo.recipe=" + second.recipe_hash);
  ASSERT_NE(label, second.args.end());
  // The label carries only the hash, never the secret's text.
  EXPECT_EQ(label->find("token"), std::string::npos);
  EXPECT_EQ(attached_runs().back().env_file_text, "KEY=a\nTOKEN=second-token\n");
}

// Two programs that make the data folder's key at the same moment use one key: the one that
// took the key's name first, so neither program's containers are made anew for the other's key.
TEST_F(StartAppTest, AKeyTheOtherProgramMadeAtTheSameMomentIsTheOneUsed) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=t\n");
  const fs::path key = settings_key_path(home.path());
  const std::string theirs(64, 'c');
  // Keeps the fixture's random source and calls it after its own step, so the secrets stay the
  // counting bytes.
  const FillRandomFn counting = fake.fill_random;
  // Just before the first random bytes are drawn, the other program's key appears under the key's
  // name. The key this start makes then arrives second.
  fake.fill_random = [&](std::span<std::uint8_t> buffer) {
    if (!fs::exists(key)) {
      EXPECT_TRUE(write_file_atomically(key, theirs));
    }
    return counting(buffer);
  };
  ASSERT_TRUE(start(solo(), {}, &docker));
  // The key file still holds the other program's key.
  EXPECT_EQ(read_file(key).value_or(""), theirs);
  // The container was made with a hash from that key, because own_run reads the key on disk and
  // gives the same line.
  EXPECT_EQ(fake.runner.run_lines().back(), given("docker", own_run(solo())));
}

// "Its data is kept" holds only when the new container mounts every data volume the old one
// did; when inspect cannot tell, nothing is promised.
TEST_F(StartAppTest, AContainerMadeAnewSaysWhetherItKeepsItsData) {
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  const std::string updating = "Updating Solo to the current recipe and settings.";
  // Each case is an inspect answer of the old container and the first line it must give. The new
  // container mounts only torvo-solo-data.
  const std::pair<ScriptedRunner::Reply, std::string> cases[] = {
      {ScriptedRunner::ok("volume torvo-solo-data\nport 40123\n"), updating + " Its data is kept."},
      {ScriptedRunner::ok("volume torvo-solo-files\nport 40123\n"),
       updating + " Its recipe no longer uses the data volume torvo-solo-files: it stays, but Solo starts without "
                  "that data."},
      {ScriptedRunner::ok("volume torvo-solo-data\nvolume torvo-solo-a\nvolume torvo-solo-b\n"),
       updating + " Its recipe no longer uses the data volumes torvo-solo-a, torvo-solo-b: they stay, but Solo "
                  "starts without that data."},
      {ScriptedRunner::failed(125, "Error: no such container"), updating},
  };
  for (const auto& [reply, line] : cases) {
    fake.output.text.clear();
    // Given once, so every round has its own answer.
    fake.runner.once("podman", {"inspect", "--format", use_format}, reply);
    // Hash "0123456789abcdef" is never current, so the container is made anew in each round.
    ASSERT_TRUE(start(solo(), {{"torvo-solo", {"exited", "0123456789abcdef"}}})) << line;
    EXPECT_TRUE(fake.output.text.starts_with(line + "\n")) << fake.output.text;
  }
}

// A port another program holds, or that is another app's, is refused before any container
// changes, with the two ways out; the port the app's own running container holds is its own.
TEST_F(StartAppTest, APortThatIsNotFreeIsRefusedBeforeAnythingChanges) {
  const std::string settings = path_to_utf8(settings_path(home.path(), "solo"));
  // The refusal for a port that another program holds.
  const std::string held = "Solo cannot use port 40999 on 127.0.0.1: another program holds it. Nothing was changed. "
                           "Stop that program, or give Solo another port: TORVO_PORT in " + settings;
  struct Case {
    const char* label;
    std::string port;
    ContainerMap containers;
    std::string inspected;  // what inspect says of the app's container now
    std::optional<std::string> refusal;
  };
  // The ports the cases use: 40999 is busy, and 40200 is Duo's recipe port.
  const Case cases[] = {
      {"first install", "40999", {}, "", held},
      {"moved while running", "40999", {{"torvo-solo", {"running", "0123456789abcdef"}}},
       "state running\nport 40123\n", held},
      {"stopped", "40999", {{"torvo-solo", {"exited", "<current>"}}}, "", held},
      {"another app's", "40200", {}, "",
       "Solo cannot use port 40200: it is the port of Duo. Nothing was changed. Give Solo another port: TORVO_PORT "
       "in " + settings},
      {"its own", "40999", {{"torvo-solo", {"running", "0123456789abcdef"}}}, "state running\nport 40999\n",
       std::nullopt},
      // The list was read before another start brought the app up: the runtime says it is its own.
      {"its own, up since the list", "40999", {{"torvo-solo", {"exited", "<current>"}}},
       "state running\nport 40999\n", std::nullopt},
  };
  // The fake reports 40999 as held when the port is probed for being free.
  fake.busy_ports = {40999};
  for (const Case& c : cases) {
    write_settings_file("solo", "TORVO_PORT=" + c.port + "\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
    ContainerMap containers = c.containers;
    for (auto& [name, info] : containers) {
      // "<current>" is replaced by the hash that the settings of this round give.
      if (info.recipe == "<current>") info.recipe = own_run(solo()).recipe_hash;
    }
    if (!c.inspected.empty()) {
      // Only the cases with a running container are inspected. Once per round keeps one case's
      // answer from reaching the next.
      fake.runner.once("podman", {"inspect", "--format", use_format}, ScriptedRunner::ok(c.inspected));
    }
    const std::size_t runs_before = fake.runner.runs().size();
    auto port = start(solo(), containers);
    if (!c.refusal) {
      EXPECT_TRUE(port) << c.label << ": " << port.error();
      continue;
    }
    ASSERT_FALSE(port) << c.label;
    EXPECT_EQ(port.error(), *c.refusal) << c.label;
    const std::vector<RecordedRun> runs = fake.runner.runs();
    // After a refusal, no container was made, started or removed. Only look-ups ran.
    for (std::size_t i = runs_before; i < runs.size(); ++i) {
      EXPECT_FALSE(runs[i].attached) << c.label;
      EXPECT_NE(runs[i].args.at(0), "rm") << c.label;
      EXPECT_NE(runs[i].args.at(0), "start") << c.label;
    }
  }
}

// Before a first install, the other runtime is asked whether it keeps the app: its containers
// or its data there are not made anew, empty, here.
TEST_F(StartAppTest, AnAppTheOtherRuntimeKeepsIsNotMadeAnew) {
  // The way out that is common to both refusals below.
  const std::string ways =
      "\n  To go on with the copy in Docker, start it there: docker start torvo-solo. The Zelk uses Docker "
      "only where Podman is not installed (or not on its PATH).\n"
      "  To make it anew in Podman instead, remove it from Docker first (its data goes with it): ";
  // Docker lists a container of Solo, and its data volume exists there.
  list_says("docker", "torvo-solo\texited\ttorvo.recipe=ab\n");
  fake.runner.once("docker", {"volume", "inspect", "torvo-solo-data"}, ScriptedRunner::ok("[]"));
  auto both = start(solo());
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(),
            "Solo is not installed in Podman, but Docker keeps it: torvo-solo, torvo-solo-data. The Zelk uses Podman "
            "while it answers, so a start here would make Solo anew, without that data. Nothing was changed." +
                ways + "docker rm -f torvo-solo, then docker volume rm torvo-solo-data");
  // Neither a container nor a settings file was made.
  EXPECT_TRUE(attached_runs().empty());
  EXPECT_EQ(fake.output.text, "");
  // Nor were passwords made that Docker's copy of the app would not know.
  EXPECT_FALSE(fs::exists(settings_path(home.path(), "solo")));

  // Only its data is there; on Windows Podman runs in its machine, which is how it stops.
  list_says("docker", "");
  fake.runner.once("docker", {"volume", "inspect", "torvo-solo-data"}, ScriptedRunner::ok("[]"));
  // On Windows the message tells how to stop Podman through its machine.
  fake.platform = "windows";
  auto data = start(solo());
  ASSERT_FALSE(data);
  EXPECT_NE(data.error().find("Docker keeps it: torvo-solo-data. "), std::string::npos) << data.error();
  EXPECT_NE(data.error().find("stop Podman (podman machine stop), then start Solo again"), std::string::npos)
      << data.error();
  EXPECT_TRUE(data.error().ends_with("docker volume rm torvo-solo-data")) << data.error();
  EXPECT_TRUE(attached_runs().empty());

  // Nothing of it there: the first install goes ahead.
  fake.platform = "linux";
  // The once answers are used up, and the other runtime shows nothing of the app, so the install
  // goes ahead.
  EXPECT_TRUE(start(solo()));
}

TEST_F(StartAppTest, HelpersComeFirstAndAfterAroundTheAppOnTheirNetwork) {
  // Duo is installed with Docker. Its helper db comes before the app and its helper tail comes
  // after it.
  ASSERT_TRUE(start(duo(), {}, &docker));
  EXPECT_EQ(fake.output.text,
            "Installing Duo's helper \"db\" with Docker ...\n"
            "Installing Duo with Docker ...\n"
            "Installing Duo's helper \"tail\" with Docker ...\n"
            "Waiting for Duo to answer on port 40200 ...\n"
            "Duo is ready: http://127.0.0.1:40200/\n");
  std::vector<std::string> lines = fake.runner.run_lines();
  const std::vector<std::string> other = other_runtime_lines(docker, duo());
  // Each of the three runs is preceded by a check of the app's network, which makes six lines
  // after the other-runtime questions.
  ASSERT_EQ(lines.size(), other.size() + 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(other.size())), other);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(other.size()));
  EXPECT_EQ(lines[0], "docker network inspect torvo-duo_default");
  EXPECT_TRUE(lines[1].starts_with("attached: docker run -d --name torvo-duo-db ")) << lines[1];
  EXPECT_EQ(lines[2], "docker network inspect torvo-duo_default");
  EXPECT_TRUE(lines[3].starts_with("attached: docker run -d --name torvo-duo ")) << lines[3];
  EXPECT_EQ(lines[4], "docker network inspect torvo-duo_default");
  EXPECT_TRUE(lines[5].starts_with("attached: docker run -d --name torvo-duo-tail ")) << lines[5];
  // One setting is shared: db gets it as PASSWORD and the app as DB_PASSWORD.
  const std::string secret = setting_value(settings_text("duo"), "DUO_SECRET").value();
  const auto attached = attached_runs();
  EXPECT_EQ(attached[0].env_file_text, "PASSWORD=" + secret + "\n");
  EXPECT_EQ(attached[1].env_file_text, "DB_PASSWORD=" + secret + "\n");
  // The helper tail gets no secret through the environment.
  EXPECT_TRUE(attached[2].environment.empty());
}

TEST_F(StartAppTest, AMissingNetworkIsCreatedAndAFailedCreateEndsTheCall) {
  // The network is missing, so it is created. The create fails.
  fake.runner.on("podman", {"network", "inspect"}, ScriptedRunner::failed(125, "Error: network not found"));
  fake.runner.on("podman", {"network", "create"}, ScriptedRunner::failed(125, "Error: no space\n\n"));
  auto port = start(duo());
  ASSERT_FALSE(port);
  // The runtime's message is quoted with its trailing blank lines cut off.
  EXPECT_EQ(port.error(), "\"podman network create torvo-duo_default\" failed.\n    It said: Error: no space");
  std::vector<std::string> expected = other_runtime_lines(podman, duo());
  expected.insert(expected.end(),
                  {"podman network inspect torvo-duo_default", "podman network create torvo-duo_default"});
  EXPECT_EQ(fake.runner.run_lines(), expected);
}

TEST_F(StartAppTest, AFailedHelperRunNamesTheHelper) {
  // Every run fails, and the first to fail is the helper db, since helpers come first.
  fake.runner.on("podman", {"run"}, ScriptedRunner::failed(125));
  auto port = start(duo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(),
            "Duo's helper \"db\" could not be started: \"podman run\" failed (exit code 125); see the output above.");
}

TEST(ExistenceQuery, PodmanSaysExistsAndDockerInspects) {
  // Podman has a yes/no subcommand for this, and Docker answers through inspect.
  EXPECT_EQ(existence_query("podman", "image", "a/b:1"), (std::vector<std::string>{"image", "exists", "a/b:1"}));
  EXPECT_EQ(existence_query("docker", "volume", "torvo-x-data"),
            (std::vector<std::string>{"volume", "inspect", "torvo-x-data"}));
}

TEST_F(StartAppTest, AFailedRunTriesTheFallbackImageOnceWhenNoContainerWasMade) {
  // Only the first run fails. No container was left, so one more run is made with the fallback
  // image.
  fake.runner.once("docker", {"run"}, ScriptedRunner::failed(125));
  ASSERT_TRUE(start(solo(), {}, &docker));
  EXPECT_EQ(fake.output.text,
            "Installing Solo with Docker; it takes about 1.0 GB on disk ...\n"
            "The image did not arrive from localhost. Trying mirror.example/zelk/solo:1.0 ...\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  const auto attached = attached_runs();
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[0].args.back(), "localhost/zelk/solo:1.0");
  EXPECT_EQ(attached[1].args.back(), "mirror.example/zelk/solo:1.0");
  // The fallback run differs from the first only in its image.
  EXPECT_EQ(std::vector<std::string>(attached[0].args.begin(), attached[0].args.end() - 1),
            std::vector<std::string>(attached[1].args.begin(), attached[1].args.end() - 1));
  EXPECT_EQ(attached[1].environment, attached[0].environment);
}

TEST_F(StartAppTest, NoFallbackRunWhenTheFailedRunLeftAContainer) {
  // Every run fails, and the list shows that the failed run left a container. No fallback is
  // tried, and one attached run is recorded.
  fake.runner.on("docker", {"run"}, ScriptedRunner::failed(126));
  list_says("docker", "torvo-solo\tcreated\ttorvo.recipe=00\n");
  auto port = start(solo(), {}, &docker);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Solo could not be started: \"docker run\" failed (exit code 126); see the output above.");
  EXPECT_EQ(attached_runs().size(), 1u);
}

TEST_F(StartAppTest, TheFallbackRunsResultIsFinal) {
  // Both runs fail, and there is no third try.
  fake.runner.on("docker", {"run"}, ScriptedRunner::failed(125));
  auto port = start(solo(), {}, &docker);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Solo could not be started: \"docker run\" failed (exit code 125); see the output above.");
  EXPECT_EQ(attached_runs().size(), 2u);
}

TEST_F(StartAppTest, PodmanWithoutItsApiLeavesTheImageToTheRun) {
  // Podman answers that its API socket does not exist, so no pull is tried and the run fetches the
  // image itself.
  fake.runner.on("podman", {"info"}, ScriptedRunner::ok("false unix:///run/podman/podman.sock\n"));
  ASSERT_TRUE(start(solo()));
  EXPECT_EQ(attached_runs().at(0).args.back(), "localhost/zelk/solo:1.0");
}

TEST_F(StartAppTest, PullsThatFailTryTheFallbackSilentlyAndLeaveTheImageToTheRun) {
  // An endpoint where nothing listens: both pulls fail without a word of their own.
  const std::string endpoint = path_to_utf8(home.path() / "nothing.sock");
  fake.runner.on("podman", {"info"}, ScriptedRunner::ok("true unix://" + endpoint + "\n"));
  ASSERT_TRUE(start(solo()));
  // The only line about the failed pulls is the note that the fallback is being tried.
  EXPECT_EQ(fake.output.text,
            "Installing Solo with Podman; it takes about 1.0 GB on disk ...\n"
            "The image did not arrive from localhost. Trying mirror.example/zelk/solo:1.0 ...\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  // The run still names the first image, because neither pull brought the image.
  EXPECT_EQ(attached_runs().at(0).args.back(), "localhost/zelk/solo:1.0");
}

TEST_F(StartAppTest, DockerIsAskedForTheImageOnlyByTheDiskCheckAndWithInspect) {
  // Docker reports the image present, so df is not run. The image is inspected once for the disk
  // check and once before the run.
  fake.runner.on("docker", {"image", "inspect"}, ScriptedRunner::ok());  // no disk check then
  ASSERT_TRUE(start(solo(), {}, &docker));
  std::vector<std::string> expected = own_volume_lines(docker, solo());
  for (const std::string& line : other_runtime_lines(docker, solo())) expected.push_back(line);
  expected.insert(expected.end(), {"docker image inspect localhost/zelk/solo:1.0",
                                   volume_look("docker", "torvo-solo-data"),
                                   "docker image inspect localhost/zelk/solo:1.0",
                                   given("docker", own_run(solo()))});
  EXPECT_EQ(fake.runner.run_lines(), expected);
}

TEST_F(StartAppTest, AnAppWithCommandWordsIsNeverPulled) {
  // Duo's recipe gives its containers command words. It is never pulled, and so Podman's API and
  // images are never asked.
  ASSERT_TRUE(start(duo()));
  for (const auto& line : fake.runner.run_lines()) {
    EXPECT_FALSE(line.starts_with("podman info")) << line;
    EXPECT_FALSE(line.starts_with("podman image")) << line;
  }
}

// Docker daemons before API 1.44 take one network per run: a container on several networks is
// created on the first, connected to the others, then started.
// An app whose data volume is named as if it were another app's ("ha-bk").
std::string volume_recipe(const std::string& id) {
  return "services:\n  " + id + ":\n    image: localhost/zelk/ha:1\n    ports:\n"
         "      - 127.0.0.1:${TORVO_PORT}:8080\n    volumes:\n      - data:/data\n"
         "volumes:\n  data:\n    name: torvo-ha-bk-data\n"
         "x-zelk:\n  format: 2\n  id: " + id + "\n  name: Home\n  category: Tests\n  summary: Data\n"
         "  port: 40600\n  ready: /\n";
}

// A data volume is an app's own when Zelk made it for that app (its label says so), or, made
// before such labels, when its name is no other app's with data here; a missing one is made
// with the label before any container.
TEST_F(StartAppTest, AnAppMountsOnlyDataVolumesOfItsOwn) {
  // ha and ha-bk differ only in their id.
  const Recipe ha = read_test_recipe(volume_recipe("ha"));
  const Recipe ha_bk = read_test_recipe(volume_recipe("ha-bk"));
  write_settings_file("ha-bk", "TORVO_PORT=40601\n");  // forgotten, its data kept
  write_settings_file("ha", "TORVO_PORT=40600\n");
  const std::string look = volume_look("podman", "torvo-ha-bk-data");
  const std::string refused_start = "Home cannot use the data volume \"torvo-ha-bk-data\": ";
  const std::string refused_end =
      ". Nothing was changed.\n  To keep that data for its app, give the volume another name in the recipe of "
      "Home.\n  If that app is gone for good and its data is not wanted, remove the volume first: podman volume "
      "rm torvo-ha-bk-data";
  struct Case {
    const char* what;
    const Recipe* recipe;
    ScriptedRunner::Reply label;  // what the look at the volume gives
    std::string refused;          // empty: the start goes on
    std::vector<std::string> then;  // the first runs after the look
  };
  // Each case is a label answer from the look at the volume, and whether the start goes on and
  // with which runs.
  const std::vector<Case> cases{
      {"labelled for another app", &ha, ScriptedRunner::ok("ha-bk\n"),
       refused_start + "it holds the data of the app \"ha-bk\"" + refused_end, {}},
      {"unlabelled, named as another app's with data here", &ha, ScriptedRunner::ok("\n"),
       refused_start + "by its name it holds the data of the app \"ha-bk\", which has data on this computer" +
           refused_end,
       {}},
      {"labelled for the app", &ha, ScriptedRunner::ok("ha\n"), "", {"podman rm -f -v torvo-ha"}},
      {"unlabelled, named as the app's own", &ha_bk, ScriptedRunner::ok("\n"), "", {"podman rm -f -v torvo-ha-bk"}},
      {"not there yet", &ha, ScriptedRunner::failed(125, "Error: no such volume torvo-ha-bk-data\n"), "",
       {"podman volume create --label torvo.app=ha torvo-ha-bk-data", "podman rm -f -v torvo-ha"}},
  };
  for (const Case& c : cases) {
    // Set anew for each case. The create succeeds in every case.
    fake.runner.on("podman", {"volume", "inspect", "--format"}, c.label);
    fake.runner.on("podman", {"volume", "create"}, ScriptedRunner::ok());
    const std::size_t runs_before = fake.runner.run_lines().size();
    // Both containers are listed with hash "0", which is not current. A start that goes on removes
    // the container of the app being started.
    auto port = start(*c.recipe, {{"torvo-ha-bk", {"exited", "0"}}, {"torvo-ha", {"exited", "0"}}});
    const std::vector<std::string> lines = fake.runner.run_lines();
    std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(runs_before), lines.end());
    // The look at the volume must have been made. Everything up to it is dropped, and only the
    // runs after it are checked.
    const auto look_at = std::find(after.begin(), after.end(), look);
    ASSERT_NE(look_at, after.end()) << c.what;
    after.erase(after.begin(), look_at + 1);
    if (!c.refused.empty()) {
      ASSERT_FALSE(port) << c.what;
      EXPECT_EQ(port.error(), c.refused) << c.what;
      // A refusal must come before any run that changes something.
      EXPECT_TRUE(after.empty()) << c.what << ": " << (after.empty() ? "" : after.front());
      continue;
    }
    ASSERT_TRUE(port) << c.what << ": " << port.error();
    // More runs follow the expected first ones, which the test does not check.
    ASSERT_GT(after.size(), c.then.size()) << c.what;
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(c.then.size())),
              c.then)
        << c.what;
  }
}

// Linked joins Solo's network as an external one, next to its own default network, and passes its
// secret in as TOKEN.
const char* const linked_text = R"(services:
  linked:
    image: localhost/zelk/linked:1.0
    environment:
      TOKEN: ${LINK_TOKEN}
    ports:
      - 127.0.0.1:${TORVO_PORT}:8080
    networks:
      - solo
    depends_on:
      - side
  side:
    image: localhost/zelk/side:1.0
networks:
  solo:
    name: torvo-solo
    external: true
x-zelk:
  format: 2
  id: linked
  name: Linked
  category: Tests
  summary: Two networks
  port: 40500
  ready: /
  secrets:
    LINK_TOKEN: 16
)";

TEST_F(StartAppTest, DockerMakesAContainerOnSeveralNetworksInThreeSteps) {
  const Recipe linked = read_test_recipe(linked_text);
  ASSERT_TRUE(start(linked, {}, &docker));
  const ContainerRun run = own_run(linked);
  // The first create words that this test expects. The rest is taken from the full argument list
  // the run was given.
  std::vector<std::string> create{"create", "--name", "torvo-linked", "--restart", "unless-stopped", "--network",
                                  "torvo-solo"};
  const std::vector<std::string> given_args = runtime_arguments(run, run.args, attached_runs().back().env_file);
  // The arguments after the run's first ten are the same in the create.
  create.insert(create.end(), given_args.begin() + 10, given_args.end());
  // The alias is the app's name on its helpers' network only, not on the one of the app it uses.
  EXPECT_EQ(run.args[9], "torvo-linked_default:alias=linked");
  // After the first network, the create goes straight on to the port.
  EXPECT_EQ(create[7], "-p");
  const std::vector<std::string> lines = fake.runner.run_lines();
  ASSERT_GE(lines.size(), 3u);
  // The last three runs: create on the first network, connect to the second with the alias, then
  // start.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"attached: " + joined("docker", create),
                                      "docker network connect --alias linked torvo-linked_default torvo-linked",
                                      "docker start torvo-linked"}));
  EXPECT_EQ(attached_runs().back().env_file_text,
            "TOKEN=" + setting_value(settings_text("linked"), "LINK_TOKEN").value() + "\n");
}

TEST_F(StartAppTest, AContainerThatCouldNotBeConnectedIsRemovedAgain) {
  const Recipe linked = read_test_recipe(linked_text);
  // Connecting to the second network fails.
  fake.runner.on("docker", {"network", "connect"}, ScriptedRunner::failed(1, "Error: no such network"));
  auto port = start(linked, {}, &docker);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(),
            "\"docker network connect --alias linked torvo-linked_default torvo-linked\" failed.\n"
            "    It said: Error: no such network");
  // The container that had been created on one network only is removed.
  EXPECT_EQ(fake.runner.run_lines().back(), "docker rm -f -v torvo-linked");
}

TEST_F(StartAppTest, PodmanMakesAContainerOnSeveralNetworksInOneRun) {
  const Recipe linked = read_test_recipe(linked_text);
  // Podman takes both networks in one run.
  ASSERT_TRUE(start(linked));
  EXPECT_EQ(fake.runner.run_lines().back(), given("podman", own_run(linked)));
}

// ---- waiting until the app answers ---------------------------------------------------

TEST_F(StartAppTest, AnAppAloneWhoseContainerExitsFailsAtTheFifthAttempt) {
  // The app never answers, and its container is listed as exited.
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  list_says("podman", "torvo-solo\texited\ttorvo.recipe:1\n");
  auto port = start(solo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Solo stopped right after it was started. See: zelk logs solo");
  // Solo has no helpers, and a single finding at the first look, after the fifth probe, ends the
  // wait.
  EXPECT_EQ(fake.probes.size(), 5u);
  // A 2-second pause between each pair of probes, and none after the last.
  EXPECT_EQ(fake.sleeps, std::vector<std::chrono::nanoseconds>(4, seconds(2)));
  // No marker is left after a failed start.
  EXPECT_FALSE(fs::exists(running_marker_path(home.path(), "solo")));
}

// The runtime would restart a container that ends at once for ever: once the wait finds the app
// down, its containers that exist are stopped and kept (their logs stay readable). Where there
// is no "zelk logs" (the window), the message quotes the last line the container wrote.
struct FoundDownCase {
  // The case's name, used in the failure messages.
  const char* label;
  // Index into the fixture's recipes.
  std::size_t recipe;  // 0 Solo, 1 Duo
  const ContainerRuntime* runtime;
  // Whether the context quotes the last log line, as the window does.
  bool window;
  const char* listed;  // what every list says while waiting
  // Each reply is given once, and replies with the same leading words are used in the order
  // listed.
  std::vector<std::pair<std::vector<std::string>, ScriptedRunner::Reply>> replies;  // once each, in order
  // Every run recorded after the last container list, in order.
  std::vector<std::string> after_list;  // the runs after the list that gave up
  std::string message;
};

TEST_F(StartAppTest, AnAppFoundDownIsStoppedAndKeptAndTheWindowQuotesItsLastLogLine) {
  using Runs = std::vector<std::string>;
  // The look at one container's state after a stop.
  const std::string look = " inspect --format {{.State.Status}} ";
  const std::vector<std::string> state_look{"inspect", "--format", "{{.State.Status}}"};
  // Asked for all the app's containers at once, named in a single command.
  const std::string restarts = " inspect --format {{.RestartCount}} ";
  // Asked only in the window, for the container whose line is quoted.
  const std::string logs = " logs --timestamps --tail 20 ";
  const std::string solo_down = "Solo stopped right after it was started. See: zelk logs solo";
  const FoundDownCase cases[] = {
      {"console", 0, &podman, false, "torvo-solo\texited\t\n",
       {{state_look, ScriptedRunner::ok("exited\n")}},
       Runs{"podman" + restarts + "torvo-solo", "podman stop torvo-solo", "podman" + look + "torvo-solo"}, solo_down},
      // Podman's stop finds a container between two of its restarts stopped already and leaves
      // it to restart: stopped again until it stays down.
      {"between restarts", 0, &podman, false, "torvo-solo\tExited (3) 1 second ago\t\n",
       {{state_look, ScriptedRunner::ok("stopped\n")}, {state_look, ScriptedRunner::ok("running\n")},
        {state_look, ScriptedRunner::ok("exited\n")}},
       Runs{"podman" + restarts + "torvo-solo", "podman stop torvo-solo", "podman" + look + "torvo-solo",
            "podman stop torvo-solo",
            "podman" + look + "torvo-solo", "podman stop torvo-solo", "podman" + look + "torvo-solo"},
       solo_down},
      // The output's last line is later than the errors' (Podman leaves out the trailing zeros
      // of a time's fraction of a second); blank lines do not count, nor do terminal colours.
      {"window", 0, &podman, true, "torvo-solo\texited\t\n",
       {{state_look, ScriptedRunner::ok("exited\n")},
        {{"logs"}, RunOutput{"2024-05-01T10:00:00Z Reading /data/config\n"
                             "2024-05-01T10:00:00.12Z \x1b[1;31mGiving up\x1b[0m after 3 tries\n"
                             "2024-05-01T10:00:00.13Z   \n",
                             "2024-05-01T10:00:00.01Z warning: no cache\n"
                             "2024-05-01T10:00:00.1Z Error: the database did not answer\n",
                             0}}},
       Runs{"podman" + restarts + "torvo-solo", "podman stop torvo-solo", "podman" + look + "torvo-solo",
            "podman" + logs + "torvo-solo"},
       solo_down + "\n    It said: Giving up after 3 tries"},
      {"window, errors last", 0, &docker, true, "torvo-solo\trestarting\t\n",
       {{state_look, ScriptedRunner::ok("exited\n")},
        {{"logs"}, RunOutput{"2024-05-01T10:00:00.100000000Z starting\n",
                             "2024-05-01T10:00:00.200000000Z Error: SECRET is not set\r\n"
                             "2024-05-01T10:00:00.300000000Z \n",
                             0}}},
       Runs{"docker" + restarts + "torvo-solo", "docker stop torvo-solo", "docker" + look + "torvo-solo",
            "docker" + logs + "torvo-solo"},
       solo_down + "\n    It said: Error: SECRET is not set"},
      // A stop the runtime refuses is tried again while the container may come back; one that
      // gets no answer is not. Neither, nor logs that cannot be read, change the message.
      {"failed stops", 0, &podman, true, "torvo-solo\texited\t\n",
       {{{"stop"}, ScriptedRunner::failed(125, "Error: container state improper\n")},
        {state_look, ScriptedRunner::ok("running\n")},
        {{"stop"}, std::unexpected(RunError::timed_out())},
        {{"logs"}, ScriptedRunner::failed(125, "Error: no logs\n")}},
       Runs{"podman" + restarts + "torvo-solo", "podman stop torvo-solo", "podman" + look + "torvo-solo",
            "podman stop torvo-solo",
            "podman" + logs + "torvo-solo"},
       solo_down},
      // Every container of the app that exists is stopped; the quoted line is the helper's.
      {"helper", 1, &docker, true, "torvo-duo\trunning\t\ntorvo-duo-db\trestarting\t\ntorvo-duo-tail\trunning\t\n",
       {{state_look, ScriptedRunner::ok("exited\n")}, {state_look, ScriptedRunner::ok("exited\n")},
        {state_look, ScriptedRunner::ok("exited\n")},
        {{"logs"}, ScriptedRunner::ok("2024-05-01T10:00:00.000000001Z FATAL: data folder is not empty\n")}},
       Runs{"docker" + restarts + "torvo-duo torvo-duo-db torvo-duo-tail", "docker stop torvo-duo",
            "docker" + look + "torvo-duo", "docker stop torvo-duo-db", "docker" + look + "torvo-duo-db",
            "docker stop torvo-duo-tail", "docker" + look + "torvo-duo-tail", "docker" + logs + "torvo-duo-db"},
       "Duo's helper \"db\" does not stay running. See: zelk logs duo db\n"
       "    It said: FATAL: data folder is not empty"},
      // One that its runtime restarts in the time between two looks is found by its restart
      // count: twice since this start made it is enough.
      {"keeps dying", 0, &podman, false, "torvo-solo\trunning\t\n",
       {{{"inspect", "--format", "{{.RestartCount}}"}, ScriptedRunner::ok("2\n")},
        {state_look, ScriptedRunner::ok("exited\n")}},
       Runs{"podman" + restarts + "torvo-solo", "podman stop torvo-solo", "podman" + look + "torvo-solo"},
       "Solo does not stay running. See: zelk logs solo"},
      {"a helper keeps dying", 1, &docker, false,
       "torvo-duo\trunning\t\ntorvo-duo-db\trunning\t\ntorvo-duo-tail\trunning\t\n",
       {{{"inspect", "--format", "{{.RestartCount}}"}, ScriptedRunner::ok("1\n0\n3\n")},
        {state_look, ScriptedRunner::ok("exited\n")}, {state_look, ScriptedRunner::ok("exited\n")},
        {state_look, ScriptedRunner::ok("exited\n")}},
       Runs{"docker" + restarts + "torvo-duo torvo-duo-db torvo-duo-tail", "docker stop torvo-duo",
            "docker" + look + "torvo-duo", "docker stop torvo-duo-db", "docker" + look + "torvo-duo-db",
            "docker stop torvo-duo-tail", "docker" + look + "torvo-duo-tail"},
       "Duo's helper \"tail\" does not stay running. See: zelk logs duo tail"},
      // Containers that went away (another command or the runtime's own removed them) are not
      // the app's fault: nothing is stopped, and there are no logs to quote, in the console or
      // in the window.
      {"went away", 0, &podman, false, "", {}, Runs{},
       "The containers of Solo went away while it started: another command or program removed them. "
       "Start it again to make them anew."},
      {"a helper went away, window", 1, &docker, true, "torvo-duo\trunning\t\ntorvo-duo-tail\trunning\t\n", {},
       Runs{},
       "The containers of Duo went away while it started: another command or program removed them. "
       "Start it again to make them anew."},
  };
  // No probe is ever answered, so each case ends in the check of the containers.
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  for (const FoundDownCase& c : cases) {
    const std::string rt(c.runtime->command);
    // The list for the case's runtime.
    list_says(rt, c.listed);
    // The other runtime lists nothing.
    list_says(rt == "podman" ? "docker" : "podman", "");
    for (const auto& [prefix, reply] : c.replies) fake.runner.once(rt, prefix, reply);
    // A stop succeeds unless a once reply of the case says otherwise.
    fake.runner.on(rt, {"stop"}, ScriptedRunner::ok());
    const std::size_t runs_before = fake.runner.runs().size();
    CommandContext ctx = fake.context();
    // Only the window quotes the container's last log line.
    ctx.quote_app_logs = c.window;

    // Calls start_app directly, because this test sets quote_app_logs on the context itself.
    auto port = start_app(ctx, *c.runtime, recipes[c.recipe], {});
    ASSERT_FALSE(port) << c.label;
    EXPECT_EQ(port.error(), c.message) << c.label;
    const std::vector<RecordedRun> runs = fake.runner.runs();
    std::size_t last_list = runs_before;
    // Finds the last list, the one that gave up. Only the runs after it are compared.
    for (std::size_t i = runs_before; i < runs.size(); ++i) last_list = runs[i].args.at(0) == "ps" ? i : last_list;
    const std::vector<std::string> lines = fake.runner.run_lines();
    EXPECT_EQ(Runs(lines.begin() + static_cast<std::ptrdiff_t>(last_list) + 1, lines.end()), c.after_list) << c.label;
    for (std::size_t i = last_list; i < runs.size(); ++i) {
      if (runs[i].args.at(0) == "stop") {
        // Each stop after that list gets a 120-second limit.
        EXPECT_EQ(runs[i].limit, seconds(120)) << c.label;
      }
    }
    // No marker is left after the failure.
    EXPECT_FALSE(fs::exists(running_marker_path(home.path(), recipes[c.recipe].id))) << c.label;
  }
}

// A repeated stop ends after 20 rounds, and within its time in all however long each takes;
// a line says first what is waited for.
TEST_F(StartAppTest, TheRepeatedStopOfAnAppFoundDownIsBounded) {
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  // Solo is listed as exited, so the wait gives up at its first look.
  list_says("podman", "torvo-solo\texited\t\n");
  fake.runner.on("podman", {"stop"}, ScriptedRunner::ok());
  // Up again after each stop, more often than the stop is made.
  fake.runner.on("podman", {"inspect", "--format", "{{.State.Status}}"}, ScriptedRunner::ok("exited\n"));
  // 25 "running" answers are more than the 20 rounds allowed, so the rounds end by their count and
  // not because the container stayed down.
  for (int round = 0; round < 25; ++round) {
    fake.runner.once("podman", {"inspect", "--format", "{{.State.Status}}"}, ScriptedRunner::ok("running\n"));
  }
  // Collects the time limits of the stops made from run `from` onward.
  auto stop_limits = [&](std::size_t from) {
    std::vector<std::chrono::nanoseconds> limits;
    const std::vector<RecordedRun> runs = fake.runner.runs();
    for (std::size_t i = from; i < runs.size(); ++i) {
      if (runs[i].args.at(0) == "stop") limits.push_back(runs[i].limit);
    }
    return limits;
  };
  ASSERT_FALSE(start(solo()));
  // Twenty stops, each with the full 120 seconds, because the default clock does not move.
  EXPECT_EQ(stop_limits(0), std::vector<std::chrono::nanoseconds>(20, seconds(120)));
  EXPECT_NE(fake.output.text.find("Waiting for Solo to answer on port 40123 ...\n"
                                  "Stopping Solo so that Podman does not start it again and again ...\n"),
            std::string::npos)
      << fake.output.text;

  // Each reading of the clock finds 25 seconds more gone: the whole stop keeps to 120 seconds.
  const std::size_t runs_before = fake.runner.runs().size();
  // Each clock reading takes 25 of the 120 seconds. The first stop gets 95 and the second 45, and
  // then no time is left for a third.
  fake.now = [this] { return fake.time += seconds(25); };
  ASSERT_FALSE(start(solo()));
  EXPECT_EQ(stop_limits(runs_before), (std::vector<std::chrono::nanoseconds>{seconds(95), seconds(45)}));
}

// Probes that wait long for an answer do not put the look at the containers off: it comes at
// the latest 10 seconds after the last one.
TEST_F(StartAppTest, SlowProbesDoNotPutOffTheLookAtTheContainers) {
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  // Each reading moves 6 seconds on. A look is due at the latest 10 seconds after the last one, so
  // it comes after two probes rather than after five.
  fake.now = [this] { return fake.time += seconds(6); };
  list_says("podman", "torvo-solo\texited\t\n");
  fake.runner.on("podman", {"stop"}, ScriptedRunner::ok());
  fake.runner.on("podman", {"inspect", "--format", "{{.State.Status}}"}, ScriptedRunner::ok("exited\n"));
  auto port = start(solo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Solo stopped right after it was started. See: zelk logs solo");
  EXPECT_EQ(fake.probes.size(), 2u);
}

TEST_F(StartAppTest, AFailedListWhileWaitingJudgesNothing) {
  int probes = 0;
  // The seventh probe gets 204, so the wait ends well before any two findings.
  fake.probe_answer = [&](std::uint16_t, std::string_view) -> std::optional<std::uint16_t> {
    return ++probes == 7 ? std::optional<std::uint16_t>(204) : std::nullopt;
  };
  // Every list times out and is judged neither up nor down.
  fake.runner.on("podman", {"ps"}, std::unexpected(RunError::timed_out()));
  EXPECT_TRUE(start(solo()));
  // Six pauses lie between seven probes.
  EXPECT_EQ(fake.sleeps.size(), 6u);
}

TEST_F(StartAppTest, AHelperDownOnceIsForgiven) {
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  const std::string all_run = "torvo-duo\trunning\t\ntorvo-duo-db\trunning\t\ntorvo-duo-tail\trunning\t\n";
  const std::string db_down = "torvo-duo\trunning\t\ntorvo-duo-db\texited\t\ntorvo-duo-tail\trunning\t\n";
  // The containers are looked at every fifth probe. Helpers are judged down only by two findings
  // in a row.
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(db_down)));   // check 5
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(all_run)));   // check 10
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(db_down)));   // check 15
  // db is down at checks 15 and 20, two in a row, so the wait ends at probe 20.
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(db_down)));   // check 20
  auto port = start(duo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Duo's helper \"db\" does not stay running. See: zelk logs duo db");
  EXPECT_EQ(fake.probes.size(), 20u);
}

TEST_F(StartAppTest, AnAppWithHelpersFailsWhenTwoChecksInARowFindItDown) {
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  // The app itself is down at every look. An app with helpers needs two findings in a row, at
  // probes 5 and 10.
  list_says("podman", "torvo-duo\texited\t\ntorvo-duo-db\trunning\t\ntorvo-duo-tail\trunning\t\n");
  auto port = start(duo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Duo does not stay running. See: zelk logs duo");
  // Ten probes, because the second finding comes at the tenth.
  EXPECT_EQ(fake.probes.size(), 10u);
}

TEST_F(StartAppTest, AFailedListBetweenTwoFindingsKeepsTheEarlierOne) {
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::nullopt; };
  const std::string tail_down = "torvo-duo\trunning\t\ntorvo-duo-db\trunning\t\ntorvo-duo-tail\texited\t\n";
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(tail_down)));
  // The failed list at check 10 leaves the finding of check 5 standing, so check 15 is the second
  // in a row.
  fake.runner.once("podman", {"ps"}, ScriptedRunner::failed(125));
  fake.runner.once("podman", {"ps"}, ScriptedRunner::ok(ps_json(tail_down)));
  auto port = start(duo());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Duo's helper \"tail\" does not stay running. See: zelk logs duo tail");
  EXPECT_EQ(fake.probes.size(), 15u);
}

TEST_F(StartAppTest, AnAppThatNeverAnswersGivesUpAfter120AttemptsTwoSecondsApart) {
  // The app answers, but always with 503, which is not ready.
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(503); };
  // The container is up, so the looks find nothing and the wait runs to its limit.
  list_says("podman", "torvo-solo\tUp 3 seconds ago\t\n");
  auto port = start(solo());
  ASSERT_FALSE(port);
  // 120 attempts at 2 seconds make the 240 seconds named in the message.
  EXPECT_EQ(port.error(),
            "Solo was started but did not answer on http://127.0.0.1:40123/health within 240 seconds. "
            "See: zelk logs solo");
  EXPECT_EQ(fake.probes.size(), 120u);
  // A pause follows each of the 120 probes.
  EXPECT_EQ(fake.sleeps, std::vector<std::chrono::nanoseconds>(120, seconds(2)));
  std::size_t lists = 0;
  for (const auto& line : fake.runner.run_lines()) lists += line.starts_with("podman ps") ? 1 : 0;
  // One list per five probes: 120 / 5 = 24.
  EXPECT_EQ(lists, 24u);
}

// ---- image_registry and container_label --------------------------------------------------

TEST(ImageRegistry, IsTheTextBeforeTheFirstSlash) {
  // The first part is a registry only if the image has a slash.
  EXPECT_EQ(image_registry("docker.n8n.io/n8nio/n8n:2.40.7"), "docker.n8n.io");
  EXPECT_EQ(image_registry("127.0.0.1:5000/zelk/bb:1.0"), "127.0.0.1:5000");
  // With no slash the whole text comes back, tag included.
  EXPECT_EQ(image_registry("busybox:1.36"), "busybox:1.36");
}

TEST(ContainerLabel, NamesTheAppOrItsHelper) {
  // Only the name is set, because that is all container_label uses here.
  Recipe recipe;
  recipe.name = "Gitea";
  EXPECT_EQ(container_label(recipe, std::nullopt), "Gitea");
  // A helper is named with the app's name, then "'s helper", then its name in quotes.
  EXPECT_EQ(container_label(recipe, std::string("db")), "Gitea's helper \"db\"");
}

// ---- the apps an app uses ----------------------------------------------------------------

struct StartWithUsedTest : StartAppTest {
  std::expected<std::uint16_t, std::string> start_user(const Recipe& user, const ContainerMap& containers = {}) {
    CommandContext ctx = fake.context();
    // `containers` stands for the list read before the call, as with start.
    return start_app_with_used(ctx, docker, user, containers);
  }
};

TEST_F(StartWithUsedTest, AUsedAppIsStartedFirstAndAMissingOneOnlyReported) {
  // User uses Solo and "ghost". Solo is started first, and ghost, which has no recipe here, is
  // only reported.
  ASSERT_TRUE(start_user(recipes[2]));
  EXPECT_EQ(fake.output.text,
            "User uses Solo. Starting Solo first ...\n"
            "Installing Solo with Docker; it takes about 1.0 GB on disk ...\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n"
            "User uses the app \"ghost\", which is not on this Zelk. It starts without it.\n"
            "Installing User with Docker ...\n"
            "Waiting for User to answer on port 40300 ...\n"
            "User is ready: http://127.0.0.1:40300/\n");
}

TEST_F(StartWithUsedTest, AReadyUsedAppIsLeftAlone) {
  // Solo is ready with its current hash, so it is neither started nor mentioned.
  write_settings_file("solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n");
  ContainerMap containers{{"torvo-solo", {"running", own_run(solo()).recipe_hash}}};
  ASSERT_TRUE(start_user(recipes[2], containers));
  // Not a word about Solo is output.
  EXPECT_EQ(fake.output.text.find("Solo"), std::string::npos) << fake.output.text;
}

TEST_F(StartWithUsedTest, StartsUsedFalseNeverStartsThemButReadsTheirState) {
  // The variant that does not start its used apps.
  const Recipe user = read_test_recipe(user_recipe_text("false"));
  // Solo is running, though with a hash that is not current. It is still not made anew or started.
  ContainerMap containers{{"torvo-solo", {"running", "00"}}};
  ASSERT_TRUE(start_user(user, containers));
  EXPECT_EQ(fake.output.text.find("Starting Solo"), std::string::npos);
  ASSERT_FALSE(fake.probes.empty());
  // The first probe goes to Solo's /health port, so User reads whether Solo is ready before it
  // starts itself.
  EXPECT_EQ(fake.probes.front(), (std::pair<std::uint16_t, std::string>{40123, "/health"}));
}

TEST_F(StartWithUsedTest, AUsedAppThatFailsStopsTheApp) {
  // Only the run that makes Solo's container fails.
  fake.runner.on("docker", {"run", "-d", "--name", "torvo-solo"}, ScriptedRunner::failed(125));
  // A container is left after the failed run, so no fallback run is made.
  list_says("docker", "torvo-solo\tcreated\t\n");
  auto port = start_user(recipes[2]);
  ASSERT_FALSE(port);
  // User's error wraps Solo's own.
  EXPECT_EQ(port.error(),
            "User uses Solo, which could not be started. Solo could not be started: \"docker run\" failed "
            "(exit code 125); see the output above.");
  // No command names User's container: User is not started after Solo failed.
  for (const auto& line : fake.runner.run_lines()) EXPECT_EQ(line.find("torvo-user"), std::string::npos);
}

}  // namespace
}  // namespace zelk
