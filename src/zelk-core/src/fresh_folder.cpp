#include "fresh_folder.h"

#include "files_system.h"

namespace zelk {

std::expected<void, Failure> write_fresh_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW and O_EXCL fail on any entry at the path, a link included.
  return files_system::write_new_file(path, bytes, {.never_follow_link = true, .put_on_disk = true});
}

}  // namespace zelk
