#pragma once
/// The checks a start makes before any container changes: room on the disk for a first install,
/// and the app's port free and its own.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recipe.h"
#include "runtime.h"
#include "zelk/context.h"

namespace zelk {

/// What inspect tells of a container now: its state, its named volumes and the ports it
/// publishes on this computer.
struct ContainerUse {
  std::string state;
  std::vector<std::string> volumes;
  std::vector<std::uint16_t> ports;
};

/// What inspect told of the containers to be made anew, by name.
using ContainerUses = std::map<std::string, std::optional<ContainerUse>>;

/// Before a first install of an app that says how big it is, refuse when the disk
/// cannot hold it with 2 GB to spare. A check that cannot be made is skipped.
std::expected<void, std::string> check_disk(const CommandContext& ctx, const ContainerRuntime& runtime,
                                            const Recipe& recipe, const ContainerMap& containers);

/// The container's use, or none when the runtime does not tell it.
std::optional<ContainerUse> container_use(const CommandContext& ctx, const std::string& rt,
                                          const std::string& container);

/// Before the app's own container is made, made anew or started: its port must be free on
/// 127.0.0.1 and no other app's. A port its own container holds is its own: the container map
/// may be older than the container's state (another start may have brought it up since), so
/// the runtime is asked when the port is not free.
std::expected<void, std::string> check_port(const CommandContext& ctx, const ContainerRuntime& runtime,
                                            const Recipe& recipe, const ContainerMap& containers,
                                            const ContainerUses& uses, std::uint16_t port);

/// The arguments that ask the runtime whether an image or a volume ("image" or "volume") is
/// there: "<kind> exists <name>" for Podman; Docker has no "exists", so "<kind> inspect <name>",
/// which succeeds exactly when it is there.
std::vector<std::string> existence_query(std::string_view runtime_command, std::string_view kind,
                                         const std::string& name);

/// The free megabytes of the disk that holds the data folder, asked with PowerShell on
/// "windows" and df elsewhere; none when it cannot be told.
std::optional<std::uint64_t> free_megabytes(const CommandContext& ctx);

}  // namespace zelk
