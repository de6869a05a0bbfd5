// The one way the program reaches a place below HQ, a project or a run
// folder: every reader and writer of FileBelow, each with a link planted
// where a file or a folder should be and with a folder swapped for a link to
// the data folder and back while it runs, never reads, lists, locks, makes,
// removes or writes anything of the data folder, and still works where no
// link stands.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/link_swap.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::FolderSwap;
using tamlix::test::read_while_swapping;
using tamlix::test::TempDir;
using tamlix::test::tree_bytes;
using tamlix::test::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCanary = "sk-canary-of-the-data-folder";


struct Place {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  fs::path data = tmp / "data";
  Place() {
    write_file(data / "notes.md", std::string(kCanary) + "\n");
    write_file(data / "only-in-data-folder" / "x", "x");
    write_file(hq / "docs" / "notes.md", "ordinary notes\n");
    fs::create_directories(hq / "docs" / "sub");
  }
};

// One reader or writer of the family: what it gave back as text (the file's
// bytes, the names listed, where it wrote), or "refused: …".
struct Use {
  std::string name;
  std::function<std::string(const FileBelow& docs)> run;
};

std::string said(const Result<std::string>& r) { return r ? *r : "refused: " + r.error(); }

std::vector<Use> uses() {
  return {
      {"read_regular", [](const FileBelow& d) {
         auto r = read_regular(d / "notes.md");
         return !r ? "refused: " + r.error() : r->value_or("(none)");
       }},
      {"read_file_or_empty", [](const FileBelow& d) { return said(read_file_or_empty(d / "notes.md")); }},
      {"read_existing", [](const FileBelow& d) { return said(read_existing(d / "notes.md")); }},
      {"read_regular_tail", [](const FileBelow& d) {
         auto r = read_regular_tail(d / "notes.md", 1024);
         return !r ? "refused: " + r.error() : *r ? (*r)->bytes : std::string("(none)");
       }},
      {"open_below then read_open_file", [](const FileBelow& d) {
         auto fd = open_below(d / "notes.md");
         if (!fd) return "refused: " + fd.error();
         if (!*fd) return std::string("(none)");
         return said(read_open_file(**fd));
       }},
      {"hold_folder then read", [](const FileBelow& d) {
         auto held = hold_folder(d);
         if (!held) return "refused: " + held.error();
         return said(read_file_or_empty(*held / "notes.md"));
       }},
      {"list_below", [](const FileBelow& d) {
         auto names = list_below(d);
         if (!names) return "refused: " + names.error();
         std::string out;
         for (const auto& n : names->value_or(std::vector<std::string>{})) out += n + "\n";
         return out;
       }},
      {"look_below", [](const FileBelow& d) {
         auto st = look_below(d / "only-in-data-folder");
         if (!st) return "refused: " + st.error();
         return std::string(*st ? std::string(kCanary) + " (the data folder's own entry was looked at)" : "(none)");
       }},
      {"write_file_atomic", [](const FileBelow& d) {
         auto w = write_file_atomic(d / "written.md", "written\n");
         return w ? std::string("written") : "refused: " + w.error();
       }},
      {"with_file_lock", [](const FileBelow& d) {
         auto lock = with_file_lock(d / "notes.md");
         return lock ? std::string("locked") : "refused: " + lock.error();
       }},
      {"remove_below", [](const FileBelow& d) {
         auto r = remove_below(d / "notes.md");
         return r ? std::string("removed") : "refused: " + r.error();
       }},
  };
}

}  // namespace

TEST(FilesBelow, EachUseWorksWhereNoLinkStands) {
  for (const Use& use : uses()) {
    SCOPED_TRACE(use.name);
    Place p;
    const std::string out = use.run(FileBelow{p.hq, "docs"});
    EXPECT_FALSE(out.starts_with("refused")) << out;
    if (use.name.starts_with("read") || use.name.starts_with("open") || use.name.starts_with("hold")) {
      EXPECT_EQ(out, "ordinary notes\n");
    }
  }
}

TEST(FilesBelow, ALinkInPlaceOfAFileOrAFolderIsNeverFollowed) {
  struct Plant {
    std::string name;
    std::function<void(Place&)> lay;
  } plants[] = {
      {"the file is a link", [](Place& p) {
         fs::remove(p.hq / "docs" / "notes.md");
         fs::create_symlink(p.data / "notes.md", p.hq / "docs" / "notes.md");
       }},
      {"the folder is a link", [](Place& p) {
         fs::remove_all(p.hq / "docs");
         fs::create_directory_symlink(p.data, p.hq / "docs");
       }},
  };
  for (const Plant& plant : plants) {
    for (const Use& use : uses()) {
      SCOPED_TRACE(plant.name + ", " + use.name);
      Place p;
      plant.lay(p);
      const auto before = tree_bytes(p.data);
      const std::string out = use.run(FileBelow{p.hq, "docs"});
      EXPECT_EQ(out.find(kCanary), std::string::npos) << out;
      EXPECT_EQ(out.find("only-in-data-folder"), std::string::npos) << out;
      EXPECT_EQ(tree_bytes(p.data), before);
    }
  }
}

TEST(FilesBelow, AFolderSwappedForALinkWhileItRunsIsNeverFollowed) {
  for (const Use& use : uses()) {
    SCOPED_TRACE(use.name);
    Place p;
    const auto before = tree_bytes(p.data);
    std::vector<std::string> leaked;
    int worked = 0;
    {
      FolderSwap swap(p.hq / "docs", p.data);
      read_while_swapping(swap, 300, [&] {
        const std::string out = use.run(FileBelow{p.hq, "docs"});
        if (out.find(kCanary) != std::string::npos || out.find("only-in-data-folder") != std::string::npos)
          leaked.push_back(out);
        if (!out.starts_with("refused")) ++worked;
      });
    }
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " answers came from the data folder, the first: " << leaked.front();
    EXPECT_EQ(tree_bytes(p.data), before);
    // Between swaps the real folder is there, and the use works on it.
    EXPECT_GT(worked, 0);
  }
}

TEST(FilesBelow, ALockBelowIsTakenAndDroppedInTheFolderAsOpened) {
  Place p;
  {
    auto lock = with_file_lock(FileBelow{p.hq, "docs/notes.md"});
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(fs::is_directory(p.hq / "docs" / "notes.md.lock.d"));
    // A second taker waits for it, as the kit's scripts do.
    EXPECT_TRUE(exists_no_follow(p.hq / "docs" / "notes.md.lock.d"));
    // Swapped away while held, the folder keeps its lock, and dropping it
    // removes nothing where the link now leads.
    fs::rename(p.hq / "docs", p.hq / "docs-moved");
    fs::create_directory_symlink(p.data, p.hq / "docs");
    write_file(p.data / "notes.md.lock.d" / "keep", "");
  }
  EXPECT_FALSE(fs::exists(p.hq / "docs-moved" / "notes.md.lock.d"));
  EXPECT_TRUE(fs::exists(p.data / "notes.md.lock.d" / "keep"));
}

namespace {

// The path readers, writer and lock of the module, called as any feature
// calls them: by the file's full path.
struct PathUse {
  std::string name;
  std::function<std::string(const fs::path& docs)> run;
};

std::vector<PathUse> path_uses() {
  return {
      {"read_regular_file", [](const fs::path& d) {
         auto r = read_regular_file(d / "notes.md");
         return !r ? "refused: " + r.error() : r->value_or("(none)");
       }},
      {"read_file_or_empty", [](const fs::path& d) { return said(read_file_or_empty(d / "notes.md")); }},
      {"read_text_or_error", [](const fs::path& d) { return said(read_text_or_error(d / "notes.md")); }},
      {"read_existing", [](const fs::path& d) { return said(read_existing(d / "notes.md")); }},
      {"read_file_head", [](const fs::path& d) { return read_file_head(d / "notes.md", 4096).value_or("(none)"); }},
      {"read_regular_tail", [](const fs::path& d) {
         auto r = read_regular_tail(d / "notes.md", 1024);
         return !r ? "refused: " + r.error() : *r ? (*r)->bytes : std::string("(none)");
       }},
      {"write_file_atomic", [](const fs::path& d) {
         auto w = write_file_atomic(d / "written.md", "written\n");
         return w ? std::string("written") : "refused: " + w.error();
       }},
      {"with_file_lock", [](const fs::path& d) {
         auto lock = with_file_lock(d / "notes.md");
         return lock ? std::string("locked") : "refused: " + lock.error();
       }},
  };
}

struct AgentsPlace {
  explicit AgentsPlace(const fs::path& hq) { set_agents_place(hq); }
  ~AgentsPlace() { set_agents_place({}); }
};

}  // namespace

TEST(FilesBelow, BelowTheAgentsPlaceThePathReadersAndWritersFollowNoLink) {
  for (const PathUse& use : path_uses()) {
    SCOPED_TRACE(use.name);
    Place p;
    fs::remove_all(p.hq / "docs");
    fs::create_directory_symlink(p.data, p.hq / "docs");
    // Outside the agents' place a path reader follows the owner's links, so
    // the link in HQ leads it to the data folder…
    if (use.name.starts_with("read")) {
      EXPECT_NE(use.run(p.hq / "docs").find(kCanary), std::string::npos);
    }
    // … and below it, it never does, nor does the writer or the lock write there.
    AgentsPlace place(p.hq);
    const auto before = tree_bytes(p.data);
    EXPECT_EQ(use.run(p.hq / "docs").find(kCanary), std::string::npos);
    EXPECT_EQ(tree_bytes(p.data), before);
    fs::remove(p.hq / "docs");
    fs::create_directories(p.hq / "docs");
    write_file(p.hq / "docs" / "notes.md", "ordinary notes\n");
    const std::string out = use.run(p.hq / "docs");
    EXPECT_FALSE(out.starts_with("refused")) << out;
    std::vector<std::string> leaked;
    {
      FolderSwap swap(p.hq / "docs", p.data);
      read_while_swapping(swap, 300, [&] {
        if (const std::string got = use.run(p.hq / "docs"); got.find(kCanary) != std::string::npos) leaked.push_back(got);
      });
    }
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " answers came from the data folder";
    EXPECT_EQ(tree_bytes(p.data), before);
  }
}
