#pragma once
/// Our own tar writer: the archive the runtime's import reads is written here, from the entries
/// a TarCheck took, and from nothing else. Each kind is written one way only: a POSIX ustar
/// header with the canonical name ("./" for the volume's own folder, a folder's name ending in
/// "/"), and a pax 'x' header before it only for what the header cannot hold (a long name or
/// link, a large size, owner or time, a fraction of a second). Its first entry is always the
/// volume's own folder. A TarWriter belongs to one thread at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tar_check.h"

namespace zelk {

/// Writes an archive, handing its bytes to `out` in order as they are made.
class TarWriter final : public TarSink {
 public:
  using Out = std::function<void(std::string_view bytes)>;
  explicit TarWriter(Out out) : out_(std::move(out)) {}

  /// The volume's own folder as the writer puts it first when the archive begins otherwise.
  static TarEntry volume_folder();

  void entry(const TarEntry& entry) override;
  void bytes(std::string_view bytes) override;
  void end() override;

 private:
  void begin_with(const TarEntry& entry);
  void pad();

  Out out_;
  bool begun_ = false;
  std::uint64_t left_ = 0;     // bytes of the current file still to come
  std::uint64_t written_ = 0;  // bytes of it written, for the padding
};

}  // namespace zelk
