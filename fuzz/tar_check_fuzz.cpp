// Fuzz target: any bytes read as a volume's archive end in a verdict without a crash, the same
// verdict however the bytes arrive in pieces, and a refusal shows the archive's names only as
// visible text (no control character reaches the terminal). An archive the reader takes, written
// anew by our writer, reads back whole as exactly the same entries and bytes (after the volume's
// own folder, which the writer puts first when the archive did not).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tar_check.h"
#include "tar_write.h"

namespace {

struct Taken final : zelk::TarSink {
  std::vector<zelk::TarEntry> entries;
  std::vector<std::string> bytes_of;
  bool ended = false;
  void entry(const zelk::TarEntry& entry) override {
    entries.push_back(entry);
    bytes_of.emplace_back();
  }
  void bytes(std::string_view bytes) override { bytes_of.back().append(bytes); }
  void end() override { ended = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Taken taken;
  zelk::TarCheck whole(&taken);
  whole.feed(bytes);
  whole.finish();
  if (!whole.problem() != taken.ended) std::abort();

  if (!whole.problem()) {
    std::string written;
    zelk::TarWriter writer([&](std::string_view piece) { written.append(piece); });
    for (std::size_t i = 0; i < taken.entries.size(); ++i) {
      writer.entry(taken.entries[i]);
      writer.bytes(taken.bytes_of[i]);
    }
    writer.end();
    Taken again;
    zelk::TarCheck reread(&again);
    reread.feed(written);
    reread.finish();
    if (reread.problem() || !again.ended) std::abort();
    if (taken.entries.empty() || taken.entries.front().kind != zelk::TarEntry::Kind::Folder ||
        !taken.entries.front().path.empty()) {
      taken.entries.insert(taken.entries.begin(), zelk::TarWriter::volume_folder());
      taken.bytes_of.insert(taken.bytes_of.begin(), std::string());
    }
    if (again.entries != taken.entries || again.bytes_of != taken.bytes_of) std::abort();
  }

  zelk::TarCheck pieces;
  std::size_t at = 0;
  for (std::size_t step = 1; at < bytes.size(); step = step % 613 + 97) {
    const std::size_t take = std::min(step, bytes.size() - at);
    pieces.feed(bytes.substr(at, take));
    at += take;
  }
  pieces.finish();

  if (whole.problem() != pieces.problem()) std::abort();
  if (whole.problem()) {
    if (whole.problem()->empty()) std::abort();
    for (char c : *whole.problem()) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) std::abort();
    }
  }
  return 0;
}
