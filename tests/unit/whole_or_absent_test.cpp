// A folder or file made anew never takes over what is at its name: a finished folder's name
// held by another folder, even an empty one, and a file already there, are left as they are.

#include "whole_or_absent.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "test_folder.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

TEST(WholeOrAbsent, ARenameNeverReplacesAFolderOfThatNameEvenAnEmptyOne) {
  TestFolder folder;
  const fs::path working = folder.path() / ".solo.incomplete";
  const fs::path finished = folder.path() / "solo";
  ASSERT_TRUE(make_fresh_folder(working));
  ASSERT_TRUE(write_fresh_file(working / "settings.env", "KEY=1\n"));
  fs::create_directory(finished);

  auto renamed = rename_fresh(working, finished);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind, FailureKind::Taken) << renamed.error().text;
  EXPECT_TRUE(fs::is_empty(finished));
  EXPECT_EQ(read_file(working / "settings.env").value_or(""), "KEY=1\n");
}

TEST(WholeOrAbsent, ANewFileIsNeverWrittenOverAFileThatIsThere) {
  TestFolder folder;
  const fs::path file = folder.path() / "settings.env";
  ASSERT_TRUE(write_file_atomically(file, "theirs\n"));
  auto written = write_fresh_file(file, "ours\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, FailureKind::Taken) << written.error().text;
  EXPECT_EQ(read_file(file).value_or(""), "theirs\n");
}

}  // namespace
}  // namespace zelk
