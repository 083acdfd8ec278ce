#pragma once
/// What a command on an app decides, it decides on what it read while it held the app's lock:
/// the runtime's containers and the app's running marker are read here, once the lock is
/// taken, and a command reads them nowhere before. A command that read them earlier would act
/// on an app that another command has started, stopped or removed meanwhile.

#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app_lock.h"
#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// How a command reaches its runtime and the runtime's containers once the lock is held.
using RuntimeRead = std::function<std::expected<RuntimeChoice, std::string>()>;

/// The runtime that answers (choose_runtime).
RuntimeRead chosen_runtime(const CommandContext& ctx);

/// The runtime that answers, with Podman's machine started where needed (ensure_runtime).
RuntimeRead ensured_runtime(const CommandContext& ctx);

/// The list of a runtime chosen before; when that list fails, the runtime is chosen again
/// (and that failure is the message).
RuntimeRead listed_runtime(const CommandContext& ctx, const ContainerRuntime& runtime);

/// Which locks a command takes and how it waits for them.
struct HoldWay {
  /// Also the locks of the apps that the app's start starts first.
  bool with_used = false;
  /// A stop or remove: a command that holds the app and only waits on it is asked to end.
  LockWait wait = LockWait::Wait;
};

/// The locks of some apps, and what was read once they were held.
struct HeldApps {
  AppLock lock;
  RuntimeChoice runtime;              ///< the runtime and every container it listed
  std::set<std::string> marked;  ///< the ids of the held apps whose running marker is there

  bool is_marked(const Recipe& recipe) const { return marked.contains(recipe.id); }
};

/// Takes the locks of the apps (as lock_apps takes them), then reads the runtime with `read`
/// and the running markers. The first failure (a lock, or the read) is the result.
std::expected<HeldApps, std::string> hold_apps(const CommandContext& ctx, std::span<const Recipe* const> apps,
                                               const RuntimeRead& read, HoldWay way = {});

/// hold_apps for one app.
std::expected<HeldApps, std::string> hold_app(const CommandContext& ctx, const Recipe& recipe,
                                              const RuntimeRead& read, HoldWay way = {});

}  // namespace zelk
