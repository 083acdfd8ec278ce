/*
 * Runs one zelk command from the console and turns its result into the process exit code. It
 * settles and checks the data folder, loads the app catalogue, then builds a CommandContext whose
 * services are backed by the real system: standard output, a process runner, the wall clock,
 * randomness, the browser and Ctrl-C watching. Problems and catalogue notices go to standard error
 * prefixed "zelk: ", and the command's failure text goes there too.
 */
#include "zelk/console.h"

#include <cstdio>
#include <thread>

#include "apps.h"
#include "http.h"
#include "interrupt.h"
#include "platform.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

class StdoutWriter final : public OutputWriter {
 public:
  // Each write is flushed at once, so progress lines appear while a long step still runs and stay
  // in order with what goes to standard error.
  void write(std::string_view bytes) override {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
  bool is_terminal() const override { return terminal_; }

 private:
  // Looked at once, when the writer is made.
  bool terminal_ = standard_output_is_terminal();
};

void write_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int console_main(const std::vector<std::string>& args) {
  const std::optional<std::string> relative_home = settle_data_folder_variable();
  std::optional<std::filesystem::path> home = data_folder();
  if (!home) {
    write_error("zelk: no home directory was found. Set ZELK_HOME.\n");
    return 1;
  }
  // A problem that is not blocking is only reported; the command still runs.
  if (const std::optional<DataFolderProblem> problem = data_folder_problem(*home)) {
    write_error("zelk: " + problem->text + "\n");
    if (problem->blocking) return 1;
  }

  RecipeCatalogue catalogue = load_catalogue(*home);
  for (const std::string& notice : catalogue.notices) write_error("zelk: " + notice + "\n");

  const SystemRunner runner(0);
  StdoutWriter output;
  const HttpProbe probe = http_probe;
  const SleepFn sleep = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); };
  const FillRandomFn random = [](std::span<std::uint8_t> buffer) { return fill_random(buffer); };
  const OpenInBrowserFn browser = [](const std::string& address) { return open_in_browser(address); };
  const ClockFn clock = [] { return std::chrono::system_clock::now(); };
  const InterruptWatch interrupts{
      .watch = [] { watch_interrupts(); },
      .requested = [] { return interrupt_requested(); },
      .key = "Ctrl-C",
  };
  // The context refers to locals of this function and stays valid only while it runs.
  // home_is_default is true when ZELK_HOME is unset or set to empty text.
  CommandContext ctx{
      .home = *home,
      .recipes = catalogue.recipes,
      .runner = runner,
      .output = output,
      .probe = probe,
      .sleep = sleep,
      .fill_random = random,
      .open_in_browser = browser,
      .platform = platform_word,
      .now = clock,
      .interrupts = &interrupts,
      .home_is_default = !get_env("ZELK_HOME").has_value() || get_env("ZELK_HOME")->empty(),
      .relative_home = relative_home,
  };

  CommandResult result = run_command(ctx, args);
  // A command the user stopped ends as a program stopped by that request would, whatever it
  // managed to clean up first, so a script that runs zelk sees the stop.
  const int failed = interrupt_requested() ? interrupt_exit_code() : 1;
  // A command that succeeded after a stop request still exits with the interrupt code.
  if (result) return interrupt_requested() ? failed : 0;
  // Flushing standard output first keeps its last lines ahead of the error line.
  std::fflush(stdout);
  write_error("zelk: " + result.error() + "\n");
  return failed;
}

}  // namespace zelk
