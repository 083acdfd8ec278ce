// Our writer's archives read the same by our reader, by Python's tarfile and by GNU tar: every
// kind, long names and links, large owners, times before 1970 and parts of a second.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "files.h"
#include "runner.h"
#include "tar_check.h"
#include "tar_write.h"
#include "test_folder.h"

namespace zelk {
namespace {

// One archive member as the test expects it back: its header fields and all its content bytes
// together.
struct Written {
  TarEntry entry;
  std::string bytes;
};

// Collects what TarCheck passes on, so the reader's view can be compared member by member with the
// table that was written.
struct Taken final : TarSink {
  std::vector<Written> entries;
  bool ended = false;
  void entry(const TarEntry& entry) override { entries.push_back({entry, {}}); }
  // Content is appended to the member announced last, so bytes must only come after an entry call.
  // Several chunks of one member join into one string.
  void bytes(std::string_view bytes) override { entries.back().bytes.append(bytes); }
  void end() override { ended = true; }
};

// Every member gets the same fixed mtime unless a test overrides it, so no clock enters the
// comparisons.
TarEntry entry(TarEntry::Kind kind, std::string path, std::uint32_t mode, std::string link = {},
               std::uint64_t size = 0) {
  TarEntry made;
  made.kind = kind;
  made.path = std::move(path);
  made.mode = mode;
  made.link = std::move(link);
  made.size = size;
  made.mtime = 1700000000;
  return made;
}

// Content is compared as lowercase hex because the Python script prints each file's data with
// bytes.hex(); "ok" becomes "6f6b", for example.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    text.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    text.push_back(digits[static_cast<unsigned char>(c) & 0xf]);
  }
  return text;
}

/// One line a member as Python's tarfile gives it, in the form the script below prints.
std::string python_line(const Written& w) {
  const TarEntry& e = w.entry;
  // The tar type flag the script prints from m.type; any kind other than File, Folder or Symlink
  // is taken to be a hard link.
  const char type = e.kind == TarEntry::Kind::File      ? '0'
                    : e.kind == TarEntry::Kind::Folder  ? '5'
                    : e.kind == TarEntry::Kind::Symlink ? '2'
                                                        : '1';
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", e.mode);
  // An empty path is the archive root, which tarfile names ".". The mode is printed in octal like
  // the script's %o, so 02775 appears as 2775.
  return (e.path.empty() ? std::string(".") : e.path) + "|" + type + "|" + mode + "|" + std::to_string(e.uid) + "|" +
         std::to_string(e.gid) + "|" + std::to_string(e.size) + "|" + std::to_string(e.mtime) + "|" + e.link + "|" +
         hex(w.bytes) + "\n";
}

TEST(TarWriter, OurReaderPythonsTarfileAndGnuTarReadWhatItWritesAlike) {
  std::vector<Written> table;
  // The root folder with owner 999 checks that an empty path and non-zero ids come through all
  // three readers.
  TarEntry root = entry(TarEntry::Kind::Folder, "", 0750);
  root.uid = 999;
  root.gid = 999;
  table.push_back({root, {}});
  table.push_back({entry(TarEntry::Kind::Folder, "shared", 02775), {}});
  table.push_back({entry(TarEntry::Kind::File, "shared/a.html", 0644, {}, 10), "pages one\n"});
  table.push_back({entry(TarEntry::Kind::File, "empty", 0600), {}});
  // Exactly one 512-byte tar block of content, so no padding follows it.
  const std::string block(512, 'b');
  table.push_back({entry(TarEntry::Kind::File, "block", 0644, {}, block.size()), block});
  // 157 characters, and its last part alone is 150, more than a tar header's 100-byte name field
  // holds.
  const std::string long_name = "shared/" + std::string(150, 'n');
  table.push_back({entry(TarEntry::Kind::File, long_name, 0644, {}, 3), "abc"});
  table.push_back({entry(TarEntry::Kind::Symlink, "current", 0777, "/data/releases/v2"), {}});
  // A link target of 141 characters, past the header's 100-byte link field.
  table.push_back({entry(TarEntry::Kind::Symlink, "far", 0777, "/" + std::string(140, 'l')), {}});
  table.push_back({entry(TarEntry::Kind::HardLink, "same", 0644, "shared/a.html"), {}});
  table.push_back({entry(TarEntry::Kind::HardLink, "same-long", 0644, long_name), {}});
  TarEntry owned = entry(TarEntry::Kind::File, "owned", 0640, {}, 1);
  owned.uid = 100000000;  // more than the header's seven octal digits
  // Also beyond seven octal digits, and above 2^31.
  owned.gid = 3000000000;
  table.push_back({owned, "o"});
  TarEntry old = entry(TarEntry::Kind::File, "old", 0644);
  // One day before 1970, a negative time.
  old.mtime = -86400;
  table.push_back({old, {}});
  TarEntry fine = entry(TarEntry::Kind::File, "fine", 0644);
  // A quarter second; the script floors m.mtime, so this member still prints 1700000000.
  fine.mtime_nanos = 250000000;
  table.push_back({fine, {}});
  // A name with non-ASCII UTF-8 bytes and a space; --quoting-style=literal makes GNU tar list it
  // unchanged.
  table.push_back({entry(TarEntry::Kind::File, "caf\xc3\xa9 menu.txt", 0644, {}, 2), "ok"});

  std::string archive;
  // The output callback gathers the whole archive in memory; each member's content follows its
  // entry, and end() closes the archive.
  TarWriter writer([&](std::string_view bytes) { archive.append(bytes); });
  for (const Written& w : table) {
    writer.entry(w.entry);
    writer.bytes(w.bytes);
  }
  writer.end();

  // Our reader.
  Taken taken;
  TarCheck check(&taken);
  check.feed(archive);
  check.finish();
  // problem() holds the reader's complaint, if any, and is dereferenced only in the failure
  // message.
  ASSERT_FALSE(check.problem()) << *check.problem();
  EXPECT_TRUE(taken.ended);
  ASSERT_EQ(taken.entries.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(taken.entries[i].entry, table[i].entry) << table[i].entry.path;
    EXPECT_EQ(taken.entries[i].bytes, table[i].bytes) << table[i].entry.path;
  }

  TestFolder folder;
  const auto file = folder.path() / "written.tar";
  // The two outside readers need the archive as a file on disk.
  ASSERT_TRUE(write_file_atomically(file, archive));
  const SystemRunner runner;

  // Python's tarfile.
  const std::string script =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:') as t:\n"
      "    for m in t:\n"
      "        data = t.extractfile(m).read().hex() if m.isfile() else ''\n"
      "        sys.stdout.write('%s|%s|%o|%d|%d|%d|%d|%s|%s\\n' % (m.name, m.type.decode(), m.mode, m.uid, m.gid,\n"
      "                         m.size, int(m.mtime // 1), m.linkname, data))\n";
  // The test stops here if python3 cannot start or exits with an error, showing its stderr or the
  // run error.
  auto python = runner.run_captured("python3", {"-c", script, file.string()}, std::chrono::seconds(60));
  ASSERT_TRUE(python && python->success()) << (python ? python->stderr_text : fmt_run_error(python.error()));
  std::string expected;
  for (const Written& w : table) expected += python_line(w);
  EXPECT_EQ(python->stdout_text, expected);

  // GNU tar lists the same names, and no complaint.
  auto listed = runner.run_captured("tar", {"--quoting-style=literal", "-tf", file.string()}, std::chrono::seconds(60));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->stderr_text, "");
  EXPECT_EQ(listed->exit_code, 0);
  std::string names;
  for (const Written& w : table) {
    const bool folder_entry = w.entry.kind == TarEntry::Kind::Folder;
    // GNU tar lists the root as "./" and each folder with a trailing slash; other members appear
    // by their plain path.
    names += (w.entry.path.empty() ? std::string("./") : w.entry.path + (folder_entry ? "/" : "")) + "\n";
  }
  EXPECT_EQ(listed->stdout_text, names);
}

}  // namespace
}  // namespace zelk
