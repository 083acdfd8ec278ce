/*
 * Recovers secrets an app's settings file has lost from the containers made with them, so that a
 * start does not give the app new secrets that lock it out of its data. take_back_settings finds
 * the secrets the settings lack and has the runtime inspect each container whose recipe
 * environment uses one. For each entry, SecretReader finds the one value the recipe's parts could
 * have produced the actual text with. Found values are written to the file, along with the port
 * the app container publishes when the file gives none. A secret that a container or an existing
 * volume ties to the app, but whose value cannot be read, stops everything with a message saying
 * how to recover.
 */
#include "apps_settings_back.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps_start.h"
#include "envfile.h"
#include "files.h"
#include "lines.h"
#include "platform.h"
#include "runner.h"
#include "text.h"
#include "utf8.h"
#include "zelk/app_containers.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Caps the calls of walk in one read, since a setting part can take any length and the number of
// ways grows fast.
constexpr long most_steps = 100000;  // beyond this a value counts as not told apart

// Brings every kind of value into a parts list, so SecretReader deals with one shape; a Port value
// becomes text, port, text.
std::vector<EnvPart> parts_of(const EnvValue& value) {
  const auto text = [](std::string t) { return EnvPart{EnvPart::Kind::Text, std::move(t), {}, {}, 0}; };
  switch (value.kind) {
    case EnvValue::Kind::Text:
      return {text(value.text)};
    case EnvValue::Kind::Port:
      return {text(value.before), EnvPart{EnvPart::Kind::Port, {}, {}, {}, 0}, text(value.after)};
    case EnvValue::Kind::Setting:
      return {EnvPart{EnvPart::Kind::Setting, {}, value.name, value.default_value, 0}};
    case EnvValue::Kind::Secret:
      return {EnvPart{EnvPart::Kind::Secret, {}, value.name, {}, value.length}};
    case EnvValue::Kind::Parts:
      break;
  }
  return value.parts;
}

/// Every way the parts can have made the actual text, each giving the secret a value; the
/// value counts only when every way gives the same one.
class SecretReader {
 public:
  SecretReader(const std::vector<EnvPart>& parts, std::string_view secret, std::string_view actual)
      : parts_(parts), secret_(secret), actual_(actual) {}

  std::optional<std::string> read() {
    walk(0, 0);
    if (unclear_ || !found_) return std::nullopt;
    return std::string(*found_);
  }

 private:
  // Tries every split of actual_ from position at among the parts from part_at onward,
  // backtracking.
  void walk(std::size_t part_at, std::size_t at) {
    if (unclear_) return;
    if (++steps_ > most_steps) {
      unclear_ = true;
      return;
    }
    if (part_at == parts_.size()) {
      if (at == actual_.size()) record();
      return;
    }
    const EnvPart& part = parts_[part_at];
    const std::string_view rest = actual_.substr(at);
    switch (part.kind) {
      case EnvPart::Kind::Text:
        // Literal text must match exactly, so it allows one split only.
        if (rest.starts_with(part.text)) walk(part_at + 1, at + part.text.size());
        return;
      case EnvPart::Kind::Port:
        // A port is 1 to 5 digits, and each such length is tried.
        for (std::size_t length = 1; length <= 5 && length <= rest.size() && rest[length - 1] >= '0' &&
                                     rest[length - 1] <= '9';
             ++length) {
          walk(part_at + 1, at + length);
        }
        return;
      case EnvPart::Kind::Setting:
        // A setting may be any text, empty included, so every length up to the end is tried.
        for (std::size_t length = 0; length <= rest.size(); ++length) walk(part_at + 1, at + length);
        return;
      case EnvPart::Kind::Secret: {
        // A secret met a second time must repeat the text it was bound to first.
        if (const auto bound = bound_.find(part.name); bound != bound_.end()) {
          if (rest.starts_with(bound->second)) walk(part_at + 1, at + bound->second.size());
          return;
        }
        // A first match binds at least one character; the binding is dropped afterwards so other
        // branches start unbound.
        for (std::size_t length = 1; length <= rest.size(); ++length) {
          bound_[part.name] = rest.substr(0, length);
          walk(part_at + 1, at + length);
        }
        bound_.erase(part.name);
        return;
      }
    }
  }

  void record() {
    // A full match that never bound the wanted secret adds nothing.
    const auto value = bound_.find(std::string(secret_));
    if (value == bound_.end()) return;
    if (!found_) {
      found_ = value->second;
    } else if (*found_ != value->second) {
      unclear_ = true;
    }
  }

  const std::vector<EnvPart>& parts_;
  std::string_view secret_;
  std::string_view actual_;
  // Views into actual_, which must outlive the reader.
  std::map<std::string, std::string_view> bound_;
  std::optional<std::string_view> found_;
  bool unclear_ = false;
  long steps_ = 0;
};

/// One service of the app: its container, the environment its recipe gives it and its volumes.
struct Service {
  std::string container;
  // Pointers into the recipe, valid only while the recipe lives.
  const std::vector<RecipeEnv>* environment;
  const std::vector<RecipeMount>* volumes;
};

std::vector<Service> services_of(const Recipe& recipe) {
  // The app's own container first, then each helper.
  std::vector<Service> services{{recipe.container, &recipe.environment, &recipe.volumes}};
  for (const RecipeService& helper : recipe.helpers) {
    services.push_back({helper.container, &helper.environment, &helper.volumes});
  }
  return services;
}

bool refers_to(const RecipeEnv& entry, std::string_view secret) {
  for (const auto& [name, length] : env_secrets(entry.value)) {
    if (name == secret) return true;
  }
  return false;
}

/// What inspect tells of one container: its environment and the host ports it publishes by
/// inner port ("8080/tcp").
struct Inspected {
  ContainerEnvironment environment;
  std::map<std::string, std::string> host_ports;
};

std::optional<Json> first_inspected(std::string_view json) {
  Json answer = Json::parse(json, nullptr, false);
  // Parsing without exceptions marks bad JSON as discarded; only a non-empty array whose first
  // item is an object is accepted.
  if (answer.is_discarded() || !answer.is_array() || answer.empty() || !answer.front().is_object()) {
    return std::nullopt;
  }
  return answer.front();
}

std::map<std::string, std::string> published_ports(const Json& container) {
  std::map<std::string, std::string> ports;
  const auto host = container.find("HostConfig");
  if (host == container.end() || !host->is_object()) return ports;
  const auto bindings = host->find("PortBindings");
  if (bindings == host->end() || !bindings->is_object()) return ports;
  for (const auto& [inner, list] : bindings->items()) {
    if (!list.is_array()) continue;
    for (const Json& binding : list) {
      if (!binding.is_object()) continue;
      const auto port = binding.find("HostPort");
      if (port != binding.end() && port->is_string()) {
        ports.emplace(inner, port->get_ref<const std::string&>());
        break;
      }
    }
  }
  return ports;
}

std::optional<Inspected> inspect_container(const CommandContext& ctx, const std::string& rt,
                                           const std::string& container) {
  auto look = ctx.runner.run_captured(rt, {"container", "inspect", container}, quick_query_limit);
  // A failed or unparseable inspection gives none, which the caller treats as a container whose
  // values cannot be read.
  if (!look || !look->success()) return std::nullopt;
  const std::optional<Json> found = first_inspected(look->stdout_text);
  if (!found) return std::nullopt;
  std::optional<ContainerEnvironment> environment = inspected_environment(look->stdout_text);
  if (!environment) return std::nullopt;
  return Inspected{std::move(*environment), published_ports(*found)};
}

/// Whether the settings text lacks a secret: no line for it, or an empty value.
bool lacks(std::string_view text, std::string_view name) {
  const std::optional<std::string> value = setting_value(text, name);
  return !value || value->empty();
}

std::string normalised(std::string_view text) {
  std::string result;
  for (const std::string_view line : split_lines(text)) {
    result.append(line);
    result.push_back('\n');
  }
  return result;
}

}  // namespace

std::optional<ContainerEnvironment> inspected_environment(std::string_view json) {
  const std::optional<Json> container = first_inspected(json);
  if (!container) return std::nullopt;
  const auto config = container->find("Config");
  if (config == container->end() || !config->is_object()) return std::nullopt;
  const auto env = config->find("Env");
  ContainerEnvironment environment;
  // A missing or null Env gives an empty environment; an Env of another kind, or no Config object,
  // gives none.
  if (env == config->end() || env->is_null()) return environment;
  if (!env->is_array()) return std::nullopt;
  for (const Json& pair : *env) {
    if (!pair.is_string()) continue;
    const std::string& text = pair.get_ref<const std::string&>();
    const std::size_t equals = text.find('=');
    // Items without "=" are skipped; the value is everything after the first "=", so it may itself
    // contain "=".
    if (equals == std::string::npos) continue;
    // try_emplace keeps the first of any repeated names.
    environment.try_emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

std::optional<std::string> secret_in_value(const EnvValue& value, std::string_view secret, std::string_view actual) {
  const std::vector<EnvPart> parts = parts_of(value);
  return SecretReader(parts, secret, actual).read();
}

std::expected<void, std::string> take_back_settings(const CommandContext& ctx, const ContainerRuntime& runtime,
                                                    const Recipe& recipe, const ContainerMap& containers) {
  // A folder refused for its settings, or a file that cannot be read or is no UTF-8 text, is
  // the settling's to report.
  if (!keep_app_folder_private(ctx.home, recipe.id)) return {};
  const fs::path path = settings_path(ctx.home, recipe.id);
  std::error_code error;
  // A status error counts as a file that is there, and the read below then decides.
  const bool present = fs::status(path, error).type() != fs::file_type::not_found;
  std::string text;
  if (present) {
    auto read = read_file(path);
    if (!read || !is_valid_utf8(*read)) return {};
    text = normalised(without_byte_order_mark(*read));
  } else {
    text = normalised(recipe.settings);
  }
  std::vector<std::string> lacking;
  for (const auto& [name, length] : secrets_in_use(recipe)) {
    // Without a file, every secret in use counts as lacking, since settle_settings would make each
    // one anew.
    if (!present || lacks(text, name)) lacking.push_back(name);
  }
  // Nothing lacking means no container is inspected and nothing is written.
  if (lacking.empty()) return {};

  const std::string rt(runtime.command);
  std::map<std::string, std::optional<Inspected>> inspected;
  // Each container is inspected at most once, and a failure is cached as none too.
  const auto inspected_of = [&](const std::string& container) -> const std::optional<Inspected>& {
    auto found = inspected.find(container);
    if (found == inspected.end()) found = inspected.emplace(container, inspect_container(ctx, rt, container)).first;
    return found->second;
  };
  std::map<std::string, bool> volume_there;
  // The runtime is asked about each volume at most once.
  const auto exists = [&](const std::string& volume) {
    auto found = volume_there.find(volume);
    if (found == volume_there.end()) {
      found = volume_there.emplace(volume, bool(run_checked(ctx.runner, rt, existence_query(rt, "volume", volume))))
                  .first;
    }
    return found->second;
  };

  // For each secret lacking: the value a container of the app was made with. A container made
  // without the secret ties nothing to it; data without the container that knows it, or a
  // container whose value cannot be read, may need the old value, and block a new one.
  std::vector<std::pair<std::string, std::string>> taken;
  std::vector<std::string> unread;
  std::vector<std::string> blocking_volumes;
  std::vector<std::string> unread_containers;
  for (const std::string& secret : lacking) {
    std::optional<std::string> value;
    bool tied = false;
    for (const Service& service : services_of(recipe)) {
      std::vector<const RecipeEnv*> entries;
      for (const RecipeEnv& entry : *service.environment) {
        if (refers_to(entry, secret)) entries.push_back(&entry);
      }
      // A service whose environment never mentions the secret cannot hold it.
      if (entries.empty()) continue;
      // With the container gone, any existing volume of the service may hold data made with the
      // old value, so the secret is tied and the volume listed.
      if (!containers.contains(service.container)) {
        for (const RecipeMount& mount : *service.volumes) {
          if (!exists(mount.volume)) continue;
          tied = true;
          if (std::find(blocking_volumes.begin(), blocking_volumes.end(), mount.volume) == blocking_volumes.end()) {
            blocking_volumes.push_back(mount.volume);
          }
        }
        continue;
      }
      const std::optional<Inspected>& seen = inspected_of(service.container);
      for (const RecipeEnv* entry : entries) {
        if (seen) {
          const auto actual = seen->environment.find(entry->name);
          if (actual == seen->environment.end()) continue;  // made before the recipe used the secret
          value = secret_in_value(entry->value, secret, actual->second);
        }
        if (value) break;
        // Inspection failed or the parts gave no single value, so the container ties the secret
        // but cannot give it.
        tied = true;
        if (std::find(unread_containers.begin(), unread_containers.end(), service.container) ==
            unread_containers.end()) {
          unread_containers.push_back(service.container);
        }
      }
      if (value) break;
    }
    // A secret neither read nor tied is left for settle_settings to make anew.
    if (value) {
      taken.emplace_back(secret, std::move(*value));
    } else if (tied) {
      unread.push_back(secret);
    }
  }

  // A single unreadable tied secret stops the whole take-back, even when others were read, and
  // nothing is written.
  if (!unread.empty()) {
    const std::string file = path_to_utf8(path);
    const bool several = unread.size() > 1;
    std::string why;
    // Containers that cannot give their values are named when there are any; the volumes are named
    // only otherwise.
    if (!unread_containers.empty()) {
      why = "and " + joined(unread_containers, ", ") + (unread_containers.size() > 1 ? " do" : " does") +
            " not show the value " + (several ? "they were" : "it was") + " made with";
    } else {
      why = "and no container of " + recipe.name + " is left to read " + (several ? "them" : "it") +
            " from, only its data (" + joined(blocking_volumes, ", ") + ")";
    }
    std::vector<std::string> volumes;
    for (const std::string& volume : volume_names(recipe)) volumes.push_back(volume);
    std::string removal = "\"" + rt + " volume rm " + joined(volumes, " ") + "\"";
    // When containers of the app are listed, removing them comes before removing the volumes.
    if (!listed_containers(recipe, containers).empty()) removal = "zelk remove " + recipe.id + ", then " + removal;
    return std::unexpected(
        "The settings of " + recipe.name + " (" + file + ") have no " + joined(unread, ", ") + ", " + why +
        ". A new " + (several ? "value" : "one") + " would lock " + recipe.name +
        " out of its own data, so nothing was changed.\n" + "  To keep the data: copy settings.env from a backup of " +
        recipe.name + " to " + file + ", then start " + recipe.id + " again.\n" +
        "  If the data are not wanted: " + removal + ", then start " + recipe.id + " again; it starts empty.");
  }
  if (taken.empty()) return {};

  for (const auto& [name, value] : taken) text = set_setting(text, name, value);
  // A file made anew would give the recipe's port; the container publishes the one in use.
  if (!present || !settings_port(text)) {
    if (const std::optional<Inspected>& own =
            containers.contains(recipe.container) ? inspected_of(recipe.container) : std::nullopt;
        own) {
      // For inner port 80, "80/tcp" is tried before a bare "80"; host_ports {"80/tcp": "8081"}
      // sets TORVO_PORT=8081.
      for (const std::string_view protocol : {"/tcp", ""}) {
        const auto port = own->host_ports.find(std::to_string(recipe.inner_port) + std::string(protocol));
        if (port == own->host_ports.end()) continue;
        // The published port is used only if it reads as a valid port; either way, the search
        // stops at the first key found.
        if (settings_port("TORVO_PORT=" + port->second)) text = set_setting(text, "TORVO_PORT", port->second);
        break;
      }
    }
  }
  // Written even when there was no file, so the values taken back are kept.
  if (auto written = write_settings(ctx.home, recipe.id, text); !written) {
    return std::unexpected("The settings of " + recipe.name + " could not be written " + written.error());
  }
  std::vector<std::string> names;
  for (const auto& [name, value] : taken) names.push_back(name);
  say(ctx.output, "The settings of " + recipe.name + " had no " + joined(names, ", ") + ". " +
                      (names.size() > 1 ? "They were" : "It was") + " taken back from its containers, which " +
                      "were made with " + (names.size() > 1 ? "them" : "it") + ", and written to " +
                      path_to_utf8(path) + ".");
  return {};
}

}  // namespace zelk
