/*
 * Checks, before containers are made, that each named volume they mount belongs to the app, and
 * creates the volumes not there yet with the app's label. claim_volumes gathers the volumes of
 * runs whose container is absent or was made from another recipe hash. It asks the runtime for
 * each volume's torvo.app label, and when the label is empty it falls back to owner_by_name over
 * ids_with_data. The first volume owned by another app ends the call with a message, and creation
 * runs only after every volume has passed.
 */
#include "volume_owners.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "envfile.h"
#include "platform.h"
#include "runner.h"
#include "unicode.h"
#include "utf8.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;


/// The ids that may own data here: the known apps' and those of every app folder with a
/// settings file (an app that was forgotten keeps its data).
std::vector<std::string> ids_with_data(const CommandContext& ctx, const Recipe& recipe) {
  // The recipe's own id comes first. Repeats do no harm, since the list is only searched. An apps
  // folder that cannot be read adds nothing.
  std::vector<std::string> ids{recipe.id};
  for (const Recipe& known : ctx.recipes) ids.push_back(known.id);
  std::error_code error;
  fs::directory_iterator entry(ctx.home / "apps", error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code ignored;
    const std::optional<std::string> name = path_to_utf8_exact(entry->path().filename());
    if (name && fs::is_regular_file(entry->path() / ".env", ignored)) ids.push_back(*name);
  }
  return ids;
}

/// The id whose volume a name without a label looks like: the longest id X for which the name
/// is "torvo-<X>" or begins with "torvo-<X>-"; none when it looks like no app's.
std::optional<std::string> owner_by_name(std::string_view volume, const std::vector<std::string>& ids) {
  std::optional<std::string> owner;
  for (const std::string& id : ids) {
    const std::string own = "torvo-" + id;
    // The "-" test keeps id "web" from matching "torvo-webmail". With ids "web" and "web-db", the
    // volume "torvo-web-db-data" goes to "web-db", the longer one.
    const bool named = volume == own || (volume.starts_with(own) && volume.substr(own.size()).starts_with("-"));
    if (named && (!owner || id.size() > owner->size())) owner = id;
  }
  return owner;
}

}  // namespace

std::vector<std::string> mounted_volumes(const ContainerRun& run) {
  std::vector<std::string> volumes;
  // A "-v" as the last argument has no value and is skipped. A value without ":" is kept whole.
  for (std::size_t i = 0; i + 1 < run.args.size(); ++i) {
    if (run.args[i] == "-v") volumes.push_back(run.args[i + 1].substr(0, run.args[i + 1].find(':')));
  }
  return volumes;
}

std::expected<void, std::string> claim_volumes(const CommandContext& ctx, const ContainerRuntime& runtime,
                                               const Recipe& recipe, const ContainerMap& containers,
                                               const std::vector<ContainerRun>& runs) {
  const std::string rt(runtime.command);
  std::vector<std::string> volumes;
  for (const ContainerRun& run : runs) {
    const auto found = containers.find(run.container);
    // A container already made from this recipe hash keeps its volumes, and they are not checked
    // again.
    if (found != containers.end() && found->second.recipe == run.recipe_hash) continue;
    for (const std::string& volume : mounted_volumes(run)) {
      if (std::find(volumes.begin(), volumes.end(), volume) == volumes.end()) volumes.push_back(volume);
    }
  }
  if (volumes.empty()) return {};
  const std::vector<std::string> ids = ids_with_data(ctx, recipe);
  std::vector<std::string> missing;
  for (const std::string& volume : volumes) {
    auto look = ctx.runner.run_captured(
        rt, {"volume", "inspect", "--format", "{{index .Labels \"torvo.app\"}}", volume}, quick_query_limit);
    // A failed inspect counts the volume as absent, to be created once all volumes are checked.
    if (!look || !look->success()) {
      missing.push_back(volume);
      continue;
    }
    const std::string label(trim_white_space(look->stdout_text));
    std::optional<std::string> owner = label.empty() ? owner_by_name(volume, ids) : std::optional(label);
    // A volume with no label and no matching name counts as this app's.
    if (!owner || *owner == recipe.id) continue;
    const std::string whose = label.empty() ? "by its name it holds the data of the app \"" + visible_text(*owner) +
                                                  "\", which has data on this computer"
                                            : "it holds the data of the app \"" + visible_text(*owner) + "\"";
    return std::unexpected(recipe.name + " cannot use the data volume \"" + volume + "\": " + whose +
                           ". Nothing was changed.\n  To keep that data for its app, give the volume another " +
                           "name in the recipe of " + recipe.name + ".\n  If that app is gone for good and its " +
                           "data is not wanted, remove the volume first: " + rt + " volume rm " + volume);
  }
  // This is reached only when no volume belongs to another app. The label lets later inspects find
  // the owner directly.
  for (const std::string& volume : missing) {
    if (auto made = run_checked(ctx.runner, rt, {"volume", "create", "--label", "torvo.app=" + recipe.id, volume});
        !made) {
      return made;
    }
  }
  return {};
}

}  // namespace zelk
