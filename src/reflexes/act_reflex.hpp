#pragma once
// Short commands that name something to open ("open github", "take me to the
// billing project", "launch the notes app") or ask for the time. The reflex
// only says what the message asks for; the turn carries it out.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamlix::reflexes {

// One white-space-separated piece of a message: as typed (trimmed of
// surrounding punctuation) and in the lower-case form comparisons use.
struct ActWord {
  std::string text;
  std::string word;
};
std::vector<ActWord> act_words(std::string_view message);

// Where the target starts after the opening phrase ("open", "take me to" ...)
// that follows the lead-in words, and what the phrase may open.
struct WakeOpening {
  std::size_t after = 0;
  bool app = false;
  bool site = false;
  bool project = false;
};
std::optional<WakeOpening> strip_wake_words(const std::vector<ActWord>& words);

struct InstalledApp {
  std::string id;
  std::string name;
};

// One of the owner's folders that a message may name.
struct CatalogFolder {
  std::string name;                        // as the owner sees it
  std::vector<std::string> names;          // the forms a message names it by (lower-case words)
  std::filesystem::path folder;            // empty when the folder is not known
  std::size_t depth = 0;                   // smaller is nearer the top
  std::string slug;                        // empty when it is not a registered project
  std::optional<std::string> page;         // an address or a file
  std::optional<std::string> build_line;   // a file path, then " (" and more
};

// The registered projects of HQ as folders a message may name.
std::vector<CatalogFolder> registry_catalog(const std::filesystem::path& hq_root);

// Every folder the catalog knows (the registered projects first, with their
// slugs and pages, then HQ's folders and pages, the code folders and the
// folders past agent sessions ran in).
std::vector<CatalogFolder> catalog_folders(const std::filesystem::path& data_dir, const std::filesystem::path& hq_root,
                                           const std::filesystem::path& home);

struct ActApp {
  std::string id;
  std::string name;
};
struct ActSite {
  std::string url;
  std::string label;
};
struct ActProject {
  CatalogFolder folder;
};
struct ActClock {};
using ActTarget = std::variant<ActApp, ActSite, ActProject, ActClock>;

// What the message asks to open, or the clock; none when it is no such
// request. Pure: opens nothing.
std::optional<ActTarget> act_reflex(std::string_view message, const std::vector<InstalledApp>& apps,
                                    const std::vector<CatalogFolder>& catalog);

// The target as the debug log names it.
std::string act_target_text(const ActTarget& target);

}  // namespace tamlix::reflexes
