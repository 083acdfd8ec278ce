/*
 * Finds which other runtime of the table keeps an app's containers or data volumes, and builds the
 * texts that tell the user. check_other_runtime asks kept_elsewhere only when the app's main
 * container is not in the map. It then builds a refusal naming what is held, how to go on in the
 * other runtime and how to remove it there, using kept_elsewhere_command for the container steps.
 */
#include "other_runtime.h"

#include "platform.h"
#include "runner.h"
#include "start_checks.h"
#include "text.h"
#include "zelk/app_containers.h"

namespace zelk {

std::expected<void, std::string> check_other_runtime(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                     const Recipe& recipe, const ContainerMap& containers) {
  // An app this runtime already lists is not a first install, so no other runtime is asked.
  if (containers.contains(recipe.container)) return {};
  const std::optional<KeptElsewhere> kept = kept_elsewhere(ctx, runtime, recipe, true);
  if (!kept) return {};
  const std::string rt(kept->runtime.command);
  std::string removal;
  // With command podman, container web and volume web-data, the removal reads "podman rm -f web,
  // then podman volume rm web-data". With volumes only, it starts at the volume command.
  if (!kept->containers.empty()) removal += kept_elsewhere_command(*kept, "rm -f");
  if (!kept->volumes.empty()) {
    std::string volumes;
    for (const std::string& volume : kept->volumes) volumes += " " + volume;
    removal += (removal.empty() ? "" : ", then ") + rt + " volume rm" + volumes;
  }
  const std::string ours(runtime.display_name);
  const std::string theirs(kept->runtime.display_name);
  std::string go_on;
  if (runtime.command == "podman" && !uses_podman_machine(ctx.platform)) {
    // Podman runs no service here that could be stopped: it answers while it is installed.
    const std::string only_where = "uses " + theirs + " only where " + ours + " is not installed (or not on its PATH)";
    // With only volumes there is no container to start, so the user is told to start the app anew
    // where the other runtime is used.
    go_on = kept->containers.empty()
                ? "  To go on with the copy in " + theirs + ": the Zelk " + only_where + "; start " + recipe.name +
                      " again there.\n"
                : "  To go on with the copy in " + theirs + ", start it there: " +
                      kept_elsewhere_command(*kept, "start") + ". The Zelk " + only_where + ".\n";
  } else {
    // For Podman in this branch, stopping it is spelled out as "podman machine stop".
    const std::string stop = runtime.command == "podman" ? " (podman machine stop)" : "";
    go_on = "  To go on with the copy in " + theirs + ": stop " + ours + stop + ", then start " + recipe.name +
            " again.\n";
  }
  // Containers come first, then volumes, each in the order kept_elsewhere found them.
  std::vector<std::string> held = kept->containers;
  held.insert(held.end(), kept->volumes.begin(), kept->volumes.end());
  return std::unexpected(recipe.name + " is not installed in " + ours + ", but " + theirs + " keeps it: " +
                         joined(held, ", ") + ". The Zelk uses " + ours + " while it answers, so a start here " +
                         "would make " + recipe.name + " anew, without that data. Nothing was changed.\n" + go_on +
                         "  To make it anew in " + ours + " instead, remove it from " + theirs +
                         " first (its data goes with it): " + removal);
}

std::optional<KeptElsewhere> kept_elsewhere(const CommandContext& ctx, const ContainerRuntime& ours,
                                            const Recipe& recipe, bool with_volumes) {
  // Runtimes are asked in table order and the first that keeps anything is returned, so a later
  // runtime that also keeps the app is not reported.
  for (const ContainerRuntime& other : runtime_table) {
    if (other == ours) continue;
    auto listed = list_containers(ctx.runner, other.command);
    if (!listed) continue;  // not there or not running: it keeps nothing it could give back now
    KeptElsewhere kept{other, listed_containers(recipe, *listed), {}};
    if (with_volumes) {
      const std::string rt(other.command);
      for (const std::string& volume : volume_names(recipe)) {
        // Each volume costs one process run; a name counts as present when its existence query
        // succeeds.
        if (run_checked(ctx.runner, rt, existence_query(rt, "volume", volume))) kept.volumes.push_back(volume);
      }
    }
    if (!kept.containers.empty() || !kept.volumes.empty()) return kept;
  }
  return std::nullopt;
}

std::string kept_elsewhere_head(const Recipe& recipe, const ContainerRuntime& ours, const KeptElsewhere& kept) {
  std::vector<std::string> held = kept.containers;
  held.insert(held.end(), kept.volumes.begin(), kept.volumes.end());
  const std::string name(ours.display_name);
  return recipe.name + " is not installed in " + name + ", but " + std::string(kept.runtime.display_name) +
         " keeps it: " + joined(held, ", ") + ". The Zelk uses " + name + " while it answers.";
}

std::string kept_elsewhere_command(const KeptElsewhere& kept, std::string_view first) {
  std::string command = std::string(kept.runtime.command) + " " + std::string(first);
  // Without containers the command ends at `first`, so check_other_runtime adds it only when there
  // are some.
  for (const std::string& container : kept.containers) command += " " + container;
  return command;
}

}  // namespace zelk
