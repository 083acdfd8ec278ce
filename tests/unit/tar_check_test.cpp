/*
 * Tests check_volume_tar by writing hand-built tar archives to a file and comparing its verdict
 * with an expected one. Each case holds raw archive bytes and either an empty detail, meaning the
 * archive must be taken, or the reason expected inside the full refusal message. refusal builds
 * that whole message, so a refused case must match the checker's wording exactly. star_header
 * produces a header whose last four bytes differ from the usual ones, with the checksum rebuilt so
 * only that trailer is at fault.
 */
#include "tar_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "files.h"
#include "platform.h"
#include "test_folder.h"
#include "test_tar.h"

namespace zelk {
namespace {

// One scenario: a label for failure output, the exact bytes to write as the archive, and the
// expected outcome.
struct TarCase {
  const char* what;
  std::string bytes;
  std::string detail;  // empty: the archive is taken
};

// The comparison is on the entire string, so the file's path, the fixed advice text and the detail
// must all line up with what the checker returns.
std::string refusal(const std::filesystem::path& file, const std::string& detail) {
  return path_to_utf8(file) + " cannot be put back: " + detail +
         ". The backup is damaged or unsafe, so nothing was restored. Restore from another copy of it, or from a "
         "backup you made yourself with \"zelk backup\".";
}

/// A header as star writes it: "tar" at byte 508, with the checksum made again.
std::string star_header(std::string_view name) {
  std::string block = tar_entry(name, '0');
  // Overwrites bytes 508 to 511, the last four of the 512-byte block; this comes before the
  // checksum so the new sum covers it.
  block.replace(508, 4, std::string("tar\0", 4));
  // Tar sums a header with its eight checksum bytes counted as spaces, so they are blanked before
  // summing.
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  // Every byte is added as unsigned, so bytes above 127 count as 128 to 255 rather than as
  // negatives.
  for (char c : block) sum += static_cast<unsigned char>(c);
  char digits[8];
  // Six octal digits, e.g. a sum of 4660 gives "011064"; the NUL written after them leaves byte
  // 155 as the space from the blanking.
  std::snprintf(digits, sizeof digits, "%06o", sum);
  block.replace(148, 7, std::string(digits, 6) + '\0');
  return block;
}

TEST(CheckVolumeTar, RefusesWhatWouldLeaveTheVolumeOrIsCutOrDamaged) {
  const std::string body(2000, 'b');
  // The header announces 2000 bytes but only 600 follow, so the archive ends inside "big" rather
  // than between entries.
  const std::string big = tar_header({"big", '0', body.size(), {}}) + body.substr(0, 600);
  // 118 characters, too long for a 100-byte name field, so it travels as a GNU long name; the
  // first ".." cancels the run of d's and the second climbs out.
  const std::string deep = std::string(110, 'd') + "/../../x";
  // The good archive also has 8192 zero bytes after its end, so trailing padding must not cause a
  // refusal.
  const TarCase cases[] = {
      {"a good archive", tar_entry("sub/", '5', {}, 0755) + tar_file("sub/f", "hi") +
                             tar_entry("sub/l", '2', "../sub/f") + tar_entry("h", '1', "sub/f") +
                             tar_pax({{"path", std::string(150, 'n')}}) + tar_file("n", "long") +
                             tar_gnu_long('L', std::string(120, 'g')) + tar_file("g", "") +
                             tar_header({"huge", '0', 3, {}, 0644, true}) + std::string(512, 'h') + tar_end() +
                             std::string(8192, '\0'),
       ""},
      // A link's own text is app data: it writes nothing.
      {"a link to an absolute path", tar_entry("current", '2', "/data/releases/v2") + tar_end(), ""},
      {"a link that climbs out", tar_entry("sub/up", '2', "../../etc") + tar_end(),
       "the entry \"sub/up\" is a link to \"../../etc\", which climbs out of the volume"},
      {"a file beneath a link", tar_entry("data", '2', "sub") + tar_file("data/x", "hi") + tar_end(),
       "the entry \"data/x\" would be written through the link \"data\" made before it"},
      {"a name with \"..\"", tar_file("a/../../x", "") + tar_end(),
       "the entry \"a/../../x\" leads out of the volume with \"..\""},
      {"an absolute name", tar_file("/etc/cron.d/x", "") + tar_end(),
       "the entry \"/etc/cron.d/x\" has an absolute name"},
      {"a hard link out", tar_entry("h", '1', "../outside") + tar_end(),
       "the entry \"h\" is a hard link to \"../outside\", outside the volume"},
      {"a device", tar_entry("dev\x1b]0;x\a", '3') + tar_end(), "the entry \"dev\\x1b]0;x\\x07\" is a device"},
      {"a fifo", tar_entry("ff", '6') + tar_end(), "the entry \"ff\" is a named pipe (fifo)"},
      // A file's set-user bit is left out when it is written; a set-group folder is ordinary.
      {"a set-user bit", tar_file("run", "x", 04755) + tar_end(), ""},
      {"a set-group folder", tar_entry("shared/", '5', {}, 02775) + tar_end(), ""},
      {"a file beneath an earlier link's link", tar_entry("deep", '2', ".") + tar_entry("deep/l", '2', "x") + tar_end(),
       "the entry \"deep/l\" would be written through the link \"deep\" made before it"},
      {"a file beneath a hard link", tar_file("f", "x") + tar_entry("h", '1', "f") + tar_file("h/x", "") + tar_end(),
       "the entry \"h/x\" would be written through the link \"h\" made before it"},
      {"a hard link to no earlier file", tar_entry("h", '1', "later") + tar_file("later", "") + tar_end(),
       "the entry \"h\" is a hard link to \"later\", which is no file before it in the archive"},
      {"a hard link through a link", tar_entry("l", '2', "/etc") + tar_entry("h", '1', "l/passwd") + tar_end(),
       "the entry \"h\" is a hard link to \"l/passwd\", through the link \"l\""},
      {"a type-NUL folder with bytes", tar_header({"d/", '\0', 512, {}}) + tar_file("x", "") + tar_end(),
       "the entry \"d/\" is no folder, but its name ends in \"/\""},
      {"a pax GNU.sparse.name", tar_pax({{"GNU.sparse.name", "../x"}}) + tar_file("x", "") + tar_end(),
       "the extended header at byte 0 has the key \"GNU.sparse.name\", which no backup uses"},
      {"a global pax header", tar_pax({{"comment", "hi"}}, 'g') + tar_end(),
       "the entry \"PaxHeaders/entry\" is of a kind no volume holds (type \"g\")"},
      {"a contiguous file", tar_entry("c", '7') + tar_end(),
       "the entry \"c\" is of a kind no volume holds (type \"7\")"},
      {"a GNU sparse file", tar_entry("s", 'S') + tar_end(),
       "the entry \"s\" is of a kind no volume holds (type \"S\")"},
      {"a gzip stream", "\x1f\x8b" + tar_file("x", "").substr(2) + tar_end(), "it is compressed (gzip)"},
      {"a pax and a GNU long name", tar_pax({{"path", "a"}}) + tar_gnu_long('L', "b") + tar_file("x", "") + tar_end(),
       "the extended header at byte 1024 mixes pax and GNU headers"},
      {"a star trailer", star_header("t") + tar_end(),
       "the header of the entry \"t\" has another tar format's trailer"},
      {"a cut at a header", tar_file("a", "hi") + tar_entry("b", '5').substr(0, 300),
       "it ends before the archive's end"},
      {"no end", tar_file("a", "hi"), "it ends before the archive's end"},
      {"a cut inside a file", big, "it ends inside the entry \"big\""},
      {"a wrong checksum", tar_header({"f", '0', 0, {}, 0644, false, true}) + tar_end(),
       "the header of the entry \"f\" has a wrong checksum"},
      {"a pax path to \"../x\"", tar_pax({{"path", "../x"}}) + tar_file("x", "") + tar_end(),
       "the entry \"../x\" leads out of the volume with \"..\""},
      {"a GNU long name", tar_gnu_long('L', deep) + tar_file("x", "") + tar_end(),
       "the entry \"" + deep + "\" leads out of the volume with \"..\""},
  };
  TestFolder folder;
  for (const TarCase& c : cases) {
    // Every case writes the same path, replacing the previous archive, and that path also appears
    // in the expected message.
    const std::filesystem::path file = folder.path() / "torvo-keep-files.tar";
    ASSERT_TRUE(write_file_atomically(file, c.bytes));
    auto checked = check_volume_tar(file);
    if (c.detail.empty()) {
      // error() is streamed only when the check failed, to show why a good archive was refused.
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    } else {
      // A success becomes "<taken>" so that an archive wrongly accepted shows as a plain string
      // mismatch instead of reading an error that isn't there.
      EXPECT_EQ(checked ? std::string("<taken>") : checked.error(), refusal(file, c.detail)) << c.what;
    }
  }
}

}  // namespace
}  // namespace zelk
