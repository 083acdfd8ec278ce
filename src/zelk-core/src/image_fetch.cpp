/*
 * Fetches a recipe's image through the container runtime's API before the runtime's run, so the
 * user sees progress, and tries the fallback image when the first does not arrive. No image means
 * the runtime fetches it itself: the image is already there, no API is found, the API went silent,
 * or some failure was not a refusal. It fails only when every candidate was refused, with one
 * sentence per refusal and advice chosen by whether any refusal looked like a lost connection.
 */
#include "image_fetch.h"

#include "app_lock.h"
#include "pull.h"
#include "ready_wait.h"
#include "runner.h"
#include "start_checks.h"

namespace zelk {

std::expected<std::optional<std::string>, std::string> pull_through_api(const CommandContext& ctx,
                                                                        const std::string& rt,
                                                                        const Recipe& recipe) {
  // An image the runtime already has needs no fetch.
  if (run_checked(ctx.runner, rt, existence_query(rt, "image", recipe.image))) return std::nullopt;
  const std::optional<std::string> endpoint = find_runtime_api(ctx, rt);
  if (!endpoint) return std::nullopt;
  std::vector<std::string> candidates{recipe.image};
  if (recipe.fallback_image) candidates.push_back(*recipe.fallback_image);
  std::string causes;
  bool every_one_refused = true;
  bool no_connection = false;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) {
      say(ctx.output, "The image did not arrive from " + image_registry(recipe.image) + ". Trying " +
                          candidates[i] + " ...");
    }
    auto pulled = pull_image(ctx, *endpoint, candidates[i]);
    if (!pulled && asked_to_end()) return std::unexpected(given_way(recipe));
    // A pull counts only if the runtime then finds the image; otherwise the next candidate is
    // tried.
    if (pulled && run_checked(ctx.runner, rt, existence_query(rt, "image", candidates[i]))) return candidates[i];
    if (!pulled && pulled.error().silent) {
      const std::string name = rt == "docker" ? "Docker" : "Podman";
      say(ctx.output, name + "'s API stopped answering while it fetched the image. " + name +
                          " fetches it itself instead, without progress lines ...");
      return std::nullopt;
    }
    // One failure that is not a refusal leaves the run to fetch the image and report in the
    // runtime's own words.
    if (pulled || !pulled.error().refused) {
      every_one_refused = false;
      continue;
    }
    causes += "\n" + fetch_failure_sentence(candidates[i], pulled.error().text);
    no_connection = no_connection || is_connection_failure(pulled.error().text);
  }
  if (!every_one_refused) return std::nullopt;
  return std::unexpected(recipe.name + " could not be installed." + causes +
                         (no_connection ? "\nCheck the connection, then try again: zelk start " + recipe.id
                                        : "\nThe recipe names an image that cannot be had; its author can say "
                                          "which one to use."));
}

// For "a/b/c" this gives "a"; with no slash, find gives npos and substr keeps the whole string.
std::string image_registry(std::string_view image) {
  return std::string(image.substr(0, image.find('/')));
}

}  // namespace zelk
