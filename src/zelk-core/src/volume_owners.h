#pragma once
/// The owners of the data volumes a start mounts: each must be the app's own before a container
/// is made with it.

#include <expected>
#include <string>
#include <vector>

#include "apps_run.h"
#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// The named volumes a run mounts: the name before ":" of each "-v" argument.
std::vector<std::string> mounted_volumes(const ContainerRun& run);

/// Before containers are made: each data volume they mount is this app's own. One Zelk made
/// carries the label torvo.app with its app's id; one made before such labels counts as the app's
/// own unless its name is that of another app with data here. A volume that is not there yet
/// is made now, with the label. Nothing is made when one of them belongs to another app.
std::expected<void, std::string> claim_volumes(const CommandContext& ctx, const ContainerRuntime& runtime,
                                               const Recipe& recipe, const ContainerMap& containers,
                                               const std::vector<ContainerRun>& runs);

}  // namespace zelk
