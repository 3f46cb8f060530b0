/*
 * Exercises directory listing, tree removal, renaming without replacement, path status and the
 * check that an open file still has its name, all against real entries in a fresh temporary
 * directory. Symbolic links appear in most of these tests, since the functions must report or
 * remove the link itself and leave its target alone. A last test covers environment variables and
 * needs no directory.
 */
#include "platform/directory_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/path_kind.h"

namespace keldorn::platform {
namespace {

class DirectoryEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/keldorn-entries-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void touch(const std::string& name) {
    int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY, 0600);
    // A failed assertion here returns from touch only; the calling test goes on, marked as failed.
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  std::string dir_;
};

TEST_F(DirectoryEntriesTest, ListsEveryKindWithoutFollowingLinks) {
  touch("file");
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  // A relative target resolves from the directory holding the link, so this one does lead to a
  // directory and would show up as one if it were followed.
  ASSERT_EQ(::symlink("sub", path("link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  auto entries = list_directory_entries(dir_);
  ASSERT_TRUE(entries) << entries.error().message();
  std::map<std::string, PathKind> kinds;
  // The map makes the order of the listing irrelevant, while the comparison of whole maps still
  // catches any extra name, such as the dot entries.
  for (const auto& e : *entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, PathKind>{{"file", PathKind::RegularFile},
                                                    {"sub", PathKind::Directory},
                                                    {"link-to-dir", PathKind::Symlink},
                                                    {"dangling", PathKind::Symlink},
                                                    {"fifo", PathKind::Other}}));
  auto missing = list_directory_entries(path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), OsErrorKind::NotFound);
  // os_text leaves out the path and operation that message carries.
  EXPECT_EQ(missing.error().os_text(), "No such file or directory");
}

TEST_F(DirectoryEntriesTest, RemoveTreeRemovesLinksNotTheirTargets) {
  std::string outside = path("outside");
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  touch("outside/keep");
  ASSERT_EQ(::mkdir(path("tree").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("tree/a").c_str(), 0700), 0);
  touch("tree/a/f");
  touch("tree/g");
  // The link leads out of the tree to a directory with a file in it, so a removal that followed
  // links would delete that file.
  ASSERT_EQ(::symlink(outside.c_str(), path("tree/link").c_str()), 0);

  ASSERT_TRUE(remove_directory_tree(path("tree")));
  EXPECT_FALSE(path_exists(path("tree")).value());
  EXPECT_TRUE(path_exists(path("outside/keep")).value());
}

TEST_F(DirectoryEntriesTest, RenameNoReplaceKeepsAnExistingEmptyDirectory) {
  ASSERT_EQ(::mkdir(path("staging").c_str(), 0700), 0);
  touch("staging/f");
  // A plain rename may replace an empty directory, so this target shows that the refusal comes
  // from the no-replace rule and not from the target having contents.
  ASSERT_EQ(::mkdir(path("target").c_str(), 0700), 0);

  auto refused = rename_no_replace(path("staging"), path("target"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OsErrorKind::AlreadyExists);
  // A refused rename must leave the source complete.
  EXPECT_TRUE(path_exists(path("staging/f")).value());

  ASSERT_TRUE(rename_no_replace(path("staging"), path("fresh")));
  EXPECT_TRUE(path_exists(path("fresh/f")).value());
  EXPECT_FALSE(path_exists(path("staging")).value());
}

TEST_F(DirectoryEntriesTest, PathStatusReportsKindAndSize) {
  touch("f");
  // truncate extends the empty file without writing data; the reported size is the length, not the
  // space used on disk.
  ASSERT_EQ(::truncate(path("f").c_str(), 70000), 0);
  ASSERT_EQ(::symlink("f", path("l").c_str()), 0);
  auto file = path_status(path("f"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, PathKind::RegularFile);
  EXPECT_EQ(file->size, 70000u);
  // The link is reported as itself, although its target is a regular file.
  EXPECT_EQ(path_status(path("l"))->kind, PathKind::Symlink);
  EXPECT_EQ(path_status(path("none")).error().kind(), OsErrorKind::NotFound);
}

// A kept handle of "f" against what happened to the name since it was opened.
TEST_F(DirectoryEntriesTest, FileHasNameUntilErasedOrReplaced) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so the directory has to
    // come in as an argument.
    void (*change)(const std::string& dir);
    bool has_name;
  };
  // Each case alters the directory while a handle to the first file stays open. The answer depends
  // on whether the path itself still leads to that inode, not on whether the file still exists
  // somewhere.
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"written in place",
       [](const std::string& d) { ASSERT_EQ(::truncate((d + "/f").c_str(), 512), 0); }, true},
      {"erased", [](const std::string& d) { ::unlink((d + "/f").c_str()); }, false},
      {"renamed over",
       [](const std::string& d) {
         ::close(::open((d + "/g").c_str(), O_CREAT | O_WRONLY, 0600));
         // The name exists again afterwards but belongs to a new inode, so finding the path is not
         // enough.
         ASSERT_EQ(::rename((d + "/g").c_str(), (d + "/f").c_str()), 0);
       },
       false},
      {"renamed away",
       [](const std::string& d) { ASSERT_EQ(::rename((d + "/f").c_str(), (d + "/h").c_str()), 0); },
       false},
      {"named by a link to it",
       [](const std::string& d) {
         // Opening the path would still reach the held file, but lstat sees the inode of the link,
         // which differs.
         ASSERT_EQ(::rename((d + "/f").c_str(), (d + "/h").c_str()), 0);
         ASSERT_EQ(::symlink("h", (d + "/f").c_str()), 0);
       },
       false},
      {"another hard link left",
       [](const std::string& d) {
         // The second link keeps the count at 1 after the unlink, so the early answer for a count
         // of 0 does not apply and the missing path decides.
         ASSERT_EQ(::link((d + "/f").c_str(), (d + "/h").c_str()), 0);
         ::unlink((d + "/f").c_str());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave g or h behind, and an existing h would make the hard link and the
    // symbolic link fail.
    std::system(("rm -f '" + path("f") + "' '" + path("g") + "' '" + path("h") + "'").c_str());
    touch("f");
    // The open handle keeps the inode in use, so its number cannot pass to a file created later.
    auto file = File::open(path("f"), OpenOptions::read_only());
    ASSERT_TRUE(file);
    c.change(dir_);
    auto named = file_has_name(*file, path("f"));
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(*named, c.has_name);
  }
}

TEST(Environment, SetEmptyAndUnsetDiffer) {
  ::setenv("KELDORN_PLATFORM_TEST_VAR", "", 1);
  // A variable set to nothing is still present, so it yields an empty string and not nullopt.
  EXPECT_EQ(environment_variable("KELDORN_PLATFORM_TEST_VAR"), std::optional<std::string>(""));
  ::unsetenv("KELDORN_PLATFORM_TEST_VAR");
  EXPECT_EQ(environment_variable("KELDORN_PLATFORM_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace keldorn::platform
