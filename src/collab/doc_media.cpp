#include "collab/doc_media.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "collab/git_runner.hpp"
#include "collab/plan.hpp"
#include "collab/sections.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Git LFS fetches the real file from the hub: long enough for a slow link,
// never for a hub that stopped answering.
constexpr std::uint64_t kMediaReadSecs = 180;

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(std::string(text));
}

}  // namespace

std::optional<std::string> media_mime(std::string_view path) {
  const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = core::ascii_lower(last.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"wav", "audio/wav"}, {"ogg", "audio/ogg"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}};
  for (const auto& [e, mime] : table)
    if (e == ext) return std::string(mime);
  return std::nullopt;
}

std::optional<std::uint64_t> lfs_pointer_size(std::string_view text) {
  if (!text.starts_with("version https://git-lfs.github.com/spec/v1")) return std::nullopt;
  for (std::string_view line : core::text_lines(text))
    if (line.starts_with("size ")) return whole_number(line.substr(5));
  return std::nullopt;
}

Result<Json> collab_doc_media(const fs::path& folder, std::string_view path, std::string_view blob) {
  const auto mime = media_mime(path);
  if (!mime) return fail("not a picture or a sound");
  if ((blob.size() != 40 && blob.size() != 64) || !std::all_of(blob.begin(), blob.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }))
    return fail("no such file");
  if (!clean_section_path(path)) return fail("no such file");
  const GitContext ctx{folder, std::nullopt};
  const auto plan = load_plan(ctx);
  if (!plan) return fail("this project isn't shared");
  const auto object = git_output(ctx, {"rev-parse", "--verify", "--quiet", fmt::format("{}:{}", hub_main_ref(plan->main), path)});
  if (!object) return fail("main has no such file");
  if (*object != blob) return fail("main has a newer copy: refresh");
  const auto size = whole_number(git_output(ctx, {"cat-file", "-s", std::string(blob)}).value_or(""));
  if (!size || *size > MEDIA_BYTES) return fail("too big to show here");
  // A pointer names the real file's size: a big one is refused before Git LFS fetches it.
  if (*size < 1024)
    if (auto pointer = lfs_pointer_size(git_output(ctx, {"cat-file", "blob", std::string(blob)}).value_or(""));
        pointer && *pointer > MEDIA_BYTES)
      return fail("too big to show here");
  core::Command c = git_command(ctx, std::nullopt, {"cat-file", "--filters", fmt::format("--path={}", path), std::string(blob)});
  c.output_cap = MEDIA_BYTES + 1;
  auto run = core::run_script_with_timeout(c, "git", kMediaReadSecs);
  if (!run) return fail(run.error());
  if (!run->success || run->stdout.size() > MEDIA_BYTES) return fail("couldn't read it");
  return Json{{"mime", *mime}, {"b64", core::base64_encode(run->stdout)}};
}

}  // namespace tamlix::collab
