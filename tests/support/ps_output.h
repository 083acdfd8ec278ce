#pragma once
// What a runtime's list call prints, written by tests in a short form: one container a line,
// "<names>\t<state>\t<labels>", names joined by commas, labels as "key:value" or "key=value"
// pairs joined by blanks or commas (a "map[...]" around them is read past). Header only.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk {

namespace ps_output_detail {

inline std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t at = text.find_first_of(separators);
    const std::string_view part = text.substr(0, at);
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

inline nlohmann::json record(std::string_view line) {
  const std::vector<std::string_view> fields = [&] {
    std::vector<std::string_view> cut;
    for (int i = 0; i < 2; ++i) {
      const std::size_t tab = line.find('\t');
      cut.push_back(line.substr(0, tab));
      line = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
    }
    cut.push_back(line);
    return cut;
  }();
  nlohmann::json names = nlohmann::json::array();
  for (std::string_view name : split_any(fields[0], ", ")) names.push_back(std::string(name));
  std::string_view labels_text = fields[2];
  if (labels_text.starts_with("map[") && labels_text.ends_with("]")) {
    labels_text = labels_text.substr(4, labels_text.size() - 5);
  }
  nlohmann::json labels = nlohmann::json::object();
  for (std::string_view pair : split_any(labels_text, " ,")) {
    const std::size_t at = pair.find_first_of(":=");
    labels[std::string(pair.substr(0, at))] = at == std::string_view::npos ? "" : std::string(pair.substr(at + 1));
  }
  return {{"Names", names}, {"State", std::string(fields[1])}, {"Labels", labels}, {"Ports", nullptr}};
}

}  // namespace ps_output_detail

/// Podman's JSON list (one array, printed over many lines) of the containers in short form.
inline std::string ps_json(std::string_view rows) {
  nlohmann::json list = nlohmann::json::array();
  while (!rows.empty()) {
    const std::size_t end = rows.find('\n');
    std::string_view line = rows.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) list.push_back(ps_output_detail::record(line));
    if (end == std::string_view::npos) break;
    rows.remove_prefix(end + 1);
  }
  return list.dump(2) + "\n";
}

}  // namespace zelk
