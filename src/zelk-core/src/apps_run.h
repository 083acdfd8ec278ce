#pragma once
/// The exact "run" command of each container of an app, the values that carry its secrets, and
/// the hash that tells whether an existing container still matches its recipe and settings.
/// Secret values never reach a command line or the runtime's own environment, and never enter
/// the hash: they go to the runtime in an owner-only file of NAME=value lines ("--env-file").
/// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recipe.h"
#include "runner.h"

namespace zelk {

/// What one container is made of.
struct RunPlan {
  std::vector<std::string> networks;  ///< in the order given to the runtime
  std::string container;              ///< the --name value
  std::vector<RecipeMount> mounts;
  std::vector<RecipeEnv> environment;
  std::string image;
  std::vector<std::string> command;        ///< may be empty
  std::optional<std::string> helper_name;  ///< none for the app's own container
  /// Network alias: on the one network, or with several on the last one only ("<network>:alias=<alias>").
  std::optional<std::string> alias;
  bool publish = false;                    ///< publish the app's port on 127.0.0.1
  std::uint16_t inner_port = 0;            ///< the port inside that is published
};

/// The "run" command of one container.
struct ContainerRun {
  /// Everything after the runtime's program name, from "run"; a secret is in it as "-e" and its
  /// bare name, which the hash is made of and which runtime_arguments takes out again.
  std::vector<std::string> args;
  EnvPairs env;                   ///< (name, value) of each secret, in the order of the list
  std::string recipe_hash;        ///< 16 lower-case hex digits, the label torvo.recipe
  std::string container;
  std::optional<std::string> helper_name;
  /// How many items of args follow the environment entries: the labels, the image and the
  /// command words.
  std::size_t args_after_environment = 0;
};

/// The lines of the file that hands the run's secrets to the runtime: "NAME=value\n" each.
std::string secrets_file_text(const ContainerRun& run);

/// The argument list the runtime is given when the run's secrets are in the file at
/// `secrets_file`: the "-e" and bare name of each secret are left out, and "--env-file" and the
/// path stand where the first of them was. A bare name would make the runtime take the value
/// from its own environment. `args` is the run's list, its image maybe replaced.
std::vector<std::string> runtime_arguments(const ContainerRun& run, const std::vector<std::string>& args,
                                           const std::string& secrets_file);

/// "torvo-<id>_default" when the recipe has helpers; none otherwise.
std::optional<std::string> helper_network(const Recipe& recipe);

/// The app container's networks: its own, then each used app's "torvo-<id>", then the helper
/// network.
std::vector<std::string> app_networks(const Recipe& recipe);

/// The run command of a plan, with the app's port and its current settings text. Fails only
/// with "The settings of <name> have no <secret>." when a secret's setting is missing or empty,
/// and when a secret's value holds a line break or a NUL character, which no line of the
/// secrets file can carry.
std::expected<ContainerRun, std::string> run_arguments(const RunPlan& plan, const Recipe& recipe,
                                                       std::uint16_t port, std::string_view settings);

/// The run command of one helper: on the helper network alone, under its service name as
/// alias, nothing published.
std::expected<ContainerRun, std::string> helper_run_arguments(const Recipe& recipe, std::uint16_t port,
                                                              std::string_view settings,
                                                              const RecipeService& helper);

/// Folds a digest of the values the container gets through the secrets file (its secrets),
/// keyed with `key`, into its recipe hash and its label torvo.recipe: a changed secret then
/// makes the container anew, while the label tells nothing of the value. A run without such
/// values stays as it is. The key is the data folder's own (settings_digest_key).
void seal_secret_values(ContainerRun& run, std::string_view key);

/// The plan of the app's own container: its networks, its port published, and its id as alias
/// when it has helpers.
RunPlan app_run_plan(const Recipe& recipe);

}  // namespace zelk
