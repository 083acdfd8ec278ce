#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "apps_read.h"
#include "envfile.h"
#include "runtime.h"
#include "zelk/commands.h"

namespace zelk {

namespace {

constexpr std::size_t id_width = 12;
constexpr std::size_t state_width = 14;

/// The text padded with blanks on the right to `width` characters; never cut.
std::string padded(std::string_view text, std::size_t width) {
  std::size_t characters = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  std::string line(text);
  if (characters < width) line.append(width - characters, ' ');
  return line;
}

std::string state_word(const AppState& state) {
  switch (state.kind) {
    case AppState::Kind::NotInstalled: return "not installed";
    case AppState::Kind::Starting: return "starting";
    case AppState::Kind::Ready: return "ready";
    case AppState::Kind::Unknown: return "unknown";
    case AppState::Kind::State: break;
  }
  return state.text;
}

/// What the list says of an app that only the other runtime keeps, and what to do.
std::string kept_in_other_runtime_line(const Recipe& recipe, const ContainerRuntime& chosen,
                                       const ContainerRuntime& keeper) {
  return recipe.id + ": " + std::string(keeper.display_name) + " keeps " + recipe.name + " (" + recipe.container +
         "), and the Zelk uses " + std::string(chosen.display_name) + " while it answers. How to go on: zelk start " +
         recipe.id;
}

/// The containers of the runtimes other than the chosen one, each read once and only when an
/// app with settings in this data folder is not installed in the chosen one.
class OtherRuntimes {
 public:
  OtherRuntimes(const CommandContext& ctx, const ContainerRuntime& chosen) : ctx_(ctx), chosen_(chosen) {}

  /// The other runtime that lists the app's own container, or none.
  std::optional<ContainerRuntime> keeping(const Recipe& recipe) {
    if (!read_) {
      read_ = true;
      for (const ContainerRuntime& other : runtime_table) {
        if (other == chosen_) continue;
        if (auto listed = list_containers(ctx_.runner, other.command)) lists_.emplace_back(other, std::move(*listed));
      }
    }
    for (const auto& [runtime, containers] : lists_) {
      if (containers.contains(recipe.container)) return runtime;
    }
    return std::nullopt;
  }

 private:
  const CommandContext& ctx_;
  ContainerRuntime chosen_;
  bool read_ = false;
  std::vector<std::pair<ContainerRuntime, ContainerMap>> lists_;
};

}  // namespace

CommandResult cmd_list(CommandContext& ctx, const Args&) {
  const auto read = read_apps(ctx);
  say(ctx.output, padded("APP", id_width) + " " + padded("STATE", state_width) + " ADDRESS");
  std::optional<OtherRuntimes> others;
  if (read) others.emplace(ctx, read->choice.runtime);
  std::string kept_lines;  // said after the table
  for (std::size_t index = 0; index < ctx.recipes.size(); ++index) {
    const Recipe& recipe = ctx.recipes[index];
    std::string state = read ? state_word(read->states[index]) : std::string("unknown");
    // Only an app this data folder has settings for was installed from here, maybe with the
    // other runtime: the list asks that runtime for no other, so that it stays one runtime call.
    std::error_code no_settings;
    if (read && read->states[index].kind == AppState::Kind::NotInstalled &&
        std::filesystem::exists(settings_path(ctx.home, recipe.id), no_settings)) {
      if (const std::optional<ContainerRuntime> keeper = others->keeping(recipe)) {
        const std::string theirs(keeper->display_name);
        state = "in " + theirs;
        kept_lines += "\n" + kept_in_other_runtime_line(recipe, read->choice.runtime, *keeper);
      }
    }
    // A running app answers on the port its container publishes; its settings count from its
    // next start.
    std::string address = read ? answering_address(ctx.home, recipe, read->choice.containers)
                               : app_address(ctx.home, recipe);
    if (read) {
      const std::uint16_t next = app_port(ctx.home, recipe);
      if (running_port(recipe, read->choice.containers).value_or(next) != next) {
        address += " (the next start uses port " + std::to_string(next) + ")";
      }
    }
    say(ctx.output, padded(recipe.id, id_width) + " " + padded(state, state_width) + " " + address);
  }
  if (!kept_lines.empty()) say(ctx.output, kept_lines);
  if (!read) say(ctx.output, "\n" + read.error());
  return {};
}

}  // namespace zelk
