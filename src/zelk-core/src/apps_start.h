#pragma once
/// Taking one app from whatever state it is in (never installed, stopped, made from an older
/// recipe or older settings, running) to answering on its port. Progress lines go out one by
/// one through the context's output; the failure is returned as the finished sentence.

#include <cstdint>
#include <expected>
#include <string>

#include "apps_run.h"
#include "containers_make.h"
#include "image_fetch.h"
#include "other_runtime.h"
#include "start_checks.h"
#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// Takes the app through these steps, in this order: refuses an app whose restore was cut
/// short; writes back into the settings file the secrets it lost, read from the app's
/// containers; refuses a first install of an app that the other runtime keeps; makes the
/// settings file whole (its secrets; a TORVO_PORT that is no port is said and replaced); checks
/// the disk before a first install; makes every run command; refuses a port that another
/// program or app holds before any container changes; refuses a data volume of another app and
/// makes those not there yet; creates, re-creates or starts each container (helpers that come
/// first, the app, helpers that come after); waits until the ready path answers; writes the
/// running marker and gives the app's port. A failure leaves what was done before it, except
/// that a container Docker made but could not join to all its networks is removed, and an app
/// found stopped, or restarted twice, while it is awaited has its containers stopped (and kept,
/// with their logs), so that the runtime does not restart them for ever; with `quote_app_logs`
/// the message then ends with the "It said" line of the last line the app wrote.
std::expected<std::uint16_t, std::string> start_app(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                    const Recipe& recipe, const ContainerMap& containers);

/// Starts first, one level deep, the apps this app uses (when its recipe says so and they are
/// not ready), then the app itself.
std::expected<std::uint16_t, std::string> start_app_with_used(const CommandContext& ctx,
                                                              const ContainerRuntime& runtime,
                                                              const Recipe& recipe,
                                                              const ContainerMap& containers);

}  // namespace zelk
