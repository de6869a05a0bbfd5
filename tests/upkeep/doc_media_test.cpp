// Design-doc pictures and sounds read from a real repository's copy of the
// hub's main: each refusal in its order, the same-content check, the size
// limit, and git's filters applied to the bytes.
#include "upkeep/doc_media.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;

// A repository whose copy of the hub's main is just a local ref, so no remote is needed. repo()
// wraps it in the functions that read_doc_media works through. They hold a pointer to this object,
// so a DocMediaRepo must not outlive its Project.
struct Project {
  test::TempDir tmp;
  fs::path dir = tmp / "game";
  // Cleared to play a project that isn't shared: shared_main then gives no value.
  bool shared = true;

  Project() {
    fs::create_directories(dir);
    // The branch isn't called main, so a reader that looked at a local main instead of the hub's
    // would find nothing.
    git({"init", "-q", "-b", "work"});
    git({"config", "user.email", "ana@example.com"});
    git({"config", "user.name", "Ana"});
  }
  // A failing command marks the test as failed but doesn't stop it; the caller goes on with an
  // empty text. The output is trimmed, so an id comes without its newline.
  std::string git(const std::vector<std::string>& args) const {
    auto run = core::run_script_with_timeout(command(args), "git", 60);
    EXPECT_TRUE(run && run->success) << (run ? run->stderr : run.error());
    return run ? std::string(core::trim_text(run->stdout)) : std::string();
  }
  // Only builds the command and doesn't run it, so the reader can be handed the same setup and run
  // it in its own way.
  core::Command command(const std::vector<std::string>& args) const {
    core::Command c;
    c.program = "git";
    c.args = args;
    c.folder = dir;
    // Git reads no configuration of the machine's own.
    c.env_set = {{"HOME", tmp.path().string()}, {"XDG_CONFIG_HOME", tmp.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    return c;
  }
  // Commits the file and makes that commit the hub's main; its object id.
  std::string on_main(const std::string& path, const std::string& bytes) const {
    // The bytes must differ from what is already committed there, as git commit fails when nothing
    // has changed.
    test::write_file(dir / path, bytes);
    git({"add", "--", path});
    git({"commit", "-q", "-m", "art"});
    // Moves the ref directly, with no push or fetch. A second call for the same path makes the id
    // from the first one outdated.
    git({"update-ref", "refs/remotes/tamlix-hub/main", "HEAD"});
    // HEAD: followed by a path names the file's blob, so the id returned is that of the content
    // and not of the commit.
    return git({"rev-parse", "HEAD:" + path});
  }
  DocMediaRepo repo() const {
    return DocMediaRepo{
        .clean_path =
            [](std::string_view path) {
              // Refuses a path that has no parts, climbs with "..", enters .git in any spelling of
              // its case, or holds a colon anywhere, as c:/x.png does. A single "." passes.
              const auto parts = core::split_runs(path, [](char32_t c) { return c == U'/'; });
              return !parts.empty() && std::none_of(parts.begin(), parts.end(), [](std::string_view p) {
                return p == ".." || core::ascii_lower(p) == ".git" || p.find(':') != std::string_view::npos;
              });
            },
        .shared_main = [this]() -> std::optional<std::string> {
          if (!shared) return std::nullopt;
          return "main";
        },
        .git_output = [this](const std::vector<std::string>& args) -> std::optional<std::string> {
          auto run = core::run_script_with_timeout(command(args), "git", 60);
          // Empty output counts as no answer, the same as a command that failed.
          if (!run || !run->success || run->stdout.empty()) return std::nullopt;
          return run->stdout;
        },
        .git_command = [this](const std::vector<std::string>& args) { return command(args); },
    };
  }
  Result<DocMedia> read(std::string_view path, std::string_view blob) const { return read_doc_media(path, blob, repo()); }
};

TEST(DocMedia, TypesByTheLastExtension) {
  const struct {
    std::string_view path;
    // Case doesn't matter and only the last extension counts. In old.art/cover the dot belongs to
    // the folder, so the file has no type.
    std::optional<std::string> mime;
  } cases[] = {{"art/Cover.PNG", "image/png"}, {"theme.M4A", "audio/mp4"}, {"intro.mp3", "audio/mpeg"},
               {"a.tar.jpeg", "image/jpeg"},   {"x.webp", "image/webp"},  {"x.ogg", "audio/ogg"},
               {"art/cover", std::nullopt},    {"old.art/cover", std::nullopt}, {"notes.txt", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(doc_media_mime(c.path), c.mime) << c.path;
}

TEST(DocMedia, RefusalsComeInTheirOrder) {
  Project p;
  const std::string blob = p.on_main("art/cover.png", "png bytes");
  const struct {
    std::string path;
    std::string blob;
    // The type is checked before the id: notes.txt comes with a bad id too, yet is refused for its
    // type. An id must be 40 hex digits here, so 39, 41 or 63 characters fail, and so does a "g".
    // Only a well-formed path and id get as far as main's own answer.
    std::string error;
  } cases[] = {
      {"notes.txt", "zz", "not a picture or a sound"},
      {"", blob, "not a picture or a sound"},
      {"art/cover.png", blob.substr(0, 39), "no such file"},
      {"art/cover.png", blob + "0", "no such file"},
      {"art/cover.png", std::string(63, 'a'), "no such file"},
      {"art/cover.png", std::string(39, 'a') + "g", "no such file"},
      {"../x.png", blob, "no such file"},
      {"art/.Git/x.png", blob, "no such file"},
      {"c:/x.png", blob, "no such file"},
      {"art/missing.png", blob, "main has no such file"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.read(c.path, c.blob).error(), c.error) << c.path << " " << c.blob;
  p.shared = false;
  EXPECT_EQ(p.read("art/cover.png", blob).error(), "this project isn't shared");
  EXPECT_EQ(p.read("../x.png", blob).error(), "no such file") << "the path is refused before the plan is asked";
}

TEST(DocMedia, OnlyMainsOwnCopyIsRead) {
  Project p;
  // The first blob still exists in the repository after the second commit, so finding the object
  // isn't enough: the id has to be the one main has at this path now.
  const std::string old = p.on_main("art/cover.png", "first");
  const std::string now = p.on_main("art/cover.png", "second");
  EXPECT_EQ(p.read("art/cover.png", old).error(), "main has a newer copy: refresh");
  // The id is accepted in capitals, so the comparison must not depend on case.
  auto got = p.read("art/cover.png", core::upper_text(now));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(core::json::write_compact(*got),
            fmt::format(R"({{"mime":"image/png","b64":"{}"}})", core::base64_encode("second")));
  got = p.read("./art//cover.png", now);
  ASSERT_TRUE(got) << "the path reaches git as the page sent it: " << got.error();

  // An empty file has to come back as a success with empty base64, even though git_output gives no
  // value for empty output.
  const std::string empty = p.on_main("sound/silence.wav", "");
  got = p.read("sound/silence.wav", empty);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->mime, "audio/wav");
  EXPECT_EQ(got->b64, "");
}

TEST(DocMedia, TheSizeLimitHoldsBeforeAnythingIsRead) {
  Project p;
  const std::string at_limit = p.on_main("big.png", std::string(kMaxDocMedia, 'p'));
  auto got = p.read("big.png", at_limit);
  ASSERT_TRUE(got) << got.error();
  // Base64 makes 4 characters of every 3 bytes, so this length stands for at most 25,165,824
  // bytes, which is 24 MiB.
  EXPECT_EQ(got->b64.size(), 33'554'432u);
  const std::string over = p.on_main("big.png", std::string(kMaxDocMedia + 1, 'p'));
  EXPECT_EQ(p.read("big.png", over).error(), "too big to show here");
}

TEST(DocMedia, GitsFiltersGiveTheRealBytes) {
  Project p;
  // The stored blob stays "quiet", since clean passes it on unchanged; only smudge, on the way
  // out, makes it "QUIET". Reading the raw object would skip that step.
  p.git({"config", "filter.shout.smudge", "tr a-z A-Z"});
  p.git({"config", "filter.shout.clean", "cat"});
  test::write_file(p.dir / ".gitattributes", "*.ogg filter=shout\n");
  // Staged first, so that the commit made by on_main takes the attributes along with the sound.
  p.git({"add", ".gitattributes"});
  const std::string blob = p.on_main("theme.ogg", "quiet");
  auto got = p.read("theme.ogg", blob);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->b64, core::base64_encode("QUIET"));

  p.git({"config", "filter.shout.smudge", "false"});
  // Without this setting git would ignore the failed filter and hand out the unfiltered bytes.
  p.git({"config", "filter.shout.required", "true"});
  EXPECT_EQ(p.read("theme.ogg", blob).error(), "couldn't read it");

  DocMediaRepo no_git = p.repo();
  // Only git_command is replaced. The checks that go through git_output still pass, so what fails
  // is starting the program that reads the bytes, and the system's own message comes back instead
  // of "couldn't read it".
  no_git.git_command = [&](const std::vector<std::string>& args) {
    core::Command c = p.command(args);
    c.program = (p.tmp / "no-such-git").string();
    return c;
  };
  auto refused = read_doc_media("theme.ogg", blob, no_git);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("No such file or directory")) << refused.error();
}

}  // namespace
}  // namespace tamlix::upkeep
