/*
 * Builds the argument list that starts one container, for an app or one of its helpers, resolving
 * each environment value from the app's port and settings text. Plain values go on the list as
 * NAME=value; a secret value is kept beside it in env and shows on the list only as "-e" and a
 * bare name. The fnv1a_64 hash of the list up to its labels, plus the image and command words,
 * becomes the torvo.recipe label. seal_secret_values then folds a keyed digest of the secret
 * values into that hash and label. runtime_arguments swaps the bare names for one --env-file
 * argument, whose file secrets_file_text writes.
 */
#include "apps_run.h"

#include <algorithm>

#include "apps.h"
#include "envfile.h"
#include "sha256.h"

namespace zelk {

namespace {

// The value of one environment entry and whether it holds a secret (then it travels in the
// secrets file, never on the runtime's command line).
struct ResolvedValue {
  std::string text;
  bool secret = false;
};

// A Port value puts the app's host port between its before and after texts. A setting falls back
// to its default when the settings text lacks it. A missing secret fails with secret_setting's
// error. A Parts value leaves the switch and is joined below.
std::expected<ResolvedValue, std::string> resolve(const EnvValue& value, const Recipe& recipe,
                                                  std::uint16_t port, std::string_view settings) {
  switch (value.kind) {
    case EnvValue::Kind::Text:
      return ResolvedValue{value.text, false};
    case EnvValue::Kind::Port:
      return ResolvedValue{value.before + std::to_string(port) + value.after, false};
    case EnvValue::Kind::Setting:
      return ResolvedValue{setting_or_default(settings, value.name, value.default_value), false};
    case EnvValue::Kind::Secret: {
      auto secret = secret_setting(recipe, settings, value.name);
      if (!secret) return std::unexpected(secret.error());
      return ResolvedValue{std::move(*secret), true};
    }
    case EnvValue::Kind::Parts:
      break;
  }
  ResolvedValue joined;
  for (const EnvPart& part : value.parts) {
    switch (part.kind) {
      case EnvPart::Kind::Text:
        joined.text += part.text;
        break;
      case EnvPart::Kind::Port:
        joined.text += std::to_string(port);
        break;
      case EnvPart::Kind::Setting:
        joined.text += setting_or_default(settings, part.name, part.default_value);
        break;
      case EnvPart::Kind::Secret: {
        auto secret = secret_setting(recipe, settings, part.name);
        if (!secret) return std::unexpected(secret.error());
        joined.text += *secret;
        joined.secret = true;
        break;
      }
    }
  }
  return joined;
}

}  // namespace

std::optional<std::string> helper_network(const Recipe& recipe) {
  if (recipe.helpers.empty()) return std::nullopt;
  // The recipe's container name with "_default" added.
  return recipe.container + "_default";
}

std::vector<std::string> app_networks(const Recipe& recipe) {
  std::vector<std::string> networks;
  if (recipe.network) networks.push_back(*recipe.network);
  for (const std::string& used : recipe.uses) networks.push_back("torvo-" + used);
  // The helper network is added last because run_arguments puts the alias on the last network when
  // there are several.
  if (auto helpers = helper_network(recipe)) networks.push_back(*helpers);
  return networks;
}

std::expected<ContainerRun, std::string> run_arguments(const RunPlan& plan, const Recipe& recipe,
                                                       std::uint16_t port, std::string_view settings) {
  ContainerRun run;
  run.container = plan.container;
  run.helper_name = plan.helper_name;
  std::vector<std::string>& args = run.args;
  // Every run starts this way; "unless-stopped" has the runtime restart the container after it
  // exits, unless it was stopped.
  args = {"run", "-d", "--name", plan.container, "--restart", "unless-stopped"};
  // On several networks the alias names the container on the last one only, the app's own
  // helper network: on another app's network it could answer in place of a container there.
  const bool alias_on_last = plan.alias && plan.networks.size() > 1;
  // With networks "n", "torvo-db" and "a_default" and alias "a", this gives --network n --network
  // torvo-db --network a_default:alias=a. With one network, the alias goes in its own
  // --network-alias below.
  for (std::size_t n = 0; n < plan.networks.size(); ++n) {
    args.push_back("--network");
    args.push_back(alias_on_last && n + 1 == plan.networks.size() ? plan.networks[n] + ":alias=" + *plan.alias
                                                                 : plan.networks[n]);
  }
  if (plan.alias && !alias_on_last) {
    args.push_back("--network-alias");
    args.push_back(*plan.alias);
  }
  if (plan.publish) {
    args.push_back("-p");
    args.push_back("127.0.0.1:" + std::to_string(port) + ":" + std::to_string(plan.inner_port));
  }
  for (const RecipeMount& mount : plan.mounts) {
    args.push_back("-v");
    args.push_back(mount.volume + ":" + mount.path);
  }
  for (const RecipeEnv& entry : plan.environment) {
    auto value = resolve(entry.value, recipe, port, settings);
    if (!value) return std::unexpected(value.error());
    args.push_back("-e");
    if (value->secret) {
      // The explicit length 3 keeps the NUL character in the set; any of these would break a
      // NAME=value line of the secrets file.
      if (value->text.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
        return std::unexpected("The value of " + entry.name + " for " + recipe.name +
                               " holds a line break, which a secret's value cannot carry to its container. " +
                               "Nothing was changed. Put the value on one line in its recipe or its settings.");
      }
      // Only the name goes on the list, so the value is on no command line and in no hash.
      args.push_back(entry.name);
      run.env.emplace_back(entry.name, std::move(value->text));
    } else {
      args.push_back(entry.name + "=" + value->text);
    }
  }

  // Everything that defines the container, up to its image, then its command words; the
  // labels are not part of it, and secrets are in it only as bare names.
  std::string hashed;
  // Each argument ends with a newline, so neighbouring arguments cannot run together into the same
  // text.
  for (const std::string& arg : args) {
    hashed += arg;
    hashed += '\n';
  }
  hashed += plan.image;
  for (const std::string& word : plan.command) {
    hashed += '\n';
    hashed += word;
  }
  // Secrets are only names here, so a changed secret value leaves this hash as it is until
  // seal_secret_values adds its digest.
  run.recipe_hash = fnv1a_64(hashed);
  // Remembered so runtime_arguments can find the end of the environment on a list whose image was
  // replaced.
  const std::size_t environment_end = args.size();

  args.push_back("--label");
  args.push_back("torvo.app=" + recipe.id);
  args.push_back("--label");
  args.push_back("torvo.recipe=" + run.recipe_hash);
  args.push_back(plan.image);
  args.insert(args.end(), plan.command.begin(), plan.command.end());
  // Two labels with their flags, the image and the command: with no command words this is 5.
  run.args_after_environment = args.size() - environment_end;
  return run;
}

std::expected<ContainerRun, std::string> helper_run_arguments(const Recipe& recipe, std::uint16_t port,
                                                              std::string_view settings,
                                                              const RecipeService& helper) {
  // The app's port is still passed so that the helper's own Port values resolve to it.
  RunPlan plan;
  if (auto network = helper_network(recipe)) plan.networks.push_back(*network);
  plan.container = helper.container;
  plan.mounts = helper.volumes;
  plan.environment = helper.environment;
  plan.image = helper.image;
  plan.command = helper.command;
  plan.helper_name = helper.name;
  // With the single helper network, this becomes a plain --network-alias.
  plan.alias = helper.name;
  plan.publish = false;
  return run_arguments(plan, recipe, port, settings);
}

void seal_secret_values(ContainerRun& run, std::string_view key) {
  // A run with no secrets keeps the hash and label run_arguments gave it.
  if (run.env.empty()) return;
  // Each name and value with its length before it, so that no two lists read alike.
  std::string values;
  for (const auto& [name, value] : run.env) {
    for (const std::string* part : {&name, &value}) {
      // The pair ("PW", "abc") adds "2:PW\n3:abc\n"; the leading length stops a name or value
      // holding ":" or a newline from shifting the border between items.
      values += std::to_string(part->size()) + ":" + *part + "\n";
    }
  }
  // Half of the digest is plenty to tell two lists apart, and keeps the label short.
  constexpr std::size_t kept_digits = 32;
  // Built before the hash grows, to find the label run_arguments wrote, so this must be called on
  // a run that run_arguments made.
  const std::string old_label = "torvo.recipe=" + run.recipe_hash;
  // Appends the first 32 hex digits of hmac_sha256_hex's digest, so the label changes whenever a
  // secret value or the key changes.
  run.recipe_hash += hmac_sha256_hex(key, values).substr(0, kept_digits);
  for (std::string& arg : run.args) {
    if (arg == old_label) {
      arg = "torvo.recipe=" + run.recipe_hash;
      break;
    }
  }
}

std::string secrets_file_text(const ContainerRun& run) {
  std::string text;
  // run_arguments refused values with line breaks or NUL, so each pair stays one line.
  for (const auto& [name, value] : run.env) text += name + "=" + value + "\n";
  return text;
}

std::vector<std::string> runtime_arguments(const ContainerRun& run, const std::vector<std::string>& args,
                                           const std::string& secrets_file) {
  // Without secrets there are no bare names to take out.
  if (run.env.empty()) return args;
  // The bare names stand in the environment entries, before the labels and the image.
  const std::size_t labels = std::min(args.size(), run.args.size() - run.args_after_environment);
  std::vector<std::string> given;
  bool placed = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Both "-e" and its name must lie before the labels, so a command word "-e" after the image
    // stays, and "-e NAME=value" stays because it holds "=". So "-e", "A=1", "-e", "PW", "-e",
    // "TOKEN", "--label" becomes "-e", "A=1", "--env-file", path, "--label".
    if (i + 1 < labels && args[i] == "-e" && args[i + 1].find('=') == std::string::npos) {
      if (!placed) given.insert(given.end(), {"--env-file", secrets_file});
      placed = true;
      // Skips the bare name as well.
      ++i;
      continue;
    }
    given.push_back(args[i]);
  }
  return given;
}

RunPlan app_run_plan(const Recipe& recipe) {
  RunPlan plan;
  plan.networks = app_networks(recipe);
  plan.container = recipe.container;
  plan.mounts = recipe.volumes;
  plan.environment = recipe.environment;
  plan.image = recipe.image;
  plan.command = recipe.command;
  // The app answers to its id only when it has helpers, since only then is there a helper network
  // for the alias.
  if (helper_network(recipe)) plan.alias = recipe.id;
  plan.publish = true;
  plan.inner_port = recipe.inner_port;
  return plan;
}

}  // namespace zelk
