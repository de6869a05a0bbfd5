/*
 * Reads a picture or sound from a project's shared main branch and returns it as a MIME type with
 * base64 text. read_doc_media goes from cheap checks to costly ones: extension, object name and
 * path first, then whether main still holds that very object, then its size, and only then the
 * content. The repository is reached through the DocMediaRepo passed in.
 */
#include "upkeep/doc_media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::upkeep {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMediaTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
}};

// Git object names are 40 hex digits with SHA-1 and 64 with SHA-256. As the blob becomes a git
// argument, this also keeps out abbreviations, branch names and anything starting with a dash.
bool is_object_name(std::string_view blob) {
  return (blob.size() == 40 || blob.size() == 64) && std::all_of(blob.begin(), blob.end(), core::is_hex_digit);
}

// One leading plus is dropped because from_chars doesn't accept it: "+42" gives 42, while "++42",
// "-1", an empty text or a number beyond 64 bits gives none.
std::optional<std::uint64_t> object_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> doc_media_mime(std::string_view path) {
  // Only the last component is searched for a dot: "v1.2/cover.PNG" gives image/png, but
  // "v1.2/cover" gives none.
  const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string extension = core::ascii_lower(last.substr(dot + 1));
  for (const auto& [ext, mime] : kMediaTypes)
    if (ext == extension) return std::string(mime);
  return std::nullopt;
}

// The first size line decides; if its number is malformed the result is none, the same as for a
// text that isn't a pointer.
std::optional<std::uint64_t> lfs_pointer_size(std::string_view text) {
  if (!text.starts_with("version https://git-lfs.github.com/spec/v1")) return std::nullopt;
  for (std::string_view line : core::text_lines(text))
    if (line.starts_with("size ")) return object_size(core::trim_text(line.substr(5)));
  return std::nullopt;
}

Result<DocMedia> read_doc_media(std::string_view path, std::string_view blob, const DocMediaRepo& repo) {
  const auto mime = doc_media_mime(path);
  if (!mime) return fail("not a picture or a sound");
  if (!is_object_name(blob) || !repo.clean_path(path)) return fail("no such file");
  const auto main = repo.shared_main();
  if (!main) return fail("this project isn't shared");
  const std::string object = fmt::format("refs/remotes/tamlix-hub/{}:{}", *main, path);
  const auto on_main = repo.git_output({"rev-parse", "--verify", "--quiet", object});
  if (!on_main || core::trim_text(*on_main).empty()) return fail("main has no such file");
  // Object ids are hex: a page that wrote the same id in capitals names the same copy.
  if (core::ascii_lower(core::trim_text_end(*on_main)) != core::ascii_lower(blob))
    return fail("main has a newer copy: refresh");
  const auto sized = repo.git_output({"cat-file", "-s", std::string(blob)});
  const auto size = sized ? object_size(core::trim_text(*sized)) : std::nullopt;
  if (!size || *size > kMaxDocMedia) return fail("too big to show here");
  // A pointer names the real file's size: a big one is refused before Git LFS fetches it.
  if (*size < 1024)
    if (const auto pointer = lfs_pointer_size(repo.git_output({"cat-file", "blob", std::string(blob)}).value_or(""));
        pointer && *pointer > kMaxDocMedia)
      return fail("too big to show here");

  // With --filters git applies the filters set for this path, so an LFS pointer comes out as the
  // real file. The output can therefore be larger than the size checked above.
  core::Command read = repo.git_command({"cat-file", "--filters", fmt::format("--path={}", path), std::string(blob)});
  // One byte more than allowed, so a file of exactly the limit passes the size test below and a
  // longer one fails it instead of looking complete.
  read.output_cap = kMaxDocMedia + 1;
  const auto run = core::run_command_for(read, "git", std::chrono::seconds(kDocMediaReadSecs));
  if (!run) {
    if (run.error().kind == core::RunFault::Kind::limit) return fail("couldn't read it");
    return fail(run.error().reason);
  }
  if (!run->success || run->out.size() > kMaxDocMedia) return fail("couldn't read it");
  return DocMedia{*mime, core::base64_encode(run->out)};
}

}  // namespace tamlix::upkeep
