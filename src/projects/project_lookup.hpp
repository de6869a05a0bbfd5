#pragma once
// A look at the project an owner's message names, for the brain before it
// starts: which registry row the message names, the query terms it asks
// about, and a small read-only sample of the project's code under fixed
// limits of time, count and size. The two checks that keep secrets out of
// what is read (which file names may be read, which lines look as if they
// carry a secret) are shared with the share-out of agents.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/threads.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::projects {

// Whether a file of that name may be read: a plain text or source file, not
// a dot-file, a lock file, minified script, source map or a name with a
// secret-bearing word.
bool sensitive_file_names(std::string_view file_name);

// Whether the text looks as if it holds a key, a password, a token or an
// address with credentials.
bool secret_patterns(std::string_view text);

// The runs of Unicode letters and digits of the text, lower-cased.
std::vector<std::string> text_words(std::string_view text);

// The line on one line of single spaces, "<" shown as "‹", at most 160
// characters and "…".
std::string clip_found_line(std::string_view text);

// Documents (.md, .txt, .html) rank after code among equal matches.
bool doc_path(std::string_view path);

struct NamedProject {
  std::string slug;
  std::string name;  // the row's name up to its first " (", trimmed
  std::string path;
  std::vector<std::string> aliases;  // the lower-cased slug and folder name
};

struct CodeMatch {
  std::string path;  // relative to the project folder
  std::string text;
  std::uint64_t line = 0;
};

struct CodeSample {
  std::vector<std::string> top_level;  // a folder's entry ends with "/"
  std::vector<std::string> path_matches;
  std::vector<CodeMatch> matches;
  std::uint64_t files_read = 0;
  bool truncated = false;
};

// The sample, or the sentence that says why the folder was not looked at.
using CodeLook = std::variant<CodeSample, std::string>;

// The registry row whose slug, name or folder name the message holds as
// whole words: the longest phrase wins, then the earliest in the message,
// then the earlier row. Rows without a folder or owned by another team are
// never chosen; one short or generic word never names a project.
std::optional<NamedProject> named_project(const std::vector<RegistryRow>& rows, std::string_view message);

// Up to six of the message's query words that are neither the project's own
// name words nor words about looking.
std::vector<std::string> lookup_terms(const NamedProject& project, const std::vector<std::string>& query_words);

// The code part of the look: the refusals (a folder not on disk, outside the
// home folder, HQ itself or HQ's own folders outside projects/), then the
// walk and the reading, both within 1.5 s from now.
CodeLook look_at_project(const std::filesystem::path& hq, const std::filesystem::path& home,
                         const NamedProject& project, const std::vector<std::string>& terms);

// The ledger search about the project runs on a thread of its own while the
// folder is looked at; both answers come back once it has ended.
template <class LedgerSearch>
auto project_lookup_for_brain(const std::filesystem::path& hq, const std::filesystem::path& home,
                              const std::string& query, const NamedProject& project,
                              const std::vector<std::string>& terms, LedgerSearch search)
    -> std::pair<decltype(search(hq, query, project.aliases)), CodeLook> {
  using Ledger = decltype(search(hq, query, project.aliases));
  std::optional<Ledger> ledger;
  auto ask = [&] { ledger.emplace(search(hq, query, project.aliases)); };
  auto thread = core::start_thread("project-lookup-ledger", ask);
  if (!thread) ask();
  CodeLook code = look_at_project(hq, home, project, terms);
  if (thread) thread->join();
  return {std::move(*ledger), std::move(code)};
}

}  // namespace tamlix::projects
