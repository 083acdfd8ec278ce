#pragma once
/// Watching the app's containers while a start waits: one gone, one down, one the runtime keeps
/// restarting; and stopping an app that does not stay running, with its last words.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// The first of the app's containers that is missing or not running, in container order.
std::optional<std::string> first_down(const Recipe& recipe, const ContainerMap& listed);

/// The sentence for a container found down: its helper by name, or the app that does not stay
/// running (or stopped right after it was started, for an app alone), with the logs to see.
std::string down_message(const Recipe& recipe, const std::string& container);

/// Stops the app's containers that exist, so that the runtime no longer restarts one that ends
/// at once; they stay, with their logs. Podman (4.3 at least) leaves a container that is between
/// two of its restarts to restart: its stop finds it stopped already, or refuses it in the middle
/// of a restart. So the stop is made again, a bounded number of times and for a bounded time in
/// all, until the container stays down. A line says what is waited for; the outcome is not
/// reported: the start's own message is what the user needs.
void stop_and_keep(const CommandContext& ctx, const ContainerRuntime& runtime, const Recipe& recipe,
                   const ContainerMap& listed);

/// The last line the container wrote that is not blank; "" when there is none or its logs
/// cannot be read. The runtime gives back what the app wrote to its output and to its errors
/// on two streams of its own; the time before each line puts the two in order again.
std::string last_log_line(const CommandContext& ctx, const std::string& rt, const std::string& container);

/// The first of the app's containers that the runtime no longer lists: something other than
/// this start removed it.
std::optional<std::string> first_gone(const Recipe& recipe, const ContainerMap& listed);

/// The sentence for a container its runtime keeps restarting: as down_message, except that the
/// app's own container "does not stay running" even when the app has no helpers.
std::string dying_message(const Recipe& recipe, const std::string& container);

/// The first of the app's containers that its runtime has restarted twice since this start:
/// counted from 0 for the containers this start made or started (the runtimes count from there),
/// else from the count at the first look.
std::optional<std::string> first_dying(const CommandContext& ctx, const std::string& rt, const Recipe& recipe,
                                       const std::set<std::string>& fresh, std::map<std::string, long>& first_seen);

}  // namespace zelk
