#pragma once
/// The app's image fetched before its container is made, with the user seeing its progress.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "recipe.h"
#include "zelk/context.h"

namespace zelk {

/// The image, when the runtime lacks it, fetched through the runtime's API so the user sees its
/// size and progress. Gives the image that arrived, or none to let the runtime fetch it in its
/// run; fails with the causes when the runtime refused every image, so the run does not fetch
/// them all again only to fail with the runtime's own words.
std::expected<std::optional<std::string>, std::string> pull_through_api(const CommandContext& ctx,
                                                                        const std::string& rt,
                                                                        const Recipe& recipe);

/// The text before the first "/" of an image reference, or the whole reference.
std::string image_registry(std::string_view image);

}  // namespace zelk
