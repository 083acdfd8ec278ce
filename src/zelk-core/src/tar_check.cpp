#include "tar_check.h"

#include <algorithm>

#include "files.h"
#include "platform.h"
#include "text.h"
#include "unicode.h"

namespace zelk {

namespace {

constexpr std::size_t block_size = 512;
// Extended headers and GNU long names are small; more than this is no archive of a volume.
constexpr std::uint64_t extended_limit = 1 << 20;
// The paths of the archive's links and files are kept to check every later entry against them.
constexpr std::size_t kept_limit = 256u << 20;
constexpr std::uint32_t permission_bits = 0777;
constexpr std::uint32_t set_group = 02000;
constexpr std::uint32_t sticky = 01000;

std::string in_quotes(std::string_view text) { return "\"" + visible_text(text) + "\""; }

/// A text field of a header: up to its first zero byte.
std::string_view field(std::string_view block, std::size_t at, std::size_t size) {
  std::string_view text = block.substr(at, size);
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

/// A number field: octal digits between blanks and zero bytes, or base-256 when the top bit of
/// its first byte is set (negative numbers are refused).
std::optional<std::uint64_t> number_field(std::string_view block, std::size_t at, std::size_t size) {
  const std::string_view bytes = block.substr(at, size);
  const auto first = static_cast<unsigned char>(bytes[0]);
  if ((first & 0x80) != 0) {
    if ((first & 0x40) != 0) return std::nullopt;
    std::uint64_t value = first & 0x3f;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      if (value > (UINT64_MAX >> 9)) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
  }
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\0')) ++begin;
  while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
  std::uint64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (bytes[i] < '0' || bytes[i] > '7' || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(bytes[i] - '0');
  }
  return value;
}

bool all_zero(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

/// Whether the stored checksum is the sum of the header's bytes with the checksum field taken
/// as blanks, counted unsigned or (as some old writers did) signed.
bool checksum_holds(std::string_view block) {
  const std::optional<std::uint64_t> stored = number_field(block, 148, 8);
  if (!stored) return false;
  std::int64_t as_unsigned = 0;
  std::int64_t as_signed = 0;
  for (std::size_t i = 0; i < block_size; ++i) {
    const char c = (i >= 148 && i < 156) ? ' ' : block[i];
    as_unsigned += static_cast<unsigned char>(c);
    as_signed += static_cast<signed char>(c);
  }
  const auto sum = static_cast<std::int64_t>(*stored);
  return sum == as_unsigned || sum == as_signed;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

/// The path inside the volume, its empty and "." parts left out.
std::vector<std::string_view> inside_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::string_view part : components(path)) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

bool climbs(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

/// Whether a relative link at `name` (parts inside the volume) pointing to `target` climbs
/// above the volume by its text alone.
bool climbs_out(const std::vector<std::string_view>& name, std::string_view target) {
  std::int64_t depth = static_cast<std::int64_t>(name.size()) - 1;
  for (std::string_view part : components(target)) {
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return false;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > UINT64_MAX / 10 - 9) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

/// A pax time: decimal seconds, maybe negative, maybe with a fraction (kept to nanoseconds).
std::optional<std::pair<std::int64_t, std::uint32_t>> pax_time(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::size_t dot = std::min(text.find('.'), text.size());
  const std::optional<std::uint64_t> seconds = decimal(text.substr(0, dot));
  if (!seconds || *seconds > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::uint32_t nanos = 0;
  if (dot < text.size()) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty()) return std::nullopt;
    std::uint32_t scale = 100'000'000;
    for (char c : fraction) {
      if (c < '0' || c > '9') return std::nullopt;
      nanos += static_cast<std::uint32_t>(c - '0') * scale;
      scale /= 10;
    }
  }
  // Seconds before 1970 with a fraction count down from the second after.
  if (!negative) return std::pair{static_cast<std::int64_t>(*seconds), nanos};
  if (nanos == 0) return std::pair{-static_cast<std::int64_t>(*seconds), 0u};
  return std::pair{-static_cast<std::int64_t>(*seconds) - 1, 1'000'000'000u - nanos};
}

/// The name of a kind of entry no volume holds, for the sentence that refuses it.
std::string kind_name(char type) {
  switch (type) {
    case '3': return "a device";
    case '4': return "a device";
    case '6': return "a named pipe (fifo)";
    default: break;
  }
  return "of a kind no volume holds (type " + in_quotes(std::string_view(&type, 1)) + ")";
}

constexpr std::string_view posix_magic("ustar\0" "00", 8);
constexpr std::string_view gnu_magic("ustar  \0", 8);

}  // namespace

void TarCheck::fail(std::string detail) {
  if (!problem_) problem_ = std::move(detail);
}

std::string TarCheck::header_place() const { return "at byte " + std::to_string(header_at_); }

bool TarCheck::remember_link(const std::string& path) {
  if (links_.contains(path)) return true;
  kept_bytes_ += path.size() + 48;
  if (kept_bytes_ > kept_limit) {
    fail("it holds more entries than the reader keeps track of");
    return false;
  }
  links_.insert(path);
  return true;
}

bool TarCheck::remember_file(const std::string& path) {
  // A hash that two paths share would at worst let a hard link name a path that is no file; it
  // still goes through no link and stays inside, so the import could only fail on it.
  if (!files_.insert(std::hash<std::string>{}(path)).second) return true;
  kept_bytes_ += 32;
  if (kept_bytes_ > kept_limit) {
    fail("it holds more entries than the reader keeps track of");
    return false;
  }
  return true;
}

void TarCheck::feed(std::string_view bytes) {
  while (!bytes.empty() && !problem_) {
    switch (part_) {
      case Part::Header: {
        const std::size_t take = std::min(block_size - block_.size(), bytes.size());
        block_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        offset_ += take;
        if (block_.size() == block_size) {
          header_at_ = offset_ - block_size;
          const std::string block = std::move(block_);
          block_.clear();
          take_header(block);
        }
        break;
      }
      case Part::Data:
      case Part::Padding: {
        std::uint64_t& left = part_ == Part::Data ? remaining_ : padding_;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
        if (part_ == Part::Data && sink_ != nullptr) sink_->bytes(bytes.substr(0, take));
        bytes.remove_prefix(take);
        offset_ += take;
        left -= take;
        if (left == 0) part_ = part_ == Part::Data && padding_ > 0 ? Part::Padding : Part::Header;
        break;
      }
      case Part::Extended: {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        extended_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        offset_ += take;
        remaining_ -= take;
        if (remaining_ == 0) {
          take_extended();
          if (part_ == Part::Extended) part_ = padding_ > 0 ? Part::Padding : Part::Header;
        }
        break;
      }
      case Part::End:
        // Writers may fill the last record with zeros; anything else would be read by a tool
        // that goes on past the end, and by none that stops there.
        if (!all_zero(bytes)) fail("it holds more after the archive's end");
        offset_ += bytes.size();
        bytes = {};
        break;
    }
  }
}

void TarCheck::finish() {
  if (problem_) return;
  if (part_ == Part::End) {
    if (!ended_ && sink_ != nullptr) sink_->end();
    ended_ = true;
    return;
  }
  if (part_ == Part::Header) {
    fail("it ends before the archive's end");
  } else {
    fail("it ends inside the entry " + in_quotes(current_name_));
  }
}

void TarCheck::take_header(std::string_view block) {
  const bool pending = pax_path_ || pax_link_ || pax_size_ || pax_uid_ || pax_gid_ || pax_mtime_ || long_name_ ||
                       long_link_ || seen_pax_;
  if (all_zero(block)) {
    if (++zero_blocks_ == 2) {
      if (pending) fail("it ends right after an extended header, before its entry");
      part_ = Part::End;
    }
    return;
  }
  if (zero_blocks_ > 0) {
    fail("it has an empty block among its entries, at byte " + std::to_string(header_at_ - block_size));
    return;
  }
  const std::string name(field(block, 0, 100));
  const std::string place = name.empty() ? header_place() : "of the entry " + in_quotes(name);
  if (header_at_ == 0) {
    // A compressed archive is unpacked by some readers and read as it is by others.
    static constexpr std::pair<std::string_view, std::string_view> compressed[] = {
        {"\x1f\x8b", "gzip"}, {"BZh", "bzip2"}, {"\xfd" "7zXZ", "xz"}, {"\x28\xb5\x2f\xfd", "zstd"}};
    for (const auto& [start, kind] : compressed) {
      if (block.starts_with(start)) return fail("it is compressed (" + std::string(kind) + ")");
    }
  }
  if (!checksum_holds(block)) return fail("the header " + place + " has a wrong checksum");
  // A POSIX header leaves its last bytes empty; other formats (star's, say) keep times and a
  // trailer there, and their readers take the name's prefix differently.
  const std::string_view magic = block.substr(257, 8);
  if (magic == posix_magic) {
    if (!all_zero(block.substr(500, 12))) return fail("the header " + place + " has another tar format's trailer");
  } else if (magic != gnu_magic) {
    return fail("the header " + place + " is of no tar format a backup uses");
  }
  const std::optional<std::uint64_t> size = number_field(block, 124, 12);
  if (!size) return fail("the header " + place + " has no readable size");
  const char type = block[156];

  if (type == 'x' || type == 'L' || type == 'K') {
    // One extended header of each kind before an entry, and never pax and GNU ones together.
    const bool again = (type == 'x' && seen_pax_) || (type == 'L' && long_name_) || (type == 'K' && long_link_);
    const bool mixed = type == 'x' ? (long_name_ || long_link_) : seen_pax_;
    if (again) return fail("the extended header " + header_place() + " follows another");
    if (mixed) return fail("the extended header " + header_place() + " mixes pax and GNU headers");
    if (*size > extended_limit) return fail("the extended header " + header_place() + " cannot be read");
    seen_pax_ = seen_pax_ || type == 'x';
    extended_type_ = type;
    extended_.clear();
    current_name_ = name;
    remaining_ = *size;
    padding_ = (block_size - *size % block_size) % block_size;
    part_ = Part::Extended;
    if (remaining_ == 0) {
      take_extended();
      if (part_ == Part::Extended) part_ = Part::Header;
    }
    return;
  }
  take_entry(block, type, pax_size_.value_or(*size));
}

void TarCheck::take_extended() {
  const std::string at = header_place();
  if (extended_type_ == 'L' || extended_type_ == 'K') {
    const std::size_t zero = extended_.find('\0');
    // The text ends at its zero byte; bytes after it are read by some and not by others.
    if (zero != std::string::npos && !all_zero(std::string_view(extended_).substr(zero))) {
      return fail("the extended header " + at + " cannot be read");
    }
    std::string text = extended_.substr(0, std::min(zero, extended_.size()));
    (extended_type_ == 'L' ? long_name_ : long_link_) = std::move(text);
    return;
  }
  // Records of "<length> <key>=<value>\n", the length counting the whole record.
  std::string_view rest = extended_;
  std::set<std::string_view> keys;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::optional<std::uint64_t> length =
        blank == std::string_view::npos ? std::nullopt : decimal(rest.substr(0, blank));
    if (!length || *length <= blank + 1 || *length > rest.size() || rest[*length - 1] != '\n') {
      return fail("the extended header " + at + " cannot be read");
    }
    const std::string_view record = rest.substr(blank + 1, *length - blank - 2);
    rest.remove_prefix(*length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return fail("the extended header " + at + " cannot be read");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    static constexpr std::string_view known[] = {"path", "linkpath", "size",  "mtime", "atime",
                                                 "ctime", "uid",     "gid",   "uname", "gname"};
    if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
      return fail("the extended header " + at + " has the key " + in_quotes(key) + ", which no backup uses");
    }
    // A key given twice is taken as the first by some readers and as the last by others.
    if (!keys.insert(key).second) return fail("the extended header " + at + " gives " + in_quotes(key) + " twice");
    if (value.find('\0') != std::string_view::npos) return fail("the extended header " + at + " cannot be read");
    if (key == "path") {
      pax_path_ = std::string(value);
    } else if (key == "linkpath") {
      pax_link_ = std::string(value);
    } else if (key == "size" || key == "uid" || key == "gid") {
      std::optional<std::uint64_t>& number = key == "size" ? pax_size_ : key == "uid" ? pax_uid_ : pax_gid_;
      number = decimal(value);
      if (!number) return fail("the extended header " + at + " cannot be read");
    } else if (key == "mtime" || key == "atime" || key == "ctime") {
      const auto time = pax_time(value);
      if (!time) return fail("the extended header " + at + " cannot be read");
      if (key == "mtime") pax_mtime_ = time;
    }
  }
}

void TarCheck::take_entry(std::string_view block, char type, std::uint64_t size) {
  // The entry's one name: the pax path, else the GNU long name, else the header's (after the
  // POSIX prefix, when there is one).
  std::string name(field(block, 0, 100));
  if (block.substr(257, 8) == posix_magic) {
    const std::string_view prefix = field(block, 345, 155);
    if (!prefix.empty()) name = std::string(prefix) + "/" + name;
  }
  if (pax_path_) name = *pax_path_;
  if (long_name_) name = *long_name_;
  std::string target(field(block, 157, 100));
  if (pax_link_) target = *pax_link_;
  if (long_link_) target = *long_link_;
  TarEntry entry;
  const std::optional<std::uint64_t> mode = number_field(block, 100, 8);
  const std::optional<std::uint64_t> uid = pax_uid_ ? pax_uid_ : number_field(block, 108, 8);
  const std::optional<std::uint64_t> gid = pax_gid_ ? pax_gid_ : number_field(block, 116, 8);
  const std::optional<std::uint64_t> mtime = number_field(block, 136, 12);
  if (pax_mtime_) {
    entry.mtime = pax_mtime_->first;
    entry.mtime_nanos = pax_mtime_->second;
  } else if (mtime && *mtime <= static_cast<std::uint64_t>(INT64_MAX)) {
    entry.mtime = static_cast<std::int64_t>(*mtime);
  }
  const bool mtime_readable = pax_mtime_ || (mtime && *mtime <= static_cast<std::uint64_t>(INT64_MAX));
  pax_path_.reset();
  pax_link_.reset();
  pax_size_.reset();
  pax_uid_.reset();
  pax_gid_.reset();
  pax_mtime_.reset();
  long_name_.reset();
  long_link_.reset();
  seen_pax_ = false;

  const std::string shown = "the entry " + in_quotes(name);
  const std::string header_of = "the header of the entry " + in_quotes(name);
  if (name.starts_with('/')) return fail(shown + " has an absolute name");
  if (climbs(name)) return fail(shown + " leads out of the volume with \"..\"");

  const std::vector<std::string_view> parts = inside_parts(name);
  entry.path = joined(parts, parts.size(), "/");
  switch (type) {
    case '0':
    case '\0': entry.kind = TarEntry::Kind::File; break;
    case '5': entry.kind = TarEntry::Kind::Folder; break;
    case '2': entry.kind = TarEntry::Kind::Symlink; break;
    case '1': entry.kind = TarEntry::Kind::HardLink; break;
    default: return fail(shown + " is " + kind_name(type));
  }
  const bool file = entry.kind == TarEntry::Kind::File;
  const bool folder = entry.kind == TarEntry::Kind::Folder;
  if (parts.empty() && !folder) return fail(shown + " names the volume itself");
  // Old readers take a file whose name ends in "/" for a folder, newer ones for a file.
  if (!folder && name.ends_with('/')) return fail(shown + " is no folder, but its name ends in \"/\"");
  if (!mode) return fail(header_of + " has no readable mode");
  if (!uid || !gid) return fail(header_of + " has no readable owner");
  if (!mtime_readable) return fail(header_of + " has no readable time");
  // Readers differ in whether a link or a folder has bytes after its header; none of a volume's do.
  if (!file && size != 0) return fail(header_of + " gives a size to what holds no bytes");
  entry.mode = static_cast<std::uint32_t>(*mode) & (folder ? permission_bits | set_group | sticky : permission_bits);
  if (entry.kind == TarEntry::Kind::Symlink) entry.mode = permission_bits;
  entry.uid = *uid;
  entry.gid = *gid;
  entry.size = file ? size : 0;

  // Nothing is written through a link made before: the kernel would follow it, whatever its text.
  for (std::size_t count = 1; count < parts.size(); ++count) {
    const std::string prefix = joined(parts, count, "/");
    if (links_.contains(prefix)) {
      return fail(shown + " would be written through the link " + in_quotes(prefix) + " made before it");
    }
  }

  if (entry.kind == TarEntry::Kind::Symlink) {
    if (target.empty()) return fail(shown + " is a link to nothing");
    // The runtime's import refuses such a link itself, part-way; an absolute text it takes.
    if (!target.starts_with('/') && climbs_out(parts, target)) {
      return fail(shown + " is a link to " + in_quotes(target) + ", which climbs out of the volume");
    }
    entry.link = target;
  } else if (entry.kind == TarEntry::Kind::HardLink) {
    if (target.starts_with('/') || climbs(target)) {
      return fail(shown + " is a hard link to " + in_quotes(target) + ", outside the volume");
    }
    const std::vector<std::string_view> to = inside_parts(target);
    for (std::size_t count = 1; count <= to.size(); ++count) {
      const std::string prefix = joined(to, count, "/");
      if (links_.contains(prefix)) {
        return fail(shown + " is a hard link to " + in_quotes(target) + ", through the link " + in_quotes(prefix));
      }
    }
    entry.link = joined(to, to.size(), "/");
    if (!files_.contains(std::hash<std::string>{}(entry.link))) {
      return fail(shown + " is a hard link to " + in_quotes(target) + ", which is no file before it in the archive");
    }
  }

  if (file) {
    if (!remember_file(entry.path)) return;
  } else {
    files_.erase(std::hash<std::string>{}(entry.path));
    if (!folder && !remember_link(entry.path)) return;
  }

  if (sink_ != nullptr) sink_->entry(entry);
  current_name_ = name;
  remaining_ = entry.size;
  padding_ = (block_size - remaining_ % block_size) % block_size;
  if (remaining_ > 0) part_ = Part::Data;
}

std::expected<void, std::string> check_volume_tar(const std::filesystem::path& file, TarSink* sink,
                                                  const std::function<bool()>& go_on) {
  const std::string name = path_to_utf8(file);
  TarCheck check(sink);
  bool stopped = false;
  auto read = read_plain_file_pieces(file, [&](std::string_view piece) {
    check.feed(piece);
    stopped = go_on && !go_on();
    return !check.problem() && !stopped;
  });
  if (stopped) return std::unexpected(std::string());
  if (!read && read.error().kind == PlainFileError::Kind::NotPlain) {
    return std::unexpected(name + " is no plain file, so nothing was restored. " + std::string(damaged_backup_advice));
  }
  if (!read) {
    return std::unexpected(name + " cannot be read, so nothing was restored. Check that the backup folder is yours "
                                  "and readable, then restore again.");
  }
  check.finish();
  if (check.problem()) {
    return std::unexpected(name + " cannot be put back: " + *check.problem() +
                           ". The backup is damaged or unsafe, so nothing was restored. Restore from another copy "
                           "of it, or from a backup you made yourself with \"zelk backup\".");
  }
  return {};
}

std::optional<std::string> volume_tar_problem(const TarReading& reading) {
  TarCheck check;
  auto read = reading([&](std::string_view piece) {
    check.feed(piece);
    return !check.problem();
  });
  if (!read) return read.error();
  check.finish();
  return check.problem();
}

}  // namespace zelk
