/*
 * Implements the runner defaults that any CommandRunner inherits, the SystemRunner entry points
 * that forward to its platform's private captured and attached runs, and platform-independent text
 * helpers. The defaults build on the pure-virtual run_captured and run_attached: they run first
 * and then apply lines, bounds or feed afterwards. The helpers turn run errors and error codes
 * into display text, decode bytes as lossy UTF-8, and build Windows command lines.
 */
#include "runner.h"

#include "lines.h"

namespace zelk {

std::expected<RunOutput, RunError> CommandRunner::run_captured_lines(const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    std::chrono::nanoseconds limit,
                                                                    const OutputLineFn& each_line) const {
  // Lines are split only after the program has ended, and only when run_captured gave an output: a
  // run that ended in an error hands no lines to each_line.
  auto run = run_captured(program, args, limit);
  if (run) {
    for (const std::string_view line : split_lines(run->stdout_text)) each_line(line);
  }
  return run;
}

std::expected<RunOutput, RunError> CommandRunner::run_captured_bounded(const std::string& program,
                                                                      const std::vector<std::string>& args,
                                                                      std::chrono::nanoseconds limit,
                                                                      const RunBounds& bounds) const {
  auto run = run_captured(program, args, limit);
  // The bounds are applied once, after the whole run, and the output is then dropped: with
  // output_bytes 10, an 11-byte stdout gives TooLarge. passed is asked only this single time.
  if (run && (run->stdout_text.size() > bounds.output_bytes || (bounds.passed && bounds.passed()))) {
    return std::unexpected(RunError::too_large());
  }
  return run;
}

std::expected<AttachedRun, RunError> CommandRunner::run_attached_into(const std::string&,
                                                                    const std::vector<std::string>&,
                                                                    OutputFile) const {
  // The file handle is ignored and no program is started.
  return std::unexpected(RunError::os("this runner cannot hand a program a file"));
}

std::expected<AttachedRun, RunError> SystemRunner::run_attached(const std::string& program,
                                                               const std::vector<std::string>& args,
                                                               const EnvPairs& environment, AttachMode mode) const {
  // A null output pointer means the platform run chooses the standard output itself, by mode.
  return attached(program, args, environment, mode, nullptr);
}

std::expected<AttachedRun, RunError> SystemRunner::run_attached_into(const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    OutputFile output) const {
  // Passes the lent file by address, with no extra environment and ErrorsOnly, so the file
  // replaces the program's standard output.
  return attached(program, args, {}, AttachMode::ErrorsOnly, &output);
}

std::expected<AttachedRun, RunError> CommandRunner::run_attached_fed(const std::string& program,
                                                                  const std::vector<std::string>& args,
                                                                  const InputFeedFn& feed) const {
  // The writer accepts and drops every byte. A false from feed returns an AttachedRun with no exit
  // code, and the program is never started.
  if (!feed([](std::string_view) { return true; })) return AttachedRun{};
  return run_attached(program, args, {}, AttachMode::ErrorsOnly);
}

std::expected<RunOutput, RunError> SystemRunner::run_captured_bounded(const std::string& program,
                                                                      const std::vector<std::string>& args,
                                                                      std::chrono::nanoseconds limit,
                                                                      const RunBounds& bounds) const {
  // Hands the bounds to the platform run, which enforces them while it reads, unlike the base
  // default.
  return captured(program, args, limit, nullptr, &bounds);
}

std::expected<RunOutput, RunError> SystemRunner::run_captured(const std::string& program,
                                                              const std::vector<std::string>& args,
                                                              std::chrono::nanoseconds limit) const {
  return captured(program, args, limit, nullptr);
}

std::expected<RunOutput, RunError> SystemRunner::run_captured_lines(const std::string& program,
                                                                    const std::vector<std::string>& args,
                                                                    std::chrono::nanoseconds limit,
                                                                    const OutputLineFn& each_line) const {
  // The callback is passed by address so the platform reader can call it per line as output
  // arrives.
  return captured(program, args, limit, &each_line);
}

std::string fmt_run_error(const RunError& error) {
  switch (error.kind) {
    case RunError::Kind::NotFound: return "the program was not found";
    case RunError::Kind::TimedOut: return "no answer in time";
    case RunError::Kind::TooLarge: return "more than was expected";
    case RunError::Kind::Os: return error.text;
  }
  // Reached only when kind holds a value that no case names.
  return error.text;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  // Valid input is copied byte for byte, so its size is the usual result size; each replacement
  // takes three bytes and may grow the string.
  text.reserve(bytes.size());
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++at;
      continue;
    }
    // The well-formed sequences: the lead byte fixes the length and the range of the
    // second byte; every later byte is 80..BF.
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      // The narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and
      // values past U+10FFFF (F4).
      second_low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3;
      second_high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4;
      second_low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      second_high = 0x8F;
    } else {
      // A stray continuation byte or an impossible lead (80..C1, F5..FF) becomes one replacement
      // and consumes only itself.
      text.append(replacement);
      ++at;
      continue;
    }
    // Take continuation bytes while they fit; the bytes taken form the maximal subpart that
    // one replacement character stands for when the sequence breaks off.
    std::size_t next = at + 1;
    bool complete = true;
    for (std::size_t index = 1; index < length; ++index, ++next) {
      if (next >= size) {
        complete = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(bytes[next]);
      const unsigned char low = index == 1 ? second_low : 0x80;
      const unsigned char high = index == 1 ? second_high : 0xBF;
      if (byte < low || byte > high) {
        complete = false;
        break;
      }
    }
    if (complete) {
      text.append(bytes.substr(at, length));
    } else {
      text.append(replacement);
    }
    // On a break, next points at the byte that did not fit, and it is read again as a new lead.
    // For E2 82 41, the bytes E2 82 give one U+FFFD and 41 then gives "A".
    at = next;
  }
  return text;
}

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument falls through so that it comes back as "", which still counts as one
  // argument.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes are literal except before a double quote, where each pair gives one
  // backslash; so a run that precedes a quote (ours at the end, or a literal one) is doubled.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Example: a\"b gives a, then three backslashes and the quote, so a parser reads back one
      // backslash and a literal quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted.push_back(c);
    backslashes = 0;
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program's own name is split by simpler rules (quotes only group, backslashes are
  // literal), and a file name cannot hold a double quote: quoting it whole is enough.
  std::string line;
  // An empty program is written as "" so it still holds the first token of the line.
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line.append("\"").append(program).append("\"");
  } else {
    line.append(program);
  }
  for (const std::string& arg : args) {
    line.push_back(' ');
    line.append(quote_windows_argument(arg));
  }
  return line;
}

std::string error_code_text(const std::error_code& error) {
  // For example, a message "No such file or directory" with value 2 gives "No such file or
  // directory (os error 2)".
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace zelk
