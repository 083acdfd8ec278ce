// A restore against the real Podman: what Podman's own export writes goes back, an archive
// that is cut or would write outside its volume is refused and leaves no volume, hostile
// archives handed to our restore write nothing outside and leave exactly what our reader took,
// a file swapped after our read began changes nothing, and a Ctrl-C during the import leaves
// no volume behind.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "e2e_support.h"
#include "envfile.h"
#include "files.h"
#include "flow_support.h"
#include "platform.h"
#include "tar_check.h"
#include "test_tar.h"

namespace zelk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sentence that follows the reason in every refusal of a damaged or unsafe archive.
constexpr const char* damaged_advice =
    ". The backup is damaged or unsafe, so nothing was restored. Restore from another copy of it, or from a backup "
    "you made yourself with \"zelk backup\".";

// The line printed after a refusal when the restore had already made a volume and took it back.
std::string made_again(const std::string& volume) {
  return "The volume this restore had made (" + volume + ") is removed again, and the settings are as they were.";
}

class Restores : public RealRuntime {
 protected:
  void SetUp() override {
    RealRuntime::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    id = app_id("back");
    pages = "torvo-" + id + "-pages";
    notes = "torvo-" + id + "-notes";
    data = home_.path() / "data";
    // backup is the folder restore reads: one tar per volume, named after the volume, and
    // optionally settings.env.
    backup = home_.path() / "backup";
    fs::create_directories(data / "recipes");
    fs::create_directories(backup);
    std::ofstream(data / "recipes" / (id + ".yaml"), std::ios::binary)
        << keeper_recipe(id, "Keeper", free_port(), image_);
  }

  // Forced removal with errors ignored, since most tests have already removed the volumes.
  void TearDown() override {
    if (!id.empty()) {
      (void)runner_.run_captured(runtime(), {"rm", "-f", "torvo-" + id}, 120s);
      (void)runner_.run_captured(runtime(), {"volume", "rm", "-f", pages, notes}, 120s);
    }
    RealRuntime::TearDown();
  }

  // Runs the real program with data as its home and waits for it to end.
  ProgramRun zelk(const std::vector<std::string>& args) { return run_zelk_program(runner_, data, zelk_path(), args); }

  bool volume_exists(const std::string& volume) {
    auto run = runner_.run_captured(runtime(), {"volume", "exists", volume}, 60s);
    return run && run->success();
  }

  /// Where rootful Podman keeps the volume's files; none while it does not exist.
  std::optional<fs::path> mountpoint(const std::string& volume) {
    // The Go template makes inspect print only the mountpoint. A failed run, such as for a missing
    // volume, gives nullopt.
    auto run = runner_.run_captured(runtime(), {"volume", "inspect", "--format", "{{.Mountpoint}}", volume}, 60s);
    if (!run || !run->success()) return std::nullopt;
    std::string text = run->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Trailing newlines and carriage returns were stripped from the output first, so the path is
    // exact.
    return path_from_utf8(text);
  }

  // The file that restore reads for the volume.
  fs::path tar_of(const std::string& volume) const { return backup / (volume + ".tar"); }

  std::string id, pages, notes;
  fs::path data, backup;
};

TEST_P(Restores, WhatPodmansExportWritesIsReadThroughAndGoesBack) {
  // Folders, a long name (a pax header), a link inside the volume, a hard link, an empty file.
  ASSERT_TRUE(run_runtime({"volume", "create", pages}));
  ASSERT_TRUE(run_runtime({"volume", "create", notes}));
  const fs::path inside = mountpoint(pages).value();
  // 150 characters is more than the 100-byte name field of a ustar header.
  const std::string long_name(150, 'n');
  fs::create_directories(inside / "sub" / "deeper");
  std::ofstream(inside / "sub" / "a.html", std::ios::binary) << "pages one\n";
  // 70000 bytes span many 512-byte tar blocks.
  std::ofstream(inside / "sub" / long_name, std::ios::binary) << std::string(70000, 'x');
  std::ofstream(inside / "empty", std::ios::binary);
  fs::create_symlink("../a.html", inside / "sub" / "deeper" / "link");
  fs::create_hard_link(inside / "sub" / "a.html", inside / "hard");
  ASSERT_TRUE(run_runtime({"volume", "export", pages, "-o", path_to_utf8(tar_of(pages))}));
  ASSERT_TRUE(run_runtime({"volume", "export", notes, "-o", path_to_utf8(tar_of(notes))}));
  ASSERT_TRUE(run_runtime({"volume", "rm", pages, notes}));

  // Our own reader must accept what Podman's export wrote.
  EXPECT_TRUE(check_volume_tar(tar_of(pages)));
  EXPECT_TRUE(check_volume_tar(tar_of(notes)));
  const ProgramRun restored = zelk({"restore", id, path_to_utf8(backup)});
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(restored.out, "Putting back " + pages + " ...\nPutting back " + notes +
                              " ...\nKeeper is restored. Start it: zelk start " + id + "\n");
  const fs::path back = mountpoint(pages).value();
  // The relative link "../a.html" in sub/deeper leads to sub/a.html, so reading through it gives
  // that file's text.
  EXPECT_EQ(read_file(back / "sub" / "deeper" / "link").value_or("<none>"), "pages one\n");
  EXPECT_EQ(read_file(back / "sub" / long_name).value_or("<none>").size(), 70000u);
  EXPECT_TRUE(volume_exists(notes));
}

TEST_P(Restores, AnArchiveThatWritesThroughALinkIsRefusedAndNothingIsLeft) {
  // What Podman's import does with it unread: the file beneath the link lands outside.
  const fs::path outside = home_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim", std::ios::binary) << "original\n";
  const std::string target = path_to_utf8(outside);
  // Type '2' is a symbolic link: "esc" leads to the outside folder, and the next entry writes
  // through it.
  ASSERT_TRUE(write_file_atomically(tar_of(pages), tar_entry("esc", '2', target) +
                                                       tar_file("esc/victim", "overwritten\n") + tar_end()));
  // Only the end blocks: an empty volume.
  ASSERT_TRUE(write_file_atomically(tar_of(notes), tar_end()));

  const ProgramRun refused = zelk({"restore", id, path_to_utf8(backup)});
  EXPECT_EQ(refused.code, 1);
  // The import was under way when the reader came to the entry: it is called off, and the
  // volume goes again.
  EXPECT_EQ(refused.out, "Putting back " + pages + " ...\n");
  EXPECT_EQ(refused.err, "zelk: " + path_to_utf8(tar_of(pages)) + " cannot be put back: the entry \"esc/victim\" would "
                             "be written through the link \"esc\" made before it" + damaged_advice + "\n" +
                             made_again(pages) + "\n");
  // Neither volume is left, and the file outside keeps its text.
  EXPECT_FALSE(volume_exists(pages));
  EXPECT_FALSE(volume_exists(notes));
  EXPECT_EQ(read_file(outside / "victim").value_or("<none>"), "original\n");
}

TEST_P(Restores, ACutArchiveIsRefusedAndNothingIsLeft) {
  ASSERT_TRUE(run_runtime({"volume", "create", pages}));
  // 1 MiB of one byte in the volume, so half of the export ends inside its data.
  std::ofstream(mountpoint(pages).value() / "big.bin", std::ios::binary) << std::string(1 << 20, 'b');
  ASSERT_TRUE(run_runtime({"volume", "export", pages, "-o", path_to_utf8(tar_of(pages))}));
  ASSERT_TRUE(run_runtime({"volume", "rm", pages}));
  // A copy that stopped half-way, as a full disk or a broken-off copy leaves it.
  fs::resize_file(tar_of(pages), fs::file_size(tar_of(pages)) / 2);
  ASSERT_TRUE(write_file_atomically(tar_of(notes), tar_end()));
  // A settings file in the backup. The last check shows it was not put into the data folder after
  // the refusal.
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", "E2E_SECRET=0123456789abcdef\n"));

  const ProgramRun refused = zelk({"restore", id, path_to_utf8(backup)});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "Putting back " + pages + " ...\n");
  EXPECT_EQ(refused.err, "zelk: " + path_to_utf8(tar_of(pages)) + " cannot be put back: it ends inside the entry "
                             "\"big.bin\"" + damaged_advice + "\n" + made_again(pages) + "\n");
  EXPECT_FALSE(volume_exists(pages));
  EXPECT_FALSE(volume_exists(notes));
  EXPECT_FALSE(fs::exists(settings_path(data, id)));
}

TEST_P(Restores, CtrlCDuringTheImportLeavesNoVolume) {
  // A few hundred MB in many files, so that the import takes a while.
  {
    // 30000 files of 10240 bytes, in folders d0 to d29 with 1000 each (i / 1000), about 300 MB in
    // all.
    std::ofstream big(tar_of(pages), std::ios::binary);
    const std::string bytes(10240, 'p');
    for (int i = 0; i < 30000; ++i) big << tar_file("d" + std::to_string(i / 1000) + "/f" + std::to_string(i), bytes);
    big << tar_end();
  }
  ASSERT_TRUE(write_file_atomically(tar_of(notes), tar_end()));
  ASSERT_TRUE(write_file_atomically(backup / "settings.env", "E2E_SECRET=0123456789abcdef\n"));
  const fs::path out = home_.path() / "out.txt";
  const fs::path err = home_.path() / "err.txt";

  // As a terminal runs it: zelk leads its own process group, and Ctrl-C goes to the group.
  const std::vector<std::string> words{"/usr/bin/env", "ZELK_HOME=" + path_to_utf8(data), "PATH=" + zelk_path(),
                                       ZELK_BINARY,    "restore",  id,  path_to_utf8(backup)};
  std::vector<char*> argv;
  // execv takes char* but doesn't change the strings. words outlives the fork, so the pointers
  // stay valid in the child.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // The child makes itself a group leader and points stdout and stderr at the files, exiting 127
  // if that or the exec fails. The parent sets the same group as well, so the group exists before
  // kill(-child) whichever of the two runs first.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(child, child);

  // Once the first files are in the volume, the import is under way.
  bool importing = false;
  // Up to 3000 polls of 5 ms. The first folder appearing in the volume means the import is
  // writing.
  for (int attempt = 0; attempt < 3000 && !importing; ++attempt) {
    if (std::optional<fs::path> inside = mountpoint(pages)) {
      std::error_code error;
      importing = fs::exists(*inside / "d0", error);
    }
    if (!importing) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(importing);
  // A negative pid sends the signal to every process in that group.
  ASSERT_EQ(::kill(-child, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // The program must exit by itself with 130 rather than die from the signal.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(read_file(out).value_or("<none>"), "Putting back " + pages + " ...\n");
  // Podman's own words about its import come first; the last line is the restore's.
  const std::string said = read_file(err).value_or("<none>");
  // Only the last line is checked exactly, since Podman's words about the import come before it.
  const std::string last = "zelk: The restore of Keeper was stopped. The volume this restore had made (" + pages +
                           ") is removed again, and the settings are as they were.\n";
  EXPECT_TRUE(said.ends_with(last)) << said;
  // Both volumes and the settings file are gone.
  EXPECT_FALSE(volume_exists(pages));
  EXPECT_FALSE(volume_exists(notes));
  EXPECT_FALSE(fs::exists(settings_path(data, id)));
}

/// One path of a volume as a test compares it: its kind ('f', 'd', 'l'), its bytes or link
/// text, its mode bits and owner.
struct Node {
  // '?' is used for anything other than a file, folder or link.
  char kind = 'd';
  std::string text;
  std::uint32_t mode = 0;
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
  // Equality compares all five fields.
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

// One line per path, in the map's sorted order, with the mode in octal, for example "\"sub/a\" f
// 00644 0:0 \"hi\"". Comparing these texts makes a failure print both trees in a form that can be
// read.
std::string describe(const Tree& tree) {
  std::string text;
  for (const auto& [path, node] : tree) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%05o", node.mode);
    text += "\"" + path + "\" " + node.kind + " " + mode + " " + std::to_string(node.uid) + ":" +
            std::to_string(node.gid) + " \"" + node.text + "\"\n";
  }
  return text;
}

/// Every path below the folder (the folder itself as ""), as the kernel has it; links are not
/// followed.
Tree tree_of(const fs::path& folder) {
  // lstat doesn't follow links. A path that lstat can't read is left out.
  Tree tree;
  const auto add = [&](const fs::path& path, const std::string& name) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    Node node;
    // 07777 keeps the permission bits and the set-user, set-group and sticky bits.
    node.mode = status.st_mode & 07777;
    node.uid = status.st_uid;
    node.gid = status.st_gid;
    if (S_ISLNK(status.st_mode)) {
      node.kind = 'l';
      // A link's mode is set to 0, so two links compare by their text and owner alone.
      node.mode = 0;
      node.text = fs::read_symlink(path).string();
    } else if (S_ISREG(status.st_mode)) {
      node.kind = 'f';
      node.text = read_file(path).value_or("<unreadable>");
    } else if (!S_ISDIR(status.st_mode)) {
      node.kind = '?';
    }
    tree[name] = node;
  };
  add(folder, "");
  std::error_code error;
  // recursive_directory_iterator doesn't follow folder links by default, so the walk never leaves
  // the folder through a link. It stops at the first error.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Paths are relative to the folder with '/' separators, matching the entry paths ReaderSaw
    // stores.
    add(it->path(), it->path().lexically_relative(folder).generic_string());
  }
  return tree;
}

/// What our reader takes from an archive, and the volume that the entries make, in order.
struct ReaderSaw final : TarSink {
  // Starts with the volume's own folder, 0755 owned by 0:0, which the restored volume must match.
  Tree tree{{"", Node{'d', {}, 0755, 0, 0}}};
  std::string current;

  // Applies one entry as a write into a volume would. A file or folder takes the entry's mode and
  // owner; a link keeps its text with mode 0.
  void entry(const TarEntry& entry) override {
    Node node{'f', {}, entry.mode, entry.uid, entry.gid};
    if (entry.kind == TarEntry::Kind::Folder) node.kind = 'd';
    if (entry.kind == TarEntry::Kind::Symlink) {
      node = Node{'l', entry.link, 0, entry.uid, entry.gid};
    } else if (entry.kind == TarEntry::Kind::HardLink) {
      // The same file under another name: its bytes and mode, the link's owner.
      node = tree.at(entry.link);
      // A hard link is the same file under two names: it takes the target's bytes and mode, and
      // the link entry's owner is written back to the target as well.
      node.uid = entry.uid;
      node.gid = entry.gid;
      tree.at(entry.link) = node;
    }
    const auto found = tree.find(entry.path);
    // Anything other than a folder over a folder first drops every path below the old one. For
    // example, a file "x" after a folder "x" holding "x/a" leaves only the file "x". A folder over
    // a folder keeps its children but takes the new mode and owner.
    if (found != tree.end() && !(found->second.kind == 'd' && node.kind == 'd')) {
      // What was there goes, and what was below it.
      for (auto below = tree.lower_bound(entry.path + "/");
           below != tree.end() && below->first.starts_with(entry.path + "/");) {
        below = tree.erase(below);
      }
    }
    tree[entry.path] = node;
    current = entry.path;
  }
  // Data is appended to the most recent entry, so a file's text builds up over several calls.
  void bytes(std::string_view bytes) override { tree[current].text.append(bytes); }
  void end() override {}
};

TEST_P(Restores, HostileArchivesWriteNothingOutsideAndLeaveWhatOurReaderTook) {
  const fs::path outside = home_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim", std::ios::binary) << "original\n";
  // A snapshot of the outside folder, compared after every case.
  const Tree canary = tree_of(outside);
  const std::string target = path_to_utf8(outside);
  std::string climb;
  // Sixteen "../" and then the target without its leading "/": a relative name that climbs to the
  // root and comes back down to outside. For a target "/tmp/t/outside" it is sixteen "../"
  // followed by "tmp/t/outside".
  for (int i = 0; i < 16; ++i) climb += "../";
  climb += target.substr(1);

  // A gzip stream (of a tar that writes through a link out) whose first 512 bytes are also a
  // tar header with a right checksum, made by Python's zlib.
  const fs::path gzip_file = home_.path() / "gzip.tar";
  const std::string gz = [&] {
    const fs::path maker = home_.path() / "make_gzip.py";
    std::ofstream(maker, std::ios::binary) << R"(
import io, struct, sys, tarfile, zlib
inner = io.BytesIO()
with tarfile.open(fileobj=inner, mode='w', format=tarfile.USTAR_FORMAT) as t:
    link = tarfile.TarInfo('esc'); link.type = tarfile.SYMTYPE; link.linkname = sys.argv[1]; t.addfile(link)
    data = b'overwritten\n'; f = tarfile.TarInfo('esc/victim'); f.size = len(data); t.addfile(f, io.BytesIO(data))
raw = inner.getvalue()
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
body = packer.compress(raw) + packer.flush()
extra = 1012
head = bytearray(b'\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff' + struct.pack('<H', extra) + bytes(extra))
head[100:108] = b'0000644\x00'; head[108:116] = b'0000000\x00'; head[116:124] = b'0000000\x00'
head[124:136] = b'00000000000\x00'; head[136:148] = b'00000000000\x00'; head[156:157] = b'0'
head[257:265] = b'ustar\x0000'; head[148:156] = b' ' * 8
head[148:156] = b'%06o\x00 ' % sum(head[:512])
open(sys.argv[2], 'wb').write(bytes(head) + body + struct.pack('<II', zlib.crc32(raw), len(raw)))
)";
    // python3 writes the file. An empty result makes the ASSERT below fail.
    auto made = runner_.run_captured("python3", {path_to_utf8(maker), target, path_to_utf8(gzip_file)}, 60s);
    EXPECT_TRUE(made && made->success());
    return read_file(gzip_file).value_or("");
  }();
  ASSERT_FALSE(gz.empty());

  // The entries hidden inside the size of the type-NUL folder in the first case: a link out and a
  // file through it, a device, and a set-user file.
  const std::string hidden = tar_entry("esc", '2', target) + tar_file("esc/victim", "overwritten\n") +
                             tar_entry("null", '3') + tar_file("suid", "#!/bin/sh\n", 04755);
  // Two links whose texts stay inside, but which leave through each other: "deep" is the
  // volume's own folder, so "deep/deep/..." climbs no lower than it, and the ".." after it does.
  std::string through;
  for (int i = 0; i < 16; ++i) through += "deep/";
  const std::string links = tar_entry("deep", '2', ".") + tar_entry("l", '2', through + climb);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case either is refused by our reader or goes back; the test takes its expectation from
  // check_volume_tar's result, not from the case.
  const Case cases[] = {
      {"a type-NUL folder whose size hides entries",
       tar_file("ok", "fine\n") + tar_header({"hide/", '\0', hidden.size(), {}}) + hidden + tar_end()},
      {"a pax GNU.sparse.name after links that leave through each other",
       links + tar_pax({{"GNU.sparse.name", "l/victim"}}) + tar_file("x", "overwritten\n") + tar_end()},
      {"a file through links that leave through each other", links + tar_file("l/victim", "overwritten\n") + tar_end()},
      {"a gzip stream whose first block is a tar header", gz},
      {"a file through a link out", tar_entry("esc", '2', target) + tar_file("esc/victim", "overwritten\n") + tar_end()},
      {"an absolute name", tar_file(target + "/victim", "overwritten\n") + tar_end()},
      {"a name with \"..\"", tar_file(climb + "/victim", "overwritten\n") + tar_end()},
      {"a hard link out", tar_entry("h", '1', climb + "/victim") + tar_end()},
      {"a hard link through a link", tar_entry("esc", '2', target) + tar_entry("h", '1', "esc/victim") + tar_end()},
      {"a hard link to a later file", tar_entry("h", '1', "later") + tar_file("later", "x") + tar_end()},
      {"a device", tar_entry("null", '3') + tar_end()},
      {"a fifo", tar_entry("pipe", '6') + tar_end()},
      {"a contiguous file", tar_entry("c", '7') + tar_end()},
      {"a global pax header", tar_pax({{"path", "esc/victim"}}, 'g') + tar_file("x", "") + tar_end()},
      {"an extended attribute", tar_pax({{"SCHILY.xattr.security.capability", "x"}}) + tar_file("x", "") + tar_end()},
      {"a file whose name ends in \"/\"", tar_file("f/", "") + tar_end()},
      {"pax and GNU long names together",
       tar_pax({{"path", "a"}}) + tar_gnu_long('L', "b") + tar_file("x", "") + tar_end()},
      {"a cut archive", tar_file("a", "hi") + tar_file("b", std::string(3000, 'b')).substr(0, 1500)},
      // What is ordinary app data goes back as it was read.
      {"a link whose text climbs out", tar_entry("up", '2', climb) + tar_end()},
      {"links whose texts leave the volume",
       tar_entry("current", '2', "/data/releases/v2") + tar_entry("out", '2', target) + links + tar_end()},
      {"a set-group folder and a set-user file",
       tar_entry("shared/", '5', {}, 02775) + tar_file("shared/suid", "#!/bin/sh\n", 04755) +
           tar_file("shared/sgid", "x", 02755) + tar_end()},
      {"a hard link to an earlier file", tar_file("f", "same\n", 0640) + tar_entry("h", '1', "./f") + tar_end()},
      {"a file put where a link out was",
       tar_entry("x", '2', target + "/victim") + tar_file("x", "replaced\n") + tar_end()},
  };
  // notes stays an empty archive for every case.
  ASSERT_TRUE(write_file_atomically(tar_of(notes), tar_end()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file_atomically(tar_of(pages), c.bytes));
    ReaderSaw saw;
    // The reader's result sets the expectation. A refusal means the restore fails with exactly
    // that error plus made_again and leaves no volume; an acceptance means the volume must match
    // saw.tree path by path.
    const auto read = check_volume_tar(tar_of(pages), &saw);

    const ProgramRun restore = zelk({"restore", id, path_to_utf8(backup)});
    // In every case, accepted or refused, nothing outside changes.
    EXPECT_EQ(tree_of(outside), canary);
    if (!read) {
      EXPECT_EQ(restore.code, 1);
      EXPECT_EQ(restore.err, "zelk: " + read.error() + "\n" + made_again(pages) + "\n");
      EXPECT_FALSE(volume_exists(pages));
      EXPECT_FALSE(volume_exists(notes));
    } else {
      EXPECT_EQ(restore.code, 0) << restore.err;
      const std::optional<fs::path> inside = mountpoint(pages);
      ASSERT_TRUE(inside.has_value());
      EXPECT_EQ(describe(tree_of(*inside)), describe(saw.tree));
      // Both volumes are removed, so the next case starts without them.
      ASSERT_TRUE(run_runtime({"volume", "rm", pages, notes}));
    }
  }
}

TEST_P(Restores, AFileSwappedAfterOurReadBeganChangesNothing) {
  const fs::path outside = home_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim", std::ios::binary) << "original\n";
  // The 1 MiB file makes reading the good archive take long enough for the swap to happen while it
  // runs.
  const std::string good = tar_file("a", "good\n") + tar_file("b", std::string(1 << 20, 'b')) + tar_end();
  const std::string hostile =
      tar_entry("a", '2', path_to_utf8(outside)) + tar_file("a/victim", "overwritten\n") + tar_end();
  ASSERT_TRUE(write_file_atomically(tar_of(pages), good));
  ASSERT_TRUE(write_file_atomically(tar_of(notes), tar_end()));
  // The hostile copy is kept in the backup folder, so the rename below stays on one filesystem.
  const fs::path swap = backup / "swap.tmp";
  ASSERT_TRUE(write_file_atomically(swap, hostile));

  // The watcher puts the hostile file in place the moment the copy is opened, and again when
  // it is closed.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  // Watches the backup folder for any file in it being opened or closed.
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, backup.c_str(), IN_OPEN | IN_CLOSE), 0);
  std::atomic<int> swaps{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const std::string wanted = pages + ".tar";
    alignas(inotify_event) char buffer[4096];
    // Ends after two swaps, or once done is set; the 50 ms poll timeout lets it see done even when
    // no event comes.
    while (swaps < 2 && !done) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = ::read(watch, buffer, sizeof buffer);
      if (got <= 0) return;
      // Events differ in length: a header plus len bytes of name. len 0 is an event on the folder
      // itself.
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || wanted != event->name) continue;
        std::error_code error;
        // rename puts a new file under the name; a descriptor already open on the old file still
        // reads the good bytes.
        fs::copy_file(swap, backup / "swapped.tmp", fs::copy_options::overwrite_existing, error);
        fs::rename(backup / "swapped.tmp", tar_of(pages), error);
        // error holds the rename's outcome, so a swap counts only when the hostile file took the
        // name.
        if (!error) ++swaps;
      }
    }
  });

  const ProgramRun restored = zelk({"restore", id, path_to_utf8(backup)});
  // Set after the restore ends, so the watcher stops even after fewer than two swaps.
  done = true;
  watcher.join();
  ::close(watch);
  // At least one swap must have happened, or the test shows nothing.
  EXPECT_GE(swaps.load(), 1);
  ASSERT_EQ(restored.code, 0) << restored.err;
  // The file on disk is now the hostile one, yet the volume holds the good data and nothing
  // outside changed.
  EXPECT_EQ(read_file(tar_of(pages)).value_or("<none>"), hostile);
  EXPECT_EQ(read_file(outside / "victim").value_or("<none>"), "original\n");
  const fs::path inside = mountpoint(pages).value();
  EXPECT_EQ(read_file(inside / "a").value_or("<none>"), "good\n");
  EXPECT_EQ(fs::file_size(inside / "b"), 1u << 20);
}

// This suite runs only with Podman.
INSTANTIATE_TEST_SUITE_P(Runtimes, Restores, ::testing::Values(RuntimeUnderTest{"podman", "Podman"}), runtime_name);

}  // namespace
}  // namespace zelk::e2e
