/*
 * Checks made before a start changes any container: room on the disk for a first install, and a
 * port that is free or held only by the app's own container. check_disk asks the runtime whether
 * the image is already there, then asks free_megabytes, which runs PowerShell or df for the disk
 * of the home folder. check_port first compares the port with other recipes' ports, then probes
 * it. Only when the port is taken does it ask the runtime what the container publishes, reusing a
 * result already in the uses map. In check_disk a query that cannot be made lets the start go on.
 */
#include "start_checks.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "envfile.h"
#include "lines.h"
#include "platform.h"
#include "port_check.h"
#include "pull.h"
#include "runner.h"
#include "text.h"
#include "unicode.h"
#include "utf8.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds free_space_limit{20};
// Added to the recipe's disk_mb: a recipe of 3000 MB needs 5048 MB free.
constexpr std::uint64_t headroom_mb = 2048;

std::optional<std::string> home_text(const fs::path& home) { return path_to_utf8_exact(home); }

// The inspect template prints one tagged line per fact: "state <status>", "volume <name>" for each
// named volume mount and "port <host port>" for each binding, which container_use parses by their
// tags.
constexpr std::string_view use_format =
    "state {{.State.Status}}{{println}}"
    "{{range .Mounts}}{{if eq .Type \"volume\"}}volume {{.Name}}{{println}}{{end}}{{end}}"
    "{{range $port, $bindings := .HostConfig.PortBindings}}{{range $bindings}}port {{.HostPort}}{{println}}"
    "{{end}}{{end}}";

bool held_port(const ContainerUse& use, std::uint16_t port) {
  return std::find(use.ports.begin(), use.ports.end(), port) != use.ports.end();
}

/// True for the states of a container that may hold the port it publishes.
bool may_hold_port(std::string_view state) {
  return state == "running" || state == "restarting" || state == "stopped" || state == "paused";
}

}  // namespace

std::expected<void, std::string> check_disk(const CommandContext& ctx, const ContainerRuntime& runtime,
                                            const Recipe& recipe, const ContainerMap& containers) {
  // No room is needed when the container already exists or the recipe gives no size.
  if (containers.contains(recipe.container) || recipe.disk_mb == 0) return {};
  // An image that is already there downloads nothing, so a successful existence query passes the
  // check.
  if (run_checked(ctx.runner, std::string(runtime.command), existence_query(runtime.command, "image", recipe.image))) {
    return {};
  }
  const std::optional<std::uint64_t> free = free_megabytes(ctx);
  if (!free) return {};
  // The size is widened to 64 bits before the headroom is added; needed minus free is the amount
  // the message asks the user to free.
  const std::uint64_t needed = std::uint64_t{recipe.disk_mb} + headroom_mb;
  if (*free >= needed) return {};
  return std::unexpected(recipe.name + " takes about " + format_gigabytes(recipe.disk_mb) +
                         " on disk once downloaded, and only " + format_gigabytes(*free) +
                         " are free on this disk. Free at least " + format_gigabytes(needed - *free) +
                         " more and try again.");
}

std::optional<ContainerUse> container_use(const CommandContext& ctx, const std::string& rt,
                                          const std::string& container) {
  auto look = ctx.runner.run_captured(rt, {"inspect", "--format", std::string(use_format), container}, quick_query_limit);
  if (!look || !look->success()) return std::nullopt;
  ContainerUse use;
  for (const std::string_view line : split_lines(look->stdout_text)) {
    if (line.starts_with("state ")) use.state = container_state_word(line.substr(6));
    if (line.starts_with("volume ")) use.volumes.emplace_back(trim_white_space(line.substr(7)));
    if (line.starts_with("port ")) {
      // Text that is no whole number, and ports outside 1 to 65535, are dropped rather than
      // wrapped into 16 bits.
      if (auto port = whole_number(trim_white_space(line.substr(5))); port && *port > 0 && *port <= 65535) {
        use.ports.push_back(static_cast<std::uint16_t>(*port));
      }
    }
  }
  return use;
}

std::expected<void, std::string> check_port(const CommandContext& ctx, const ContainerRuntime& runtime,
                                            const Recipe& recipe, const ContainerMap& containers,
                                            const ContainerUses& uses, std::uint16_t port) {
  const std::string settings = path_to_utf8(settings_path(ctx.home, recipe.id));
  const std::string number = std::to_string(port);
  for (const Recipe& other : ctx.recipes) {
    // Another recipe's port clashes even when that app is not running, so this is checked before
    // the port is probed.
    if (other.id == recipe.id || app_port(ctx.home, other) != port) continue;
    return std::unexpected(recipe.name + " cannot use port " + number + ": it is the port of " + other.name +
                           ". Nothing was changed. Give " + recipe.name + " another port: TORVO_PORT in " +
                           settings);
  }
  const bool free = ctx.port_free ? (*ctx.port_free)(port) : port_is_free(port);
  if (free) return {};
  if (const auto listed = containers.find(recipe.container); listed != containers.end()) {
    const auto known = uses.find(recipe.container);
    const std::optional<ContainerUse> use =
        known != uses.end() ? known->second : container_use(ctx, std::string(runtime.command), recipe.container);
    // The taken port is the app's own when inspect shows the container in a state that may hold
    // ports and publishing this port. When inspect tells nothing, the older state in the map
    // decides alone. A container not in the map never passes.
    if (use ? may_hold_port(use->state) && held_port(*use, port) : may_hold_port(listed->second.state)) return {};
  }
  return std::unexpected(recipe.name + " cannot use port " + number + " on 127.0.0.1: another program holds it. " +
                         "Nothing was changed. Stop that program, or give " + recipe.name +
                         " another port: TORVO_PORT in " + settings);
}

std::vector<std::string> existence_query(std::string_view runtime_command, std::string_view kind,
                                         const std::string& name) {
  return {std::string(kind), runtime_command == "docker" ? "inspect" : "exists", name};
}

std::optional<std::uint64_t> free_megabytes(const CommandContext& ctx) {
  const std::optional<std::string> home = home_text(ctx.home);
  if (!home) return std::nullopt;
  if (ctx.platform == "windows") {
    // Only a home that starts with a drive letter and a colon, as in "C:\...", can be asked; a
    // path such as \\server\share gives none.
    const char letter = home->empty() ? '\0' : (*home)[0];
    const bool drive = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!drive || home->size() < 2 || (*home)[1] != ':') return std::nullopt;
    auto run = ctx.runner.run_captured(
        "powershell",
        {"-NoProfile", "-NonInteractive", "-Command", "(Get-PSDrive -Name " + home->substr(0, 1) + ").Free"},
        free_space_limit);
    if (!run || !run->success()) return std::nullopt;
    const std::optional<std::uint64_t> bytes = whole_number(trim_white_space(run->stdout_text));
    if (!bytes) return std::nullopt;
    // PowerShell reports bytes, and shifting by 20 gives whole megabytes, rounded down.
    return *bytes >> 20;
  }
  // With -P, df prints a header line and then one data line in POSIX layout; -k counts in
  // 1024-byte blocks, and the fourth field is the space available.
  auto run = ctx.runner.run_captured("df", {"-Pk", *home}, free_space_limit);
  if (!run || !run->success()) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(run->stdout_text);
  if (lines.size() < 2) return std::nullopt;
  const std::vector<std::string_view> fields = split_white_space(lines[1]);
  if (fields.size() < 4) return std::nullopt;
  const std::optional<std::uint64_t> kilobytes = whole_number(fields[3]);
  if (!kilobytes) return std::nullopt;
  // Kilobytes shifted by 10 give megabytes: 5242880 KB gives 5120 MB.
  return *kilobytes >> 10;
}

}  // namespace zelk
