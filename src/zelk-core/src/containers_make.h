#pragma once
/// The run commands of an app's containers, and making, making anew or starting each of them,
/// with its secrets handed to the runtime in a file of its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "apps_run.h"
#include "recipe.h"
#include "runtime.h"
#include "start_checks.h"
#include "zelk/context.h"

namespace zelk {

/// The run commands of the app's containers in the order they start: the helpers that come
/// first, the app, the helpers that come after. Each secret is sealed into its run as a digest
/// made with the data folder's key (made at its first use). Fails with the sentence of the first
/// run that cannot be made (see run_arguments) or of the key that cannot be made.
std::expected<std::vector<ContainerRun>, std::string> container_runs(const CommandContext& ctx, const Recipe& recipe,
                                                                    std::uint16_t port,
                                                                    const std::string& settings_text);

/// One container: nothing when it runs as the recipe and settings say, a start
/// when it is stopped, a new container in place of one made from something else or of one
/// that was never started and will not start.
std::expected<void, std::string> bring_up(const CommandContext& ctx, const ContainerRuntime& runtime,
                                          const Recipe& recipe, const ContainerMap& containers,
                                          const ContainerRun& run, const ContainerUses& uses);

/// How messages name a container: the app's name, or "<name>'s helper \"<helper>\"".
std::string container_label(const Recipe& recipe, const std::optional<std::string>& helper_name);

}  // namespace zelk
