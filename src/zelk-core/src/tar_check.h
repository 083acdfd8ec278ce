#pragma once
/// Reading a volume's tar archive through before anything of it reaches the runtime. The reader
/// takes what it knows and refuses the rest by name: the entry kinds file, folder, symbolic link
/// and hard link; ustar headers (POSIX or GNU), pax 'x' headers with the keys path, linkpath,
/// size, mtime, atime, ctime, uid, gid, uname and gname, GNU long names ('L', 'K') and base-256
/// numbers. Every header's checksum, every member's bytes and the archive's end must be there;
/// nothing is written through a link made earlier in the archive; a symbolic link's relative
/// text does not climb out of the volume (an absolute text is kept as it is); a hard link names
/// a file made earlier in the archive, inside the volume and through no link (files are told by
/// a hash of their path: two paths with one hash could at worst let the import fail). What it
/// takes it hands, entry by entry and byte by byte, to a TarSink (our own writer, when the
/// archive goes on to the runtime), in bounded memory however large the archive is (the paths
/// kept for those checks have a limit, beyond which the archive is refused). Nothing here keeps
/// state between archives; a TarCheck belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelk {

/// One entry as the reader took it, and as our writer writes it.
struct TarEntry {
  enum class Kind { File, Folder, Symlink, HardLink };
  Kind kind = Kind::File;
  /// The path inside the volume: its parts joined by "/", without "." or empty parts; empty for
  /// the volume's own folder.
  std::string path;
  /// A symbolic link's text as it is, or a hard link's target as a path inside the volume.
  std::string link;
  /// The permission bits, with the set-group and sticky bits of a folder; a file's set-user
  /// and set-group bits are left out, so that nothing comes back runnable as another user.
  std::uint32_t mode = 0;
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
  std::int64_t mtime = 0;         ///< seconds since 1970
  std::uint32_t mtime_nanos = 0;  ///< and the part of a second below that
  std::uint64_t size = 0;         ///< a file's bytes; 0 for every other kind

  bool operator==(const TarEntry&) const = default;
};

/// Where a TarCheck hands what it took: each entry, then a file's bytes in order (exactly its
/// size of them, unless the reading ends with a problem first), then, once the archive has
/// ended whole, end().
class TarSink {
 public:
  virtual ~TarSink() = default;
  virtual void entry(const TarEntry& entry) = 0;
  virtual void bytes(std::string_view bytes) = 0;
  virtual void end() = 0;
};

/// Reads one archive as its bytes arrive. The first problem found ends the reading: after it
/// feed() ignores what comes and problem() stays as it is.
class TarCheck {
 public:
  /// `sink`, when given, must outlive the check.
  explicit TarCheck(TarSink* sink = nullptr) : sink_(sink) {}

  /// Takes the next bytes of the archive.
  void feed(std::string_view bytes);

  /// Says that the archive has no more bytes; an archive that has not ended is a problem. The
  /// sink hears end() here when all is well.
  void finish();

  /// What is wrong, as the end of a sentence ("the entry \"a\" is a device"), with every name
  /// from the archive shown through visible_text; none while all is well.
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  enum class Part { Header, Data, Extended, Padding, End };

  void take_header(std::string_view block);
  void take_extended();
  void take_entry(std::string_view block, char type, std::uint64_t size);
  void fail(std::string detail);
  std::string header_place() const;
  bool remember_link(const std::string& path);
  bool remember_file(const std::string& path);

  TarSink* sink_;
  Part part_ = Part::Header;
  std::string block_;             // the part of a 512-byte block that has arrived
  std::uint64_t offset_ = 0;      // bytes taken so far
  std::uint64_t header_at_ = 0;   // where the header being read began
  std::uint64_t remaining_ = 0;   // bytes of the current member still to come
  std::uint64_t padding_ = 0;     // bytes after it up to the next block
  char extended_type_ = 0;        // the kind of extended header being read
  std::string extended_;          // its bytes
  std::string current_name_;      // the entry whose bytes are being read
  int zero_blocks_ = 0;
  bool ended_ = false;

  // What the extended headers before the next entry say.
  std::optional<std::string> pax_path_, pax_link_, long_name_, long_link_;
  std::optional<std::uint64_t> pax_size_, pax_uid_, pax_gid_;
  std::optional<std::pair<std::int64_t, std::uint32_t>> pax_mtime_;
  bool seen_pax_ = false;

  // Every path that is a link (symbolic or hard), and (by a hash of it, as a volume may hold
  // millions) every path that is a file, as paths inside the volume; bounded together.
  std::set<std::string> links_;
  std::unordered_set<std::size_t> files_;
  std::size_t kept_bytes_ = 0;

  std::optional<std::string> problem_;
};

/// What a refusal of a damaged or unsafe backup ends with: what the user does instead.
inline constexpr std::string_view damaged_backup_advice =
    "The backup is damaged or unsafe: restore from another copy of it, or from a backup you made yourself with "
    "\"zelk backup\".";

/// Reads the file through a TarCheck, handing what it takes to `sink` when one is given. The
/// file is opened once, without following a link at its path, and taken only as a plain file.
/// `go_on`, when given, is asked between pieces; false stops the reading, and the result is
/// then an empty text. Otherwise the error is the finished sentence that names the file
/// and what is wrong, and says that the backup is damaged or unsafe and what to do.
std::expected<void, std::string> check_volume_tar(const std::filesystem::path& file, TarSink* sink = nullptr,
                                                  const std::function<bool()>& go_on = {});

/// Hands an archive's bytes, piece by piece, to the function it is given (false from it stops).
using TarReading = std::function<std::expected<void, std::string>(const std::function<bool(std::string_view)>&)>;

/// What a TarCheck finds wrong with the archive `read` hands over (the end of a sentence), or
/// what keeps it from being read (the system's text); none when it reads whole.
std::optional<std::string> volume_tar_problem(const TarReading& read);

}  // namespace zelk
