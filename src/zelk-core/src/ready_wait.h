#pragma once
/// Waiting, after a start, until the app answers on its ready path.

#include <cstdint>
#include <expected>
#include <set>
#include <string>

#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// A start that only waits (for its image, for an answer) ends when a stop or remove of the app
/// waits for it.
std::string given_way(const Recipe& recipe);

/// The ready path every 2 seconds, 120 times. Every fifth attempt also looks at the
/// containers (sooner when 10 seconds have passed since the last look, as with probes that
/// wait for an answer): one the runtime no longer lists went away; one restarted twice since the start
/// does not stay running; an app alone fails at once when its container is down; an app with
/// helpers only when two checks in a row find the same container down, so a helper's restart is
/// forgiven. A stop or remove of the app that waits for this start ends the wait (given_way).
std::expected<void, std::string> wait_until_ready(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                  const Recipe& recipe, std::uint16_t port,
                                                  const std::set<std::string>& fresh);

}  // namespace zelk
