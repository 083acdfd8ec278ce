/*
 * Finds a runtime's API endpoint by asking its command line, sends one HTTP pull request over the
 * stream that open_api_stream gives, and follows the answer to its end. LineReader cuts the answer
 * into UTF-8 lines. follow_pull_answer reads the status line and headers, then feeds each JSON
 * body line to apply_status, which keeps one PullLayer per layer id for pull_progress_line to sum.
 * Errors the runtime names come back as refused failures, which fetch_failure_sentence can turn
 * into a sentence for the user; stream and endpoint troubles come back unrefused. The size texts
 * count megabytes as 2^20 bytes and gigabytes as 2^30 bytes.
 */
#include "pull.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "app_lock.h"
#include "lines.h"
#include "text.h"
#include "unicode.h"
#include "utf8.h"

namespace zelk {

namespace {

// Progress lines are written no more often than this, measured by the context's clock in
// follow_pull_answer.
constexpr std::chrono::seconds progress_interval{3};
// Given as the limit to run_captured for each inspect or info command that names an endpoint.
constexpr std::chrono::seconds find_api_limit{20};
// A Windows named-pipe path begins with this, and both Podman's and Docker's pipe answers must
// start with it.
constexpr std::string_view pipe_prefix = "\\\\.\\pipe\\";
// Podman's Linux info format prints the socket's Exists flag, a blank and then its path, so the
// answer for an existing socket starts with "true ".
constexpr std::string_view unix_prefix = "true unix://";
// Cut at its length minus one, so the leading "/" of the bare path stays in the result.
constexpr std::string_view bare_prefix = "true /";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the answer line by line through a buffer of 8192 bytes. A line ends at "\n" with a
// "\r" before it dropped; the last piece before the end of the stream is a line too.
class LineReader {
 public:
  // `silence` bounds each single wait for data, not the whole answer; it comes from the context's
  // api_silence_limit.
  LineReader(ApiStream& stream, std::chrono::nanoseconds silence) : stream_(stream), silence_(silence) {}

  /// The next line, none at the end of the stream, or the failure of a read.
  std::expected<std::optional<std::string>, std::string> next() {
    // Lines already cut are handed out before any new read, so one read of 8192 bytes can serve
    // several calls.
    while (!ended_) {
      if (const std::optional<std::string_view> line = lines_.next()) return finish(*line);
      // A timeout marks the reader silent, and follow_pull_answer copies that into
      // PullFailure::silent.
      if (!stream_.wait_readable(silence_)) {
        silent_ = true;
        return std::unexpected("the runtime sent nothing for " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence_).count()) +
                               " seconds");
      }
      auto got = stream_.read_some(buffer_);
      if (!got) return std::unexpected(got.error());
      // A read of zero bytes is the other side's end: the loop stops, and no later call reads
      // again.
      if (*got == 0) {
        ended_ = true;
        break;
      }
      lines_.add(std::string_view(buffer_.data(), *got));
    }
    // Bytes after the last "\n" form the final line; when none remain, the end is reported as no
    // line.
    const std::string last = lines_.rest();
    if (last.empty()) return std::optional<std::string>{};
    return finish(last);
  }

  /// Whether the last failure was the runtime's silence.
  bool silent() const { return silent_; }

 private:
  // Strips one trailing "\r" and refuses lines that are not UTF-8, so no caller sees invalid text.
  static std::expected<std::optional<std::string>, std::string> finish(std::string_view line) {
    line = without_carriage_return(line);
    if (!is_valid_utf8(line)) return std::unexpected("a line of the answer is not UTF-8");
    return std::optional<std::string>(line);
  }

  ApiStream& stream_;
  std::chrono::nanoseconds silence_;
  // Set only by a timeout and never cleared, so it stays true for every failure reported after it.
  bool silent_ = false;
  std::array<char, 8192> buffer_{};
  LineCutter lines_;
  bool ended_ = false;
};

// The second word of an HTTP status line.
std::string_view status_word(std::string_view line) {
  // Skips blanks before each word and takes the second run of non-blanks: "HTTP/1.0 200 OK" gives
  // "200", and a line with fewer than two words gives an empty view.
  for (int word = 0; word < 2; ++word) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (word == 1) return line.substr(0, end);
    line.remove_prefix(end);
  }
  return {};
}

// "\"<key>\"" and the rest, built by appending (g++ 12 warns falsely on chained + here).
std::string quoted_key(std::string_view key, std::string_view rest) {
  // Reserving the full size first lets the appends below fit without growing: key "id" with rest
  // ":\"" gives "\"id\":\"".
  std::string needle;
  needle.reserve(key.size() + rest.size() + 2);
  needle.push_back('"');
  needle.append(key);
  needle.push_back('"');
  needle.append(rest);
  return needle;
}

// Looks the id up in order; a new id is appended with nothing received and no total, so layers
// keep the order ids first appear.
PullLayer& layer_with_id(std::vector<PullLayer>& layers, const std::string& id) {
  for (PullLayer& layer : layers) {
    if (layer.id == id) return layer;
  }
  layers.push_back(PullLayer{id, 0, false, 0});
  return layers.back();
}

// Only a line with both an "id" and a "status" text counts, and it adds its layer even when the
// status is neither downloading nor finished, so a waiting layer already counts with no total
// known.
void apply_status(std::vector<PullLayer>& layers, std::string_view line) {
  const std::optional<std::string> id = json_text_field(line, "id");
  const std::optional<std::string> status = json_text_field(line, "status");
  if (!id || !status) return;
  PullLayer& layer = layer_with_id(layers, *id);
  // A downloading line updates only the fields it carries; one with "current" but no "total"
  // leaves total_known as it was.
  if (*status == "Downloading") {
    if (auto current = json_number_field(line, "current")) layer.current = *current;
    if (auto total = json_number_field(line, "total")) {
      layer.total = *total;
      layer.total_known = true;
    }
  } else if (*status == "Download complete" || *status == "Already exists" || *status == "Pull complete") {
    // A finished layer counts as fully received: with a known total of 500 and 320 received, both
    // become 500; with no total, the bytes received become the total.
    const std::uint64_t value = layer.total_known ? layer.total : layer.current;
    layer.total_known = true;
    layer.total = value;
    layer.current = value;
  }
}

// The value of "<key>":"..." with the escapes of JSON decoded (a \\u escape stays as written):
// the runtimes' error texts quote addresses with \\".
std::optional<std::string> json_string_field(std::string_view line, std::string_view key) {
  // Only the first occurrence is read, and the key must be followed directly by a colon and a
  // quote, with no blank between them.
  const std::string needle = quoted_key(key, ":\"");
  const std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::size_t i = at + needle.size(); i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return value;
    // A plain character, or a backslash that is the line's last byte, is kept as it is.
    if (c != '\\' || i + 1 == line.size()) {
      value.push_back(c);
      continue;
    }
    const char escaped = line[++i];
    switch (escaped) {
      case 'n': value.push_back('\n'); break;
      case 't': value.push_back('\t'); break;
      case 'r': value.push_back('\r'); break;
      // Only the backslash and "u" are written here; the four hex digits that follow are then
      // copied as plain characters.
      case 'u': value.append("\\u"); break;
      default: value.push_back(escaped); break;
    }
  }
  // A value with no closing quote gives none rather than a partial text.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_podman_api(const CommandContext& ctx) {
  std::vector<std::string> args;
  // Each platform asks for a different field: the machine's pipe on Windows, the machine's socket
  // on macOS, and elsewhere the host's remote socket with its Exists flag.
  if (ctx.platform == "windows") {
    args = {"machine", "inspect", "--format", "{{.ConnectionInfo.PodmanPipe.Path}}"};
  } else if (ctx.platform == "macos") {
    args = {"machine", "inspect", "--format", "{{.ConnectionInfo.PodmanSocket.Path}}"};
  } else {
    args = {"info", "--format", "{{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}"};
  }
  // A run that could not start or did not succeed yields none.
  auto run = ctx.runner.run_captured("podman", args, find_api_limit);
  if (!run || !run->success()) return std::nullopt;
  const std::string_view out = trim_white_space(run->stdout_text);
  if (ctx.platform == "windows") {
    // Answers that are not pipe paths, such as an error text or an empty answer, are refused.
    if (!out.starts_with(pipe_prefix)) return std::nullopt;
    return std::string(out);
  }
  if (ctx.platform == "macos") {
    if (!out.starts_with("/")) return std::nullopt;
    return std::string(out);
  }
  // Podman writes the socket as an address ("unix:///run/...") in some versions and as a bare
  // path in others (4.3 here); both name the same socket.
  if (out.starts_with(unix_prefix)) return std::string(out.substr(unix_prefix.size()));
  // "true /run/podman/podman.sock" yields "/run/podman/podman.sock"; a "false ..." answer matches
  // neither prefix and gives none.
  if (out.starts_with(bare_prefix)) return std::string(out.substr(bare_prefix.size() - 1));
  return std::nullopt;
}

// "app@sha256:ab" gives "app" and "sha256:ab", and "nginx:1.25" gives "nginx" and "1.25". Both
// parts view into the caller's string, which must outlive them.
ImageReferenceParts split_image_reference(std::string_view reference) {
  if (const std::size_t at = reference.find('@'); at != std::string_view::npos) {
    return {reference.substr(0, at), reference.substr(at + 1)};
  }
  if (const std::size_t colon = reference.rfind(':'); colon != std::string_view::npos) {
    // A colon with a "/" after it belongs to a registry port: "host:5000/app" has no tag and gets
    // "latest".
    if (reference.substr(colon).find('/') == std::string_view::npos) {
      return {reference.substr(0, colon), reference.substr(colon + 1)};
    }
  }
  return {reference, "latest"};
}

namespace {

// Each byte is judged alone, so every byte of a multi-byte UTF-8 character is escaped on its own.
std::string query_value(std::string_view text) {
  // A reference's own ":", "/" and "@" mean nothing special in a query's value; everything else
  // outside the unreserved characters is sent as "%XX", so that no "&", "=", "#", "+" or blank
  // of a reference can add a field to the request or end it.
  std::string value;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~:/@").find(c) != std::string_view::npos;
    if (plain) {
      value.push_back(c);
    } else {
      value += percent_escaped(byte);
    }
  }
  return value;
}

}  // namespace

// Name and tag travel as the fromImage and tag query fields; a digest from split_image_reference
// goes in the tag field.
std::string pull_request(std::string_view reference) {
  const ImageReferenceParts parts = split_image_reference(reference);
  std::string request = "POST /v1.41/images/create?fromImage=";
  request.append(query_value(parts.name));
  request.append("&tag=");
  request.append(query_value(parts.tag));
  // The empty body is announced with Content-Length 0, and under HTTP/1.0 the answer ends when the
  // server closes the connection, which LineReader reports as the end.
  request.append(" HTTP/1.0\r\nHost: podman\r\nContent-Length: 0\r\n\r\n");
  return request;
}

std::expected<void, PullFailure> pull_image(const CommandContext& ctx, std::string_view endpoint,
                                            std::string_view reference) {
  // Failures to open the endpoint or write the request come back unrefused, with the system's
  // text.
  auto stream = open_api_stream(endpoint);
  if (!stream) return std::unexpected(PullFailure{"the endpoint could not be opened: " + stream.error()});
  if (auto written = (*stream)->write_all(pull_request(reference)); !written) {
    return std::unexpected(PullFailure{"the request could not be written: " + written.error()});
  }
  return follow_pull_answer(ctx, **stream);
}

std::expected<void, PullFailure> follow_pull_answer(const CommandContext& ctx, ApiStream& stream) {
  // Every failure built through `failed` is unrefused and records whether the reader's last wait
  // timed out.
  LineReader reader(stream, ctx.api_silence_limit);
  const auto failed = [&reader](std::string text) {
    return std::unexpected(PullFailure{std::move(text), false, reader.silent()});
  };

  auto status = reader.next();
  if (!status) return failed(status.error());
  if (!*status) return failed("the endpoint gave no answer");
  // Only an exact "200" counts as accepted; the status line is kept whole for the failure text.
  const bool accepted = status_word(**status) == "200";
  const std::string status_line = **status;
  auto last_progress = ctx.now();

  bool in_body = false;
  // Headers are skipped up to the first blank line; if the stream ends first, in_body stays false.
  while (!in_body) {
    auto header = reader.next();
    if (!header) return failed(header.error());
    if (!*header) break;
    in_body = trim(**header).empty();
  }
  if (!accepted) {
    // Docker refuses a pull it cannot make with an error status and one JSON object saying why.
    std::optional<std::string> said;
    // At most four body lines are searched for a "message" field, and none at all when the headers
    // never ended.
    for (int lines = 0; in_body && !said && lines < 4; ++lines) {
      auto line = reader.next();
      if (!line || !*line) break;
      said = json_string_field(**line, "message");
    }
    // A missing or empty message falls back to an unrefused failure that quotes the status line.
    if (said && !said->empty()) return std::unexpected(PullFailure{*said, true});
    return failed("the endpoint answered: " + status_line);
  }
  // An accepted answer that ends inside its headers has no progress to follow and counts as done.
  if (!in_body) return {};

  std::vector<PullLayer> layers;
  while (true) {
    auto line = reader.next();
    if (!line) return failed(line.error());
    // The end of the stream after a 200 is taken as a finished pull.
    if (!*line) return {};
    // A fetch changes nothing of the app: a stop or remove of it need not wait for the fetch.
    if (asked_to_end()) return failed("the fetch gave way to another Zelk command on the app");
    // Any line containing an "error" key ends the pull as refused, with its decoded text, or with
    // the whole line when that key has no string value.
    if ((*line)->find("\"error\"") != std::string::npos) {
      return std::unexpected(PullFailure{json_string_field(**line, "error").value_or(**line), true});
    }
    apply_status(layers, **line);
    // The check runs only after a line arrives, so a quiet stream writes no progress until its
    // next line; the clock restarts when a line is written.
    if (ctx.now() - last_progress >= progress_interval) {
      say(ctx.output, pull_progress_line(layers));
      last_progress = ctx.now();
    }
  }
}

// Any runtime command other than "docker" is treated as Podman.
std::optional<std::string> find_runtime_api(const CommandContext& ctx, std::string_view runtime_command) {
  if (runtime_command != "docker") return find_podman_api(ctx);
  auto run = ctx.runner.run_captured("docker", {"context", "inspect", "--format", "{{.Endpoints.docker.Host}}"},
                                     find_api_limit);
  if (!run || !run->success()) return std::nullopt;
  const std::string_view out = trim_white_space(run->stdout_text);
  constexpr std::string_view unix_scheme = "unix://";
  constexpr std::string_view pipe_scheme = "npipe://";
  if (out.starts_with(unix_scheme) && out.size() > unix_scheme.size() + 1 && out[unix_scheme.size()] == '/') {
    return std::string(out.substr(unix_scheme.size()));
  }
  if (out.starts_with(pipe_scheme)) {
    // "npipe:////./pipe/docker_engine" names the pipe \\.\pipe\docker_engine.
    std::string pipe(out.substr(pipe_scheme.size()));
    std::replace(pipe.begin(), pipe.end(), '/', '\\');
    if (pipe.starts_with(pipe_prefix) && pipe.size() > pipe_prefix.size()) return pipe;
  }
  return std::nullopt;
}

// Matches by case-sensitive substring anywhere in the text.
bool is_connection_failure(std::string_view said) {
  for (std::string_view sign : {"no such host", "dial tcp", "connection refused", "network is unreachable",
                                "no route to host", "i/o timeout", "TLS handshake timeout", "server misbehaving"}) {
    if (said.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

std::string fetch_failure_sentence(std::string_view image, std::string_view said) {
  // The registry is the text before the first "/": "quay.io/org/app" gives "quay.io", and an image
  // with no "/" is used whole.
  const std::string registry(image.substr(0, image.find('/')));
  const std::string start = "The image " + std::string(image);
  if (said.find("no such host") != std::string_view::npos) {
    // "... lookup <name> on <server>: no such host" names the name that was not found.
    std::string host = registry;
    // Seven is the length of "lookup ", and the name runs to the next blank or colon: "lookup
    // quay.io: no such host" gives "quay.io".
    if (const std::size_t at = said.find("lookup "); at != std::string_view::npos) {
      const std::string_view rest = said.substr(at + 7);
      host = std::string(rest.substr(0, rest.find_first_of(" :")));
    }
    return start + " could not be fetched: there is no connection (the name " + visible_text(host) +
           " could not be found).";
  }
  if (is_connection_failure(said)) {
    return start + " could not be fetched: there is no connection to " + registry + ".";
  }
  // Connection signs are checked before these, so a text that names both is reported as no
  // connection.
  for (std::string_view sign : {"manifest unknown", "not found", "name unknown", "does not exist", "unknown tag"}) {
    if (said.find(sign) != std::string_view::npos) {
      return start + " is not there: " + registry + " has no image of that name and version.";
    }
  }
  for (std::string_view sign : {"unauthorized", "denied", "authentication required", "forbidden"}) {
    if (said.find(sign) != std::string_view::npos) {
      return start + " could not be fetched: " + registry + " refused access to it.";
    }
  }
  return start + " could not be fetched. " + registry + " said: " + visible_text(said);
}

// Sums every layer; a percentage is given only when every layer's total is known and the summed
// total is not zero.
std::string pull_progress_line(const std::vector<PullLayer>& layers) {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool all_known = true;
  for (const PullLayer& layer : layers) {
    received += layer.current;
    total += layer.total;
    all_known = all_known && layer.total_known;
  }
  if (all_known && total != 0) {
    // Dividing first keeps `received` itself from being multiplied by 100: 750 of 1000 gives 0 *
    // 100 + 750 * 100 / 1000 = 75.
    const std::uint64_t percent = received / total * 100 + received % total * 100 / total;
    return "Downloading: " + format_size(received) + " of " + format_size(total) + " (" +
           std::to_string(percent) + " %) ...";
  }
  return "Downloading: " + format_size(received) + " so far ...";
}

// The value runs from the opening quote to the next quote character, with any backslash kept as it
// is.
std::optional<std::string> json_text_field(std::string_view line, std::string_view key) {
  const std::string needle = quoted_key(key, ":\"");
  const std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(start, end - start));
}

// Only digits directly after the colon count: a blank, a minus sign or a quoted number gives none,
// and a fraction stops the run at its dot.
std::optional<std::uint64_t> json_number_field(std::string_view line, std::string_view key) {
  const std::string needle = quoted_key(key, ":");
  const std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = line.data() + at + needle.size();
  const char* last = line.data() + line.size();
  const char* digits_end = first;
  while (digits_end != last && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
  if (digits_end == first) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, error] = std::from_chars(first, digits_end, value);
  // from_chars reports a value above 2^64 - 1 as out of range, which gives none.
  if (error != std::errc() || ptr != digits_end) return std::nullopt;
  return value;
}

std::string format_gigabytes(std::uint64_t megabytes) {
  // Below a tenth of a gigabyte the decimal would say nothing ("0.0 GB"): megabytes then.
  if (megabytes * 10 < 1024) return std::to_string(megabytes) + " MB";
  std::array<char, 64> text{};
  // 1536 / 1024 = 1.5 prints "1.5 GB"; printf rounds to one decimal.
  std::snprintf(text.data(), text.size(), "%.1f GB", static_cast<double>(megabytes) / 1024.0);
  return text.data();
}

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;
  // Whole megabytes, cut down: 5,000,000 bytes shift to 4 MB, and anything under 2^20 bytes prints
  // "0 MB".
  if (bytes >= gigabyte) return format_gigabytes(bytes >> 20);
  return std::to_string(bytes >> 20) + " MB";
}

}  // namespace zelk
