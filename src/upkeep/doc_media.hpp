#pragma once
// A picture or sound of a shared project's design doc, as the hub's main
// holds it: checked against the object id the doc listed, read through git's
// filters (so a Git LFS file gives its real bytes) and answered as its MIME
// type and Base64. The collaboration hub supplies its own git runner, plan
// and path rule.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/script_run.hpp"

namespace tamlix::upkeep {

inline constexpr std::uint64_t kMaxDocMedia = 25'165'824;
// The filtered read may fetch a Git LFS object, but never hangs the pool for good.
inline constexpr std::uint64_t kDocMediaReadSecs = 600;

struct DocMedia {
  std::string mime;
  std::string b64;
};
TAMLIX_RECORD(DocMedia, (mime, req), (b64, req));

// What the project's repository is asked, through the hub's own runner.
struct DocMediaRepo {
  // The hub's path rule: no "..", ".git" or ":" part, not empty.
  std::function<bool(std::string_view path)> clean_path;
  // The name of the project's main branch, none when the project isn't shared.
  std::function<std::optional<std::string>()> shared_main;
  // A git command's output, none when git fails, overruns or prints nothing.
  std::function<std::optional<std::string>(const std::vector<std::string>& args)> git_output;
  // The git command to start for the filtered read.
  std::function<core::Command(const std::vector<std::string>& args)> git_command;
};

// The type served for the path's extension, none for anything but a picture or a sound.
std::optional<std::string> doc_media_mime(std::string_view path);

// The size a Git LFS pointer names, none when the text is no pointer.
std::optional<std::uint64_t> lfs_pointer_size(std::string_view text);

Result<DocMedia> read_doc_media(std::string_view path, std::string_view blob, const DocMediaRepo& repo);

}  // namespace tamlix::upkeep
