/*
 * Runs the wrappers over Linux system calls against real files, pipes, processes and sockets. A
 * failure is expected back as one sentence that names the step, its target and the system's reason
 * with its number, so many checks compare whole error texts. Descriptors that the wrappers open
 * are tested for close-on-exec, and some calls have a quiet form that answers a bare errno
 * instead. Tests that need files work in a TempDir of their own, and later steps of a test often
 * build on what earlier ones left there, so their order matters.
 */
#include "core/sys.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::read_all;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;

namespace {

// Close-on-exec is a flag of the descriptor, not of the open file, hence F_GETFD and not F_GETFL.
// The descriptor must be open: for a closed one fcntl gives -1, in which this bit is set too, so
// callers assert the descriptor first.
bool closes_on_exec(const sys::Fd& fd) { return (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0; }

// Gathers bare names into a set because directory_iterator gives entries in no fixed order.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(Sys, FailuresNameTheStepThePathAndTheReason) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  // The temp folder is still empty, so these calls meet ENOENT, which is error 2 on Linux.
  EXPECT_EQ(sys::rename(tmp / "a", tmp / "b").error(),
            "could not rename " + t + "/a to " + t + "/b: No such file or directory (os error 2)");
  EXPECT_EQ(sys::open(tmp / "none", {}).error(), "could not open " + t + "/none: No such file or directory (os error 2)");
  // The what option replaces the verb of the sentence: with "read" the same failed open says
  // "could not read".
  EXPECT_EQ(sys::open(tmp / "none", {.what = "read"}).error(),
            "could not read " + t + "/none: No such file or directory (os error 2)");
  EXPECT_EQ(sys::remove_dir(tmp / "none").error(),
            "could not remove the folder " + t + "/none: No such file or directory (os error 2)");
  // The parent "no" is missing, and make_dir makes one folder without its parents.
  EXPECT_EQ(sys::make_dir(tmp / "no/deeper", 0700).error(),
            "could not create the folder " + t + "/no/deeper: No such file or directory (os error 2)");
  EXPECT_EQ(sys::stat(tmp / "none", false).error(),
            "could not look at " + t + "/none: No such file or directory (os error 2)");

  // The answers that are not failures: a missing file asked for with
  // missing_ok, a folder that is there already.
  auto missing = sys::open(tmp / "none", {.missing_ok = true});
  // Two levels to check: the Result holds a value, so nothing failed, but the descriptor in it is
  // empty.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // The value tells whether this call made the folder: true the first time, false the second.
  EXPECT_EQ(sys::make_dir(tmp / "d", 0700), true);
  EXPECT_EQ(sys::make_dir(tmp / "d", 0700), false);
}

// The descriptors live in an inner block, so leaving it destroys them, and their closing can then
// be checked from outside.
TEST(Sys, DescriptorsAreClosedOnExecAndWhenDropped) {
  TempDir tmp;
  write_file(tmp / "f", "abc");
  int number = -1;
  {
    auto fd = sys::open(tmp / "f", {});
    ASSERT_TRUE(fd);
    EXPECT_TRUE(closes_on_exec(*fd));
    // Kept as a plain number because fd itself is gone when the number is probed after the block.
    number = fd->get();
    // The limit of 2 cuts the three bytes of the file to "ab".
    EXPECT_EQ(sys::read_all(*fd, 2, tmp / "f").value(), "ab");
    auto dir = sys::open(tmp.path(), {.flags = O_RDONLY | O_DIRECTORY});
    ASSERT_TRUE(dir);
    EXPECT_TRUE(closes_on_exec(*dir));
    // The name is looked up inside the open folder, and O_EXCL makes the call fail if it is there
    // already.
    auto inside = sys::open_at(*dir, tmp.path(), "g", {.flags = O_WRONLY | O_CREAT | O_EXCL, .mode = 0600});
    ASSERT_TRUE(inside);
    EXPECT_TRUE(closes_on_exec(*inside));
    ASSERT_TRUE(sys::write_all(*inside, "xyz", tmp / "g"));
    ASSERT_TRUE(sys::fsync(*inside, tmp / "g"));
    // The folder is synced as well as the file, since fsync on a file does not promise that its
    // entry in the folder has reached the disk.
    ASSERT_TRUE(sys::fsync(*dir, tmp.path()));
    // An explicit close can report a failure, which a destructor has no way to return. Afterwards
    // the object counts as empty.
    ASSERT_TRUE(inside->close(tmp / "g"));
    EXPECT_FALSE(*inside);
    ASSERT_TRUE(sys::rename_at(*dir, tmp.path(), "g", "h"));
    EXPECT_EQ(read_all(tmp / "h"), "xyz");
    auto beneath = sys::open_beneath(tmp.path(), "h", {});
    ASSERT_TRUE(beneath);
    EXPECT_TRUE(closes_on_exec(*beneath));
  }
  // Nothing may open a descriptor between the end of the block and this line, or the system could
  // hand out the same number again and the check would fail.
  EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "the descriptor was left open";
}

// A folder named from outside: nothing below it is reached through a link or
// a "..", whether the kernel has openat2 or the walk one step at a time is used.
TEST(Sys, OpeningBelowAnOutsideFolderNeverLeavesIt) {
  TempDir tmp;
  const fs::path root = tmp / "HQ";
  write_file(root / "Log/x.md", "inside");
  write_file(tmp / "secret.md", "outside");
  // Three links lie inside HQ: "up" leads out to the temp folder, "back" leads to a folder within
  // HQ, and QUEUE.md leads to a file outside. A fourth, beside HQ, leads to HQ itself.
  fs::create_directory_symlink(tmp.path(), root / "up");
  fs::create_directory_symlink(root / "Log", root / "back");
  fs::create_symlink(tmp / "secret.md", root / "QUEUE.md");
  fs::create_directory_symlink(root, tmp / "link-to-HQ");

  using Opener = Result<sys::Fd> (*)(const fs::path&, const fs::path&, const sys::Open&);
  // Both openers run through the same cases, so they must agree on what opens and what is refused,
  // whichever one a kernel leads to.
  for (Opener open : std::initializer_list<Opener>{&sys::open_beneath, &sys::open_beneath_by_steps}) {
    // Empty and "." steps are passed over, so Log//./x.md opens. A ".." is refused even in
    // Log/../Log/x.md, which would end up inside again, and so is an absolute path.
    struct Case {
      fs::path root, rest;
      std::optional<std::string> text;  // none: refused
    } cases[] = {
        {root, "Log/x.md", "inside"},
        {root, "Log//./x.md", "inside"},
        {tmp / "link-to-HQ", "Log/x.md", "inside"},  // the folder itself may be reached through a link
        {root, "up/secret.md", std::nullopt},
        {root, "back/x.md", std::nullopt},  // a link that points back inside is still a link
        {root, "QUEUE.md", std::nullopt},
        {root, "../secret.md", std::nullopt},
        {root, "Log/../Log/x.md", std::nullopt},
        {root, tmp / "secret.md", std::nullopt},
    };
    for (const auto& c : cases) {
      auto fd = open(c.root, c.rest, {.what = "read"});
      // A case without text must fail to open, and the loop moves on because there is no
      // descriptor to read from.
      if (!c.text) {
        EXPECT_FALSE(fd) << c.rest;
        continue;
      }
      ASSERT_TRUE(fd) << c.rest << ": " << fd.error();
      EXPECT_EQ(sys::read_all(*fd, 100, c.rest).value(), *c.text);
    }
    // A path refused for its form gets a sentence of its own, with no system error number in it.
    EXPECT_EQ(open(root, "../secret.md", {.what = "read"}).error(),
              "could not read " + (root / "../secret.md").string() + ": it does not lie within " + root.string());
    // Error 40 is ELOOP, the system's answer when a link turns up where none may be followed.
    EXPECT_NE(open(root, "QUEUE.md", {}).error().find("(os error 40)"), std::string::npos);
    // Here a folder on the way is missing, not just the last name, and missing_ok covers that too.
    auto missing = open(root, "none/x.md", {.missing_ok = true});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);
    EXPECT_EQ(open(root, "Log/none.md", {}).error(),
              "could not open " + (root / "Log/none.md").string() + ": No such file or directory (os error 2)");
    auto made = open(root, "Log/new.md", {.flags = O_WRONLY | O_CREAT, .mode = 0600});
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(sys::write_all(*made, "new", root / "Log/new.md"));
    EXPECT_EQ(read_all(root / "Log/new.md"), "new");
    // Removed so that the second opener also has to create the file; otherwise it would merely
    // open the one left by the first.
    fs::remove(root / "Log/new.md");
  }
}

TEST(Sys, FoldersMadeBelowAnOutsideFolderStayInIt) {
  TempDir tmp;
  const fs::path root = tmp / "HQ";
  fs::create_directories(root);
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", root / "Team");
  // Team is a link to a folder outside, so Library would be made out there if the link were
  // followed. The next check sees that nothing had been made on the far side before the call
  // failed.
  EXPECT_NE(sys::make_dirs_beneath(root, "Team/Library", 0777).error().find("(os error 40)"), std::string::npos);
  EXPECT_TRUE(entries(tmp / "elsewhere").empty());
  EXPECT_FALSE(sys::make_dirs_beneath(root, "../Library", 0777));
  // This is where ../Library would have landed.
  EXPECT_FALSE(fs::exists(tmp / "Library"));
  ASSERT_TRUE(sys::make_dirs_beneath(root, "Docs/Library", 0777));
  // The same call again: folders that are already there are no failure.
  ASSERT_TRUE(sys::make_dirs_beneath(root, "Docs/Library", 0777));
  EXPECT_TRUE(fs::is_directory(root / "Docs/Library"));
}

TEST(Sys, MoreFailuresNameTheStepThePathAndTheReason) {
  TempDir tmp;
  const std::string t = tmp.path().string();
  const std::string missing = ": No such file or directory (os error 2)";
  // UTIME_NOW in the nanoseconds field asks for the current time. The file is missing, so no time
  // gets set.
  const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  // A named string, because make_temp_file writes the name it made back into its argument. The
  // folder "no" does not exist, so here the call fails and the message shows the pattern as it was
  // given.
  std::string pattern = t + "/no/fileXXXXXX";
  // The calls run while the table is being built, and the loop below only compares their texts.
  struct Case {
    std::string error, expected;
  } cases[] = {
      {sys::remove(tmp / "none").error(), "could not remove " + t + "/none" + missing},
      {sys::chmod(tmp / "none", 0600).error(), "could not set the permissions of " + t + "/none" + missing},
      {sys::access(tmp / "none", R_OK).error(), "could not access " + t + "/none" + missing},
      {sys::link(tmp / "none", tmp / "two").error(), "could not link " + t + "/two to " + t + "/none" + missing},
      {sys::set_times(tmp / "none", now).error(), "could not set the times of " + t + "/none" + missing},
      {sys::statx(tmp / "none", false, STATX_MTIME).error(), "could not look at " + t + "/none" + missing},
      {sys::list_dir(tmp / "none").error(), "could not list the folder " + t + "/none" + missing},
      {sys::make_temp_file(pattern).error(), "could not create " + t + "/no/fileXXXXXX" + missing},
      {sys::make_temp_dir(t + "/no/dirXXXXXX").error(), "could not create the folder " + t + "/no/dirXXXXXX" + missing},
      {sys::rename_no_replace(tmp / "none", tmp / "b").error(),
       "could not rename " + t + "/none to " + t + "/b" + missing},
      {sys::stat(tmp / "none", true).error(), "could not look at " + t + "/none" + missing},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
  // The sentence can be taken apart again: system_reason keeps what follows the path, and
  // system_description drops the error number as well.
  EXPECT_EQ(sys::system_reason(cases[0].error), "No such file or directory (os error 2)");
  EXPECT_EQ(sys::system_description(cases[0].error), "No such file or directory");
  // reason_only shortens an error to its reason and lets a success through with its value, as the
  // next line shows.
  EXPECT_EQ(sys::reason_only(sys::stat(tmp / "none", true)).error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(S_ISDIR(sys::reason_only(sys::stat(tmp.path(), true)).value().st_mode));
  // The quiet forms answer with an errno, 0 for success, so a caller can compare it with a
  // constant such as ENOENT.
  EXPECT_EQ(sys::stat_quietly(tmp / "none", false).err, ENOENT);
  EXPECT_EQ(sys::stat_quietly(tmp.path(), false).err, 0);
  EXPECT_TRUE(S_ISDIR(sys::stat_quietly(tmp.path(), false).st.st_mode));
  EXPECT_EQ(sys::access_quietly(tmp / "none", R_OK), ENOENT);
  EXPECT_EQ(sys::access_quietly(tmp.path(), R_OK), 0);

  // Made inside an open folder with its mode, and never twice.
  auto dir = sys::open(tmp.path(), {.flags = O_RDONLY | O_DIRECTORY});
  ASSERT_TRUE(dir);
  auto made = sys::open_at_quietly(*dir, "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made.fd) << made.err;
  EXPECT_TRUE(closes_on_exec(made.fd));
  // Mode 0600 has no group or other bits for a usual umask to clear, so the permissions can be
  // compared exactly.
  EXPECT_EQ(fs::status(tmp / "new").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto again = sys::open_at_quietly(*dir, "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  // A refused open gives an empty descriptor together with its errno.
  EXPECT_FALSE(again.fd);
  EXPECT_EQ(again.err, EEXIST);
}

TEST(Sys, FilesFoldersAndNamesThroughTheWrappers) {
  TempDir tmp;
  write_file(tmp / "a", "0123456789");
  auto fd = sys::open(tmp / "a", {});
  ASSERT_TRUE(fd);
  // The offset comes first, then the largest count: four bytes from offset 3 are "3456".
  EXPECT_EQ(sys::read_at(*fd, 3, 4, tmp / "a").value(), "3456");
  EXPECT_EQ(sys::read_at(*fd, 8, 100, tmp / "a").value(), "89");  // short only at the end
  {
    // Written in place and past the end, the position left where it was.
    TempDir other;
    const fs::path w = other / "w";
    auto out = sys::open(w, {.flags = O_RDWR | O_CREAT, .mode = 0600});
    ASSERT_TRUE(out);
    ASSERT_TRUE(sys::write_all(*out, "0123", w));
    ASSERT_TRUE(sys::write_at(out->get(), 1, "ab", w));
    ASSERT_TRUE(sys::write_at(out->get(), 6, "z", w));
    ASSERT_TRUE(sys::write_all(*out, "!", w));
    // Writing "0123" leaves the position at 4. "ab" at 1 gives "0ab3", "z" at 6 leaves offsets 4
    // and 5 as a gap of zeros, and "!" then lands at 4. The length 7 is spelled out because a zero
    // byte remains at offset 5.
    EXPECT_EQ(read_all(w), std::string("0ab3!\0z", 7));
    // fd was opened with the default options, which do not allow writing, so the system answers
    // EBADF, error 9.
    EXPECT_EQ(sys::write_at(fd->get(), 0, "x", tmp / "a").error(),
              "could not write " + (tmp / "a").string() + ": Bad file descriptor (os error 9)");
  }
  // From offset 7 of ten bytes three are left, so the first read gives 3 although the buffer holds
  // 8. The next gives 0, which means the end of the file.
  ASSERT_TRUE(sys::seek(*fd, 7, tmp / "a"));
  char buf[8];
  EXPECT_EQ(sys::read_some(*fd, buf, sizeof buf, tmp / "a").value(), 3u);
  EXPECT_EQ(std::string_view(buf, 3), "789");
  EXPECT_EQ(sys::read_some(*fd, buf, sizeof buf, tmp / "a").value(), 0u);

  // A rename that must not replace says so and leaves both files as they were.
  write_file(tmp / "b", "b");
  EXPECT_EQ(sys::rename_no_replace(tmp / "a", tmp / "b").value(), false);
  EXPECT_EQ(read_all(tmp / "b"), "b");
  EXPECT_EQ(sys::rename_no_replace(tmp / "a", tmp / "c").value(), true);
  EXPECT_EQ(read_all(tmp / "c"), "0123456789");
  auto dir = sys::open(tmp.path(), {.flags = O_RDONLY | O_DIRECTORY});
  ASSERT_TRUE(dir);
  // b is still in the way, so c stays; d is free, so the file is called d from here on.
  EXPECT_EQ(sys::rename_at_no_replace(*dir, tmp.path(), "c", "b").value(), false);
  EXPECT_EQ(sys::rename_at_no_replace(*dir, tmp.path(), "c", "d").value(), true);
  // A folder in the way, empty or not, is something there too.
  write_file(tmp / "full/inside", "x");
  fs::create_directory(tmp / "staged");
  // A plain rename onto a folder that is not empty fails with an error. This one must answer
  // false, the same as for a file in the way.
  EXPECT_EQ(sys::rename_no_replace(tmp / "staged", tmp / "full").value(), false);
  EXPECT_TRUE(fs::exists(tmp / "full/inside"));
  // The file goes first because remove_dir takes only an empty folder. The clearing up also
  // matters for the exact listing further down.
  ASSERT_TRUE(sys::remove(tmp / "full/inside"));
  ASSERT_TRUE(sys::remove_dir(tmp / "full"));
  ASSERT_TRUE(sys::remove_dir(tmp / "staged"));

  // The existing file comes first, the new name second.
  ASSERT_TRUE(sys::link(tmp / "d", tmp / "e"));
  EXPECT_EQ(read_all(tmp / "e"), "0123456789");
  // d and e are two names of one file, so the mode set through e must show through d.
  ASSERT_TRUE(sys::chmod(tmp / "e", 0700));
  EXPECT_TRUE(sys::access(tmp / "d", X_OK));
  // The access time comes first and the modification time second, so 2000 is the value to read
  // back.
  const struct timespec then[2] = {{1000, 0}, {2000, 0}};
  ASSERT_TRUE(sys::set_times(tmp / "d", then));
  EXPECT_EQ(sys::statx(tmp / "d", true, STATX_MTIME).value().stx_mtime.tv_sec, 2000);
  ASSERT_TRUE(sys::remove(tmp / "e"));
  EXPECT_FALSE(fs::exists(tmp / "e"));

  fs::create_directory(tmp / "sub");
  // What the steps above leave: a and c were renamed away, and e, full and staged were removed.
  const std::set<std::string> expected{"b", "d", "sub"};
  auto names = sys::list_dir(tmp.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()), expected);
  // Listing an open folder leaves it open and listable again.
  for (int round = 0; round < 2; ++round) {
    // Reading a folder moves the position of its open descriptor, so the second round would find
    // nothing if the listing did not start from the beginning again.
    auto again = sys::list_dir(*dir, tmp.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(std::set<std::string>(again->begin(), again->end()), expected);
  }
  // d is a regular file, so removing it as a folder must fail. A find result of 0 means that the
  // sentence begins this way; the system's reason after it is left open.
  EXPECT_EQ(sys::remove_dir_at(*dir, tmp.path(), "d").error().find("could not remove the folder " + (tmp / "d").string()),
            0u);
  ASSERT_TRUE(sys::remove_dir_at(*dir, tmp.path(), "sub"));
  EXPECT_FALSE(fs::exists(tmp / "sub"));

  std::string pattern = (tmp / "tmpXXXXXX").string();
  auto made = sys::make_temp_file(pattern);
  ASSERT_TRUE(made);
  EXPECT_TRUE(closes_on_exec(*made));
  // The X's are replaced in the string itself, which is how the caller learns the name.
  EXPECT_NE(pattern, (tmp / "tmpXXXXXX").string());
  EXPECT_TRUE(fs::is_regular_file(pattern));
  auto folder = sys::make_temp_dir((tmp / "dirXXXXXX").string());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Sys, PipesAndCopiesCloseOnExec) {
  auto pipe = sys::pipe();
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(closes_on_exec(pipe->read));
  EXPECT_TRUE(closes_on_exec(pipe->write));
  // The second argument is the lowest number the copy may get, so it is 20 or the next free one
  // above.
  auto copy = sys::dup(pipe->write.get(), 20);
  ASSERT_TRUE(copy);
  EXPECT_GE(copy->get(), 20);
  EXPECT_TRUE(closes_on_exec(*copy));
  EXPECT_EQ(sys::write_some(copy->get(), "hello", "pipe").value(), 5u);
  char buf[16];
  EXPECT_EQ(sys::read_some(pipe->read, buf, sizeof buf, "pipe").value(), 5u);

  // A full non-blocking pipe takes nothing now, which is no error.
  ASSERT_TRUE(sys::set_nonblocking(pipe->write.get()));
  const std::string block(1 << 16, 'x');
  std::size_t taken = 0;
  // 64 blocks of 64 KiB make 4 MiB, far more than a pipe holds by default, so the later writes
  // meet a full pipe. Nobody reads meanwhile, so without the non-blocking mode set above this loop
  // would hang.
  for (int i = 0; i < 64; ++i) taken += sys::write_some(pipe->write.get(), block, "pipe").value();
  EXPECT_GT(taken, 0u);
  EXPECT_EQ(sys::write_some(pipe->write.get(), block, "pipe").value(), 0u);
  // With a timeout of 0 poll answers at once. The read end counts as ready because bytes are
  // waiting; the write end does not, because the pipe is full.
  pollfd ready{pipe->read.get(), POLLIN, 0};
  EXPECT_EQ(sys::poll({&ready, 1}, 0).value(), 1);
  pollfd none{pipe->write.get(), POLLOUT, 0};
  EXPECT_EQ(sys::poll({&none, 1}, 0).value(), 0);

  // A bare descriptor closed by number is gone.
  const int bare = ::dup(pipe->read.get());
  ASSERT_GE(bare, 0);
  sys::close(bare);
  EXPECT_EQ(::fcntl(bare, F_GETFD), -1);
  EXPECT_EQ(sys::dup(-1).error(), "could not duplicate descriptor -1: Bad file descriptor (os error 9)");
}

TEST(Sys, ChildrenAreSignalledAndReaped) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sleeps until a signal comes. It would leave through _exit, so it cannot run the rest
  // of the test or the exit handlers inherited from the parent.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // The second argument says whether another user's process counts; the child runs as this user,
  // so false will do.
  EXPECT_TRUE(sys::process_there(child, false));
  // An empty optional inside a success means the child is still running.
  EXPECT_FALSE(sys::wait_nohang(child).value().has_value());
  EXPECT_FALSE(sys::has_ended(child).value());
  ASSERT_TRUE(sys::kill(child, SIGTERM));
  // Not reaped by looking: the child stays until the wait.
  for (int i = 0; i < 500 && !sys::has_ended(child).value(); ++i) ::usleep(10'000);
  // The loop above looks up to 500 times, 10 ms apart, so the child has about five seconds to end.
  ASSERT_TRUE(sys::has_ended(child).value()) << "the child did not end on SIGTERM";
  // Asked once more because a look that reaped the child would make this second one fail.
  ASSERT_TRUE(sys::has_ended(child).value());
  // The status is the raw one from the system, to be read with the W macros.
  const int status = sys::wait(child).value();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // Once reaped, the number is no longer a child of this process: waiting gives ECHILD, error 10,
  // and signalling gives ESRCH, error 3.
  const std::string gone = ": No child processes (os error 10)";
  EXPECT_EQ(sys::wait(child).error(), fmt::format("could not wait for process {}{}", child, gone));
  EXPECT_EQ(sys::wait_nohang(child).error(), fmt::format("could not wait for process {}{}", child, gone));
  EXPECT_EQ(sys::kill(child, SIGTERM).error(),
            fmt::format("could not send signal 15 to process {}: No such process (os error 3)", child));
  // The child stayed in its parent's process group and never led one, so no group has its number.
  EXPECT_EQ(sys::kill_group(child, SIGTERM).error(),
            fmt::format("could not send signal 15 to process group {}: No such process (os error 3)", child));
  EXPECT_FALSE(sys::process_there(child, true));
  // Process 1 is there, and another user's: it counts only when others do.
  EXPECT_TRUE(sys::process_there(1, true));
  // For root, process 1 belongs to the same user, so the check holds only for others.
  if (::geteuid() != 0) {
    EXPECT_FALSE(sys::process_there(1, false));
  }
}

// A loopback connection through the socket wrappers: every descriptor closes
// on exec, the bytes arrive whole, and the other end is this user.
TEST(Sys, SocketsCloseOnExecAndCarryTheBytes) {
  auto listener = sys::socket(AF_UNIX, SOCK_STREAM);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_TRUE(closes_on_exec(*listener));
  TempDir tmp;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (tmp / "s").string();
  // sun_path is a short fixed array and the copy takes the closing zero too, so the path must be
  // strictly shorter than it.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const auto* where = reinterpret_cast<const sockaddr*>(&addr);
  ASSERT_TRUE(sys::bind_and_listen(*listener, where, sizeof addr, 4, path));
  auto second = sys::socket(AF_UNIX, SOCK_STREAM);
  ASSERT_TRUE(second);
  // The first bind left a socket file at this path, so a second bind to it is refused.
  EXPECT_EQ(sys::bind_and_listen(*second, where, sizeof addr, 4, path).error(),
            "could not bind to " + path + ": Address already in use (os error 98)");

  auto client = sys::socket(AF_UNIX, SOCK_STREAM);
  ASSERT_TRUE(client);
  // connect answers an errno, 0 for success. It returns before accept is called because the
  // connection waits in the listener's queue, so one thread is enough here.
  EXPECT_EQ(sys::connect(*client, where, sizeof addr), 0);
  sys::Accepted served = sys::accept(listener->get());
  ASSERT_TRUE(served.fd) << served.err;
  EXPECT_TRUE(closes_on_exec(served.fd));
  // Both ends belong to this process, so the peer's user must be our own.
  EXPECT_EQ(sys::peer_user(served.fd.get()).value(), ::getuid());
  ASSERT_TRUE(sys::set_socket_limits(served.fd.get(), std::chrono::seconds(5), std::chrono::seconds(5)));

  const std::string message(200000, 'm');
  // Sent from a second thread because a send may block until the other end has read, and the
  // reading is done below in this one.
  std::thread sender([&] { EXPECT_TRUE(sys::send_all(client->get(), message, "the client")); });
  std::string got;
  char buf[8192];
  // A stream keeps no message boundaries, so pieces of up to 8192 bytes are gathered until the
  // whole length is there.
  while (got.size() < message.size()) {
    auto n = sys::receive_some(served.fd.get(), buf, sizeof buf, "the server");
    ASSERT_TRUE(n) << n.error();
    // 0 means that the stream ended; without this check the loop would go round forever on a short
    // message.
    ASSERT_GT(*n, 0u) << "the stream ended after " << got.size() << " bytes";
    got.append(buf, *n);
  }
  sender.join();
  EXPECT_EQ(got, message);
  // Ending only the sending side lets the server read an orderly end, a count of 0, while the
  // client's descriptor stays open.
  sys::shutdown(client->get(), SHUT_WR);
  EXPECT_EQ(sys::receive_some(served.fd.get(), buf, sizeof buf, "the server").value(), 0u);

  // The client went: a send to it fails with a sentence, never with SIGPIPE.
  *client = sys::Fd();
  // Up to 100 sends are tried, stopping at the first refusal, so the test does not depend on the
  // very first one failing. A SIGPIPE would end the whole test program by default.
  std::optional<std::string> refused;
  for (int i = 0; i < 100 && !refused; ++i)
    if (auto sent = sys::send_some(served.fd.get(), "x", "the server"); !sent) refused = sent.error();
  ASSERT_TRUE(refused) << "a send to a closed peer kept succeeding";
  EXPECT_EQ(*refused, "could not send to the server: Broken pipe (os error 32)");

  // Nobody listening: the connect answers the system's reason.
  auto lone = sys::socket(AF_UNIX, SOCK_STREAM);
  ASSERT_TRUE(lone);
  sockaddr_un none = addr;
  const std::string nowhere = (tmp / "none").string();
  std::memcpy(none.sun_path, nowhere.c_str(), nowhere.size() + 1);
  // No socket file exists at this path, hence ENOENT.
  EXPECT_EQ(sys::connect(*lone, reinterpret_cast<const sockaddr*>(&none), sizeof none), ENOENT);
  // lone was never bound or set to listen, and accept on such a socket gives EINVAL.
  EXPECT_EQ(sys::accept(lone->get()).err, EINVAL);
}

// The lock belongs to the open file: a second open of the same file finds it
// held until the first lets it go.
TEST(Sys, ALockIsHeldByOneOpenFileAtATime) {
  TempDir tmp;
  const fs::path file = tmp / "lock";
  auto first = sys::open(file, {.flags = O_RDWR | O_CREAT, .mode = 0600});
  // Opened separately, not duplicated: a duplicate would share the open file and with it the lock.
  // Both are in one process, so a lock owned by the process would not tell them apart.
  auto second = sys::open(file, {.flags = O_RDWR});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sys::try_lock(*first, file).value(), true);
  EXPECT_EQ(sys::try_lock(*first, file).value(), true);  // already its own
  EXPECT_EQ(sys::try_lock(*second, file).value(), false);
  *first = sys::Fd();
  // Dropping first closed the only descriptor of its open file, which released the lock.
  EXPECT_EQ(sys::try_lock(*second, file).value(), true);
  // An empty Fd holds no open descriptor, so the system's EBADF comes back as a sentence.
  EXPECT_EQ(sys::try_lock(sys::Fd(), file).error(), "could not lock " + file.string() + ": Bad file descriptor (os error 9)");
}
