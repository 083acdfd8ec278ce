/*
 * Cuts text at line feeds, either whole with split_lines or piece by piece with LineCutter, and
 * merges the two streams of a timestamped log. split_lines drops each line's "\r" through
 * without_carriage_return. log_lines_in_order splits both streams with split_lines and compares
 * keys from sortable_log_time, and the views it returns point into its own arguments.
 */
#include "lines.h"

#include <utility>

namespace zelk {

std::string_view without_carriage_return(std::string_view line) {
  // Only one "\r" goes, so "a\r\r" gives "a\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text, LoneReturn lone_return) {
  std::vector<std::string_view> lines;
  // The loop stops once the text is used up, so "a\n" gives only "a", while "a\n\nb" keeps its
  // empty middle line.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(lone_return == LoneReturn::Kept ? text : without_carriage_return(text));
      break;
    }
    lines.push_back(without_carriage_return(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
  return lines;
}

void LineCutter::add(std::string_view bytes) {
  // The lines already taken go first, so the buffer holds only what is still to come.
  buffer_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  buffer_.append(bytes);
}

std::optional<std::string_view> LineCutter::next() {
  // Searching from scanned_ skips bytes already searched. For "ab\ncd" with start_ 3, a failed
  // next() sets scanned_ to 5. add("\n") then cuts 3 bytes, leaving "cd\n" with scanned_ 2, and
  // this search finds the line feed at 2.
  const std::size_t end = buffer_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  const std::string_view line = std::string_view(buffer_).substr(start_, end - start_);
  start_ = scanned_ = end + 1;
  return line;
}

std::string LineCutter::rest() {
  std::string last = buffer_.substr(start_);
  buffer_.clear();
  start_ = scanned_ = 0;
  return last;
}

std::string sortable_log_time(std::string_view stamp) {
  constexpr std::size_t whole_seconds = 19;  // "2024-05-01T10:00:00"
  constexpr std::size_t fraction_digits = 9;
  std::string key(stamp.substr(0, whole_seconds));
  std::size_t at = whole_seconds;
  // "2024-05-01T10:00:00.5+00:00" gives "2024-05-01T10:00:00" + "5" + eight zeros. Digits past the
  // ninth and the offset after the fraction are not part of the key.
  if (at < stamp.size() && stamp[at] == '.') ++at;
  std::size_t digits = 0;
  for (; at < stamp.size() && digits < fraction_digits && stamp[at] >= '0' && stamp[at] <= '9'; ++at, ++digits) {
    key.push_back(stamp[at]);
  }
  key.append(fraction_digits - digits, '0');
  return key;
}

std::vector<std::string_view> log_lines_in_order(std::string_view output, std::string_view errors) {
  struct Stamped {
    std::string time;
    std::string_view text;
  };
  const auto stamped = [](std::string_view stream) {
    std::vector<Stamped> lines;
    for (const std::string_view line : split_lines(stream)) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos) {
        // A line without a blank takes the previous line's time. When it comes first, it takes the
        // empty key, which sorts before every stamp.
        lines.push_back({lines.empty() ? std::string() : lines.back().time, line});
      } else {
        lines.push_back({sortable_log_time(line.substr(0, blank)), line.substr(blank + 1)});
      }
    }
    return lines;
  };
  const std::vector<Stamped> out = stamped(output);
  const std::vector<Stamped> err = stamped(errors);
  std::vector<std::string_view> merged;
  merged.reserve(out.size() + err.size());
  std::size_t o = 0, e = 0;
  while (o < out.size() || e < err.size()) {
    // Each stream keeps its own order, since only the two heads are compared; on equal keys the
    // output line goes first.
    const bool from_output = e == err.size() || (o < out.size() && out[o].time <= err[e].time);
    merged.push_back(from_output ? out[o++].text : err[e++].text);
  }
  return merged;
}

}  // namespace zelk
