/*
 * Writes a tar archive as a TarSink. entry() first pads the previous file's bytes out to a
 * 512-byte block, then writes a pax 'x' header only when some value will not fit its ustar field,
 * then the ustar header itself. bytes() passes on no more than the file's declared size, and end()
 * pads and closes the archive with two zero blocks. The first call to entry() or end() puts the
 * volume's own folder first, unless that folder is the first entry given. left_ and written_ carry
 * the current file's count from one call to the next.
 */
#include "tar_write.h"

#include <algorithm>

namespace zelk {

namespace {

constexpr std::size_t block_size = 512;

void put(std::string& block, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
}

/// The number in octal, zero-padded to fill the field but its last byte (left zero).
void put_octal(std::string& block, std::size_t at, std::size_t size, std::uint64_t value) {
  // The loop writes positions size-2 down to 0, lowest digit last; size 8 and 0755 give "0000755",
  // and digits above the field are dropped, so callers check fits_octal first.
  for (std::size_t i = size - 1; i-- > 0;) {
    block[at + i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

bool fits_octal(std::uint64_t value, std::size_t size) {
  // A field of `size` bytes holds size-1 octal digits of three bits each: size 12 allows 11
  // digits, values below 8^11.
  return (value >> (3 * (size - 1))) == 0;
}

/// One pax record: "<length> <key>=<value>\n", the length counting its own digits.
std::string record(std::string_view key, std::string_view value) {
  // body counts key, value, the blank, "=" and "\n". A 100-byte path gives body 107; lengths 108
  // and 109 fail, and 110 fits, since "110" has three digits and 3+107 is 110.
  const std::size_t body = key.size() + value.size() + 3;
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::string header(std::string_view name, char type, std::string_view link, const TarEntry& entry,
                   std::uint64_t size) {
  std::string block(block_size, '\0');
  put(block, 0, name.substr(0, 100));
  put_octal(block, 100, 8, entry.mode);
  // An owner too large for the field goes in as 0 here, and entry() writes it in a pax record
  // instead.
  put_octal(block, 108, 8, fits_octal(entry.uid, 8) ? entry.uid : 0);
  put_octal(block, 116, 8, fits_octal(entry.gid, 8) ? entry.gid : 0);
  put_octal(block, 124, 12, fits_octal(size, 12) ? size : 0);
  const bool plain_time = entry.mtime >= 0 && fits_octal(static_cast<std::uint64_t>(entry.mtime), 12);
  put_octal(block, 136, 12, plain_time ? static_cast<std::uint64_t>(entry.mtime) : 0);
  block[156] = type;
  put(block, 157, link.substr(0, 100));
  put(block, 257, std::string_view("ustar\0" "00", 8));
  put_octal(block, 329, 8, 0);
  put_octal(block, 337, 8, 0);
  // The sum is taken with the checksum field as eight blanks. Six octal digits then replace the
  // first six, and the last two bytes stay blanks. The largest sum, 512 times 255 = 130560, fits
  // six digits.
  put(block, 148, "        ");
  unsigned sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  put_octal(block, 148, 7, sum);
  block[155] = ' ';
  return block;
}

std::string padded(std::string bytes) {
  // Rounds up to whole blocks: 700 bytes become 1024.
  bytes.resize((bytes.size() + block_size - 1) / block_size * block_size, '\0');
  return bytes;
}

std::string time_text(std::int64_t seconds, std::uint32_t nanos) {
  std::string text;
  if (seconds < 0 && nanos > 0) {
    // -1.25 is one second and a quarter before 1970: seconds -2, and three quarters after.
    text = "-" + std::to_string(-(seconds + 1));
    nanos = 1'000'000'000u - nanos;
  } else {
    text = std::to_string(seconds);
  }
  if (nanos > 0) {
    std::string fraction = std::to_string(nanos);
    // Pads to nine digits, then drops trailing zeros: 250000000 gives "25", and 5000 gives
    // "000005".
    fraction.insert(0, 9 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace

TarEntry TarWriter::volume_folder() {
  TarEntry folder;
  folder.kind = TarEntry::Kind::Folder;
  folder.mode = 0755;
  return folder;
}

void TarWriter::begin_with(const TarEntry& entry) {
  // begun_ is set before the nested entry() call, so that call does not come back here.
  begun_ = true;
  if (entry.kind != TarEntry::Kind::Folder || !entry.path.empty()) this->entry(volume_folder());
}

void TarWriter::entry(const TarEntry& entry) {
  if (!begun_) begin_with(entry);
  pad();
  std::string name;
  char type = '0';
  switch (entry.kind) {
    case TarEntry::Kind::File: name = entry.path; type = '0'; break;
    case TarEntry::Kind::Folder: name = entry.path.empty() ? "./" : entry.path + "/"; type = '5'; break;
    case TarEntry::Kind::Symlink: name = entry.path; type = '2'; break;
    case TarEntry::Kind::HardLink: name = entry.path; type = '1'; break;
  }
  const std::uint64_t size = entry.kind == TarEntry::Kind::File ? entry.size : 0;
  std::string records;
  // Each pax record overrides a header field that is cut short or written as 0 below.
  if (name.size() > 100) records += record("path", name);
  if (entry.link.size() > 100) records += record("linkpath", entry.link);
  if (!fits_octal(size, 12)) records += record("size", std::to_string(size));
  if (!fits_octal(entry.uid, 8)) records += record("uid", std::to_string(entry.uid));
  if (!fits_octal(entry.gid, 8)) records += record("gid", std::to_string(entry.gid));
  if (entry.mtime < 0 || !fits_octal(static_cast<std::uint64_t>(entry.mtime), 12) || entry.mtime_nanos != 0) {
    records += record("mtime", time_text(entry.mtime, entry.mtime_nanos));
  }
  if (!records.empty()) {
    TarEntry extended;
    extended.mode = 0644;
    const std::string extended_header = header("././@PaxHeader", 'x', {}, extended, records.size());
    out_(extended_header + padded(std::move(records)));
  }
  out_(header(name, type, entry.link, entry, size));
  // Further bytes() calls stop at this count, and any bytes beyond the size are dropped.
  left_ = size;
  written_ = 0;
}

void TarWriter::bytes(std::string_view bytes) {
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
  if (take == 0) return;
  out_(bytes.substr(0, take));
  left_ -= take;
  written_ += take;
}

void TarWriter::pad() {
  // After 700 bytes, rest is 188, so 324 zero bytes finish the block.
  const std::size_t rest = static_cast<std::size_t>(written_ % block_size);
  if (rest != 0) out_(std::string(block_size - rest, '\0'));
  written_ = 0;
}

void TarWriter::end() {
  if (!begun_) {
    begun_ = true;
    entry(volume_folder());
  }
  pad();
  out_(std::string(2 * block_size, '\0'));
}

}  // namespace zelk
