#pragma once
/// What the runtime the Zelk does not use now keeps of an app, and the refusal of a first install
/// of an app kept there.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// What a runtime the Zelk does not use now keeps of an app.
struct KeptElsewhere {
  ContainerRuntime runtime;             ///< the runtime that keeps it
  std::vector<std::string> containers;  ///< the app's containers it lists, main first
  std::vector<std::string> volumes;     ///< the app's data volumes it has
};

/// Before a first install: an app that the other runtime keeps (its containers or its data
/// volumes are there) would be made anew here, without its data. Zelk only sees the runtime it
/// chose, so it says where the app is and how to go on instead.
std::expected<void, std::string> check_other_runtime(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                     const Recipe& recipe, const ContainerMap& containers);

/// Asks the runtimes of the table other than `ours` for the app: the first that keeps any of
/// its containers (and, with `with_volumes`, any of its data volumes). Each runtime asked costs
/// a list call (and one query per volume), so ask only where `ours` shows nothing of the app.
std::optional<KeptElsewhere> kept_elsewhere(const CommandContext& ctx, const ContainerRuntime& ours,
                                            const Recipe& recipe, bool with_volumes);

/// "<name> is not installed in <ours>, but <theirs> keeps it: <what it keeps>. The Zelk uses
/// <ours> while it answers."
std::string kept_elsewhere_head(const Recipe& recipe, const ContainerRuntime& ours, const KeptElsewhere& kept);

/// "<theirs command> <first> <containers joined by blanks>": the command that does one step on
/// the app's containers in the runtime that keeps them.
std::string kept_elsewhere_command(const KeptElsewhere& kept, std::string_view first);

}  // namespace zelk
