// Refused writes named relative to the folder a command worked in.
#include "brains/refused_writes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.string());
  return out;
}

TEST(RefusedWrites, CandidateFolders) {
  using V = std::vector<std::string>;
  // A path gives itself and at most four parents, so the seven-part path stops at /a/b/c.
  EXPECT_EQ(texts(command_path_roots("ls /a/b/c/d/e/f/g")), (V{"/a/b/c/d/e/f/g", "/a/b/c/d/e/f", "/a/b/c/d/e",
                                                                 "/a/b/c/d", "/a/b/c"}));
  // /private/tmp/x is reduced to /tmp/x, and the second mention adds nothing.
  EXPECT_EQ(texts(command_path_roots("cat /private/tmp/x; cd /tmp/x;echo hi")), (V{"/tmp/x", "/tmp"}));
  // Paths under /usr and /etc and the bare root give no folders. /usrdata merely begins like /usr
  // and is kept.
  EXPECT_EQ(texts(command_path_roots("/usr/bin/env python3 /etc/hosts / /usrdata/q")), (V{"/usrdata/q", "/usrdata"}));
  // Parents aren't merged across different paths, so /p appears as the parent of /p/q and again by
  // itself.
  EXPECT_EQ(texts(command_path_roots("a=\"/p/q\"|(cd '/p')")), (V{"/p/q", "/p", "/p"}));
  EXPECT_TRUE(command_path_roots("").empty());
}

TEST(RefusedWrites, RelativePathsMadeAbsolute) {
  TempDir tmp;
  // The temporary folder can sit behind a symbolic link, so its real path is used for the expected
  // values.
  const fs::path proj = fs::canonical(tmp.path()) / "o/proj";
  fs::create_directories(proj / "notes");
  fs::create_directories(proj / "out");
  fs::create_directories(proj / "logs");
  const std::string p = proj.string();
  struct Case {
    std::string output, command;
    std::vector<std::string> want;
  };
  // A relative path counts only if its folder exists under a candidate from the command:
  // notes/a.txt needs notes, not the file, and missing/a gives nothing. One line can name a path
  // on both sides of the message, and repeats are reported once.
  const std::vector<Case> cases = {
      {"touch: notes/a.txt: Operation not permitted\n", "cd " + p + " && touch notes/a.txt", {p + "/notes/a.txt"}},
      {"PermissionError: [Errno 1] Operation not permitted: 'out/x.csv'", "python3 " + p + "/run.py",
       {p + "/out/x.csv"}},
      {"cp: missing/a: Operation not permitted", "cd " + p, {}},
      {"cp: ../notes/a: Operation not permitted", "cd " + p, {}},
      {"cp: ./logs/a: Read-only file system\r\n", "cd " + p, {p + "/logs/a"}},
      {"touch: notes/a: Operation not permitted", "/usr/bin/env touch /etc/hosts", {}},
      {"x notes/a: Operation not permitted\ny notes/a: Operation not permitted", "cd " + p, {p + "/notes/a"}},
      {"w notes/b: Read-only file system: out/c", "cd " + p, {p + "/notes/b", p + "/out/c"}},
      {"Read-only file system notes/b: Operation not permitted", "cd " + p, {p + "/notes/b"}},
      {"w ~/notes/b: Operation not permitted: /abs/x", "cd " + p, {}},
      {"nothing refused here notes/a", "cd " + p, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(refused_system_paths(c.output, c.command), c.want) << c.output;
}

}  // namespace
}  // namespace tamlix::brains
