#include "workers.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "apps_read.h"
#include "platform.h"
#include "envfile.h"
#include "runtime.h"
#include "shelf.h"
#include "update.h"
#include "worker_starts.h"
#include "zelk/app_containers.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

using namespace std::chrono_literals;

// The runner of one shelf request: every fetch ends by the request's deadline at the latest, so
// a shelf or recipe that never answers holds the request no longer than its budget (and every
// request waiting behind it no longer either).
class DeadlineRunner final : public CommandRunner {
 public:
  DeadlineRunner(const CommandRunner& inner, ClockFn now, std::chrono::system_clock::time_point deadline)
      : inner_(inner), now_(std::move(now)), deadline_(deadline) {}

  std::expected<RunOutput, RunError> run_captured(const std::string& program, const std::vector<std::string>& args,
                                                  std::chrono::nanoseconds limit) const override {
    return inner_.run_captured(program, args, bounded(limit));
  }
  std::expected<RunOutput, RunError> run_captured_lines(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        std::chrono::nanoseconds limit,
                                                        const OutputLineFn& each_line) const override {
    return inner_.run_captured_lines(program, args, bounded(limit), each_line);
  }
  std::expected<RunOutput, RunError> run_captured_bounded(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::nanoseconds limit,
                                                          const RunBounds& bounds) const override {
    return inner_.run_captured_bounded(program, args, bounded(limit), bounds);
  }
  std::expected<AttachedRun, RunError> run_attached(const std::string& program, const std::vector<std::string>& args,
                                                    const EnvPairs& environment, AttachMode mode) const override {
    return inner_.run_attached(program, args, environment, mode);
  }

 private:
  std::chrono::nanoseconds bounded(std::chrono::nanoseconds limit) const {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_ - now_());
    return std::clamp(left, std::chrono::nanoseconds(std::chrono::milliseconds(1)), limit);
  }

  const CommandRunner& inner_;
  ClockFn now_;
  std::chrono::system_clock::time_point deadline_;
};

CommandContext window_context(const WorkerServices& services, const std::filesystem::path& home,
                              const RecipeCatalogue& catalogue, OutputWriter& output) {
  CommandContext ctx{home,
                     catalogue.recipes,
                     *services.runner,
                     output,
                     services.probe,
                     services.sleep,
                     services.fill_random,
                     services.open_in_browser,
                     services.platform,
                     services.now};
  // The window offers no "zelk logs": a start that finds the app stopped says what it wrote last.
  ctx.quote_app_logs = true;
  return ctx;
}

}  // namespace

std::string recipes_folder_state(const std::optional<std::filesystem::path>& home) {
  if (!home) return {};
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(recipes_folder(*home), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    const auto size = it->file_size(ignored);
    const auto changed = it->last_write_time(ignored).time_since_epoch().count();
    files.push_back(path_to_utf8(it->path().filename()) + "\t" + std::to_string(size) + "\t" +
                    std::to_string(changed) + "\n");
  }
  std::sort(files.begin(), files.end());
  std::string state;
  for (const std::string& file : files) state += file;
  return state;
}

std::string shelves_left_out_message(std::chrono::seconds budget, std::size_t left_out) {
  return std::to_string(left_out) + (left_out == 1 ? " shelf or recipe was" : " shelves or recipes were") +
         " not fetched: the shelves took more than " + std::to_string(budget.count()) +
         " seconds in all. Press \"Look again\" later to fetch them.";
}

std::string recipe_gone_message(std::string_view name) {
  return std::string(name) +
         " is no longer in the list: its recipe was taken out meanwhile, so nothing was done. To use the app "
         "again, add its recipe again.";
}

std::shared_ptr<const Recipe> shared_recipe(const SharedCatalogue& catalogue, std::size_t index) {
  return std::shared_ptr<const Recipe>(catalogue, &catalogue->recipes.at(index));
}

LineWriter::LineWriter(std::shared_ptr<const LoopProxy> proxy, std::shared_ptr<const Recipe> recipe)
    : proxy_(std::move(proxy)), recipe_(std::move(recipe)) {}

void LineWriter::write(std::string_view bytes) {
  lines_.add(bytes);
  while (const std::optional<std::string_view> line = lines_.next()) {
    if (!line->empty()) proxy_->send(CommandLine{decode_utf8_lossy(*line), recipe_});
  }
}

void check_updates_periodically(const LoopProxy& proxy, const WorkerServices& services) {
  services.sleep(5s);
  if (const auto home = services.data_folder()) {
    std::error_code ignored;
    std::filesystem::remove_all(update_folder(*home), ignored);
  }
  services.sleep(25s);
  for (;;) {
    // A look that stops on an error is that day's look only: the looks go on, and the error is
    // shown, as an asked look's failure and every other worker's unexpected error are.
    UpdateChecked checked{std::nullopt, false};
    if (auto failure = failure_of([&] { checked.outcome = check_for_update(*services.runner, zelk_version); })) {
      checked = UpdateChecked{std::unexpected(std::move(*failure)), true};
    }
    if (!proxy.send(std::move(checked))) return;
    services.sleep(86400s);
  }
}

void resume_apps_in_window(const LoopProxy& proxy, const WorkerServices& services, const RecipeCatalogue& catalogue) {
  const auto home = services.data_folder();
  if (!home) {
    proxy.send(Resumed{std::unexpected(std::string(no_home_message))});
    return;
  }
  DiscardingWriter discard;
  CommandContext ctx = window_context(services, *home, catalogue, discard);
  proxy.send(Resumed{run_command(ctx, {"resume"})});
}

void refresh_states(const LoopProxy& proxy, const WorkerServices& services, const RecipeCatalogue& catalogue,
                    std::uint64_t number) {
  const auto home = services.data_folder();
  if (!home) {
    proxy.send(StatesRead{number, std::unexpected(std::string(no_home_message))});
    return;
  }
  // Taken before the read, so a change during it shows at the next one.
  std::string recipes_state = recipes_folder_state(home);
  DiscardingWriter discard;
  const CommandContext ctx = window_context(services, *home, catalogue, discard);
  auto read = read_apps(ctx);
  if (!read) {
    proxy.send(StatesRead{number, std::unexpected(read.error()), std::move(recipes_state)});
    return;
  }
  StatesFound found;
  found.runtime_name = std::string(read->choice.runtime.display_name);
  for (std::size_t index = 0; index < catalogue.recipes.size(); ++index) {
    const Recipe& recipe = catalogue.recipes[index];
    found.rows.push_back(StateRow{std::move(read->states[index]), answering_address(*home, recipe, read->choice.containers), recipe.id,
                                  listed_containers(recipe, read->choice.containers)});
  }
  proxy.send(StatesRead{number, std::move(found), std::move(recipes_state)});
}

void run_shelf_work(const LoopProxy& proxy, const WorkerServices& services, const RecipeCatalogue& catalogue,
                    const std::optional<ShelfWord>& word, std::uint64_t number) {
  const auto home = services.data_folder();
  if (!home) {
    proxy.send(ShelvesRead{std::string(no_home_message), {}, number});
    return;
  }
  // A shelf or recipe that never answers holds the request no longer than the budget that
  // `zelk shelf` has: the fetches together stop there, and what was left out says so.
  const DeadlineRunner runner(*services.runner, services.now, services.now() + services.shelf_budget);
  std::optional<std::string> problem;
  if (word && word->word == "add") {
    proxy.send(ShelfFetching{number, word->address});
    std::expected<Shelf, std::string> shelf = fetch_shelf(runner, word->address);
    if (!shelf) {
      problem = shelf.error();
    } else {
      std::vector<std::string> addresses = shelf_addresses(*home);
      const auto same = [&word](const std::string& known) { return same_shelf_address(known, word->address); };
      if (std::none_of(addresses.begin(), addresses.end(), same)) {
        if (addresses.size() >= shelf_limit) {
          problem = "This Zelk remembers " + std::to_string(addresses.size()) +
                    " shelves. Take one out first: zelk shelf forget <address>";
        } else {
          addresses.push_back(word->address);
          if (auto written = write_shelf_addresses(*home, addresses); !written) problem = written.error();
        }
      }
    }
  } else if (word && word->word == "forget") {
    std::vector<std::string> addresses = shelf_addresses(*home);
    std::erase_if(addresses, [&word](const std::string& known) { return same_shelf_address(known, word->address); });
    if (auto written = write_shelf_addresses(*home, addresses); !written) problem = written.error();
  }
  // A shelf whose recipes never answer would hold every later request as long: the fetches
  // get the time the console's "zelk shelf" gives them, and what was left out says so.
  const GatherBudget budget{.now = services.now,
                            .total = services.shelf_budget,
                            .fetching = [&proxy, number](std::string_view address) {
                              proxy.send(ShelfFetching{number, std::string(address)});
                            }};
  std::vector<ShelfView> shelves = gather_shelves(*home, runner, catalogue.recipes, &budget);
  const auto not_fetched = [](std::string_view text) { return text.starts_with("Not fetched:"); };
  std::size_t left_out = 0;
  for (const ShelfView& view : shelves) {
    if (view.error && not_fetched(*view.error)) ++left_out;
    for (const ShelfOffer& offer : view.offers) left_out += not_fetched(offer.message) ? 1 : 0;
  }
  if (!problem && left_out > 0) problem = shelves_left_out_message(services.shelf_budget, left_out);
  proxy.send(ShelvesRead{std::move(problem), std::move(shelves), number});
}

void check_update_now(const LoopProxy& proxy, const WorkerServices& services) {
  proxy.send(UpdateChecked{check_for_update(*services.runner, zelk_version), true});
}

void install_update_in_window(const LoopProxy& proxy, const WorkerServices& services, const UpdateOffer& offer,
                              bool window_open) {
  const auto home = services.data_folder();
  if (!home) {
    proxy.send(UpdateInstalled{std::unexpected(std::string(no_home_message))});
    return;
  }
  auto installer = download_update(*home, *services.runner, offer);
  if (!installer) {
    proxy.send(UpdateInstalled{std::unexpected(installer.error())});
    return;
  }
  proxy.send(UpdateInstalled{launch_installer(*installer, window_open, services.start_installer)});
}

void run_app_command(const std::shared_ptr<const LoopProxy>& proxy, const WorkerServices& services,
                     std::string_view word, const std::shared_ptr<const Recipe>& recipe,
                     std::shared_ptr<const std::atomic<bool>> stop_asked) {
  // Nothing is set up to watch: the request is the flag the loop sets when the user quits.
  const InterruptWatch interrupts{
      .watch = [] {},
      .requested = [stop_asked] { return stop_asked && stop_asked->load(); },
  };
  const Args args = word == "model" ? Args{"model"} : Args{std::string(word), recipe->id};
  CommandResult result;
  {
    // The writer goes before CommandDone is sent, so an unfinished last line is dropped and
    // every line it did send is queued ahead of the CommandDone.
    LineWriter output(proxy, recipe);
    if (const auto home = services.data_folder()) {
      // The console may have taken the recipe out, or put another in its place, since the
      // window last read the recipes: the command acts on what is on disk now.
      const RecipeCatalogue on_disk = load_catalogue(*home);
      const bool there = std::any_of(on_disk.recipes.begin(), on_disk.recipes.end(),
                                     [&](const Recipe& known) { return known.id == recipe->id; });
      if (there) {
        CommandContext ctx = window_context(services, *home, on_disk, output);
        ctx.interrupts = &interrupts;
        result = run_command(ctx, args);
      } else {
        result = std::unexpected(recipe_gone_message(recipe->name));
      }
    } else {
      result = std::unexpected(std::string(no_home_message));
    }
  }
  proxy->send(CommandDone{std::move(result), recipe});
}

}  // namespace zelk
