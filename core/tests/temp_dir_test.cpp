// The tests' throw-away folders: they go with everything in them when their guard goes or the test
// program ends, also when a sanitizer or an ending signal ends it, and a forked child never takes
// its parent's.

#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_ASAN 1
#endif

namespace kv::test {
namespace {
namespace fs = std::filesystem;

// Points TMPDIR at ROOT for its lifetime.
class TmpdirAt {
 public:
  explicit TmpdirAt(const fs::path& root) {
    if (const char* v = std::getenv("TMPDIR")) old_ = v;
    ::setenv("TMPDIR", root.c_str(), 1);
  }
  ~TmpdirAt() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

bool empty_folder(const fs::path& dir) { return fs::is_directory(dir) && fs::is_empty(dir); }

// Something below the folder, so removal has to go deep.
void fill(const fs::path& dir) {
  fs::create_directories(dir / "a" / "b");
  std::ofstream(dir / "a" / "b" / "file") << "text";
}

TEST(TempDir, MadeBelowTmpdirPrivateAndRemovedWithItsContents) {
  TempDir root("kv-root-");
  TmpdirAt at(root.path());
  fs::path made;
  {
    TempDir dir("kv-case-");
    made = dir.path();
    EXPECT_EQ(made.parent_path(), root.path());
    EXPECT_TRUE(made.filename().string().starts_with("kv-case-")) << made;
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fill(dir.path());
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(empty_folder(root.path()));
}

TEST(TempDir, MovedGuardRemovesOnceAndAssignedGuardRemovesItsOldFolder) {
  TempDir root("kv-root-");
  TmpdirAt at(root.path());
  std::optional<TempDir> first(std::in_place, "kv-first-");
  const fs::path first_path = first->path();
  TempDir second = std::move(*first);
  first.reset();  // the moved-from guard removes nothing
  EXPECT_TRUE(fs::is_directory(first_path));

  TempDir third("kv-third-");
  const fs::path third_path = third.path();
  fill(third_path);
  third = std::move(second);
  EXPECT_FALSE(fs::exists(third_path));
  EXPECT_EQ(third.path(), first_path);
}

TEST(TempDir, MissingRootThrowsInsteadOfWritingElsewhere) {
  TempDir root("kv-root-");
  TmpdirAt at(root.path() / "gone");
  EXPECT_THROW(TempDir("kv-case-"), std::runtime_error);
  EXPECT_THROW(temp_dir_until_exit("kv-case-"), std::runtime_error);
  EXPECT_TRUE(empty_folder(root.path()));
}

TEST(TempDirUntilExit, StaysUntilTheEndAndAForkedChildLeavesItAlone) {
  TempDir root("kv-root-");
  TmpdirAt at(root.path());
  const fs::path kept = temp_dir_until_exit("kv-kept-");
  EXPECT_EQ(kept.parent_path(), root.path());
  fill(kept);

  // A child that ends through the exit handlers keeps its hands off the parent's folder, but
  // removes its own.
  const fs::path child_marker = root.path() / "child-made";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string own = temp_dir_until_exit("kv-child-");
    std::ofstream(child_marker) << own;
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(kept / "a" / "b" / "file"));
  std::string child_dir;
  std::getline(std::ifstream(child_marker), child_dir);
  EXPECT_FALSE(child_dir.empty());
  EXPECT_FALSE(fs::exists(child_dir)) << child_dir;

  remove_temp_dirs_until_exit();
  EXPECT_FALSE(fs::exists(kept));
}

// An interrupted run (ctest's Ctrl-C, its timeout) ends the program with one of these: both kinds
// of folder go, deep contents and all, the parent's folder (made before the child was forked)
// stays, and the signal still ends the program.
TEST(TempDirDeathTest, RemovedWhenASignalEndsTheProgram) {
  TempDir root("kv-root-");
  TmpdirAt at(root.path());
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          TempDir guarded("kv-guarded-");
          fill(guarded.path());
          fill(guarded.path() / "a" / "b" / "c" / "d");
          const std::string kept = temp_dir_until_exit("kv-kept-");
          fill(kept);
          ::kill(::getpid(), sig);
          // Not reached: the signal ends the program before the guards could remove anything.
          std::_Exit(0);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_TRUE(empty_folder(root.path()));
  }
}

#ifdef KV_TEST_ASAN
TEST(TempDirUntilExitDeathTest, RemovedWhenASanitizerReportEndsTheProgram) {
  TempDir root("kv-root-");
  TmpdirAt at(root.path());
  EXPECT_DEATH(
      {
        const std::string dir = temp_dir_until_exit("kv-doomed-");
        std::ofstream(dir + "/file") << "text";
        volatile char* bytes = new char[4];
        bytes[8] = 1;  // past the end: the sanitizer reports it and ends the program
        delete[] bytes;
      },
      "heap-buffer-overflow");
  EXPECT_TRUE(empty_folder(root.path()));
}
#endif

}  // namespace
}  // namespace kv::test
