/*
 * Judges the folder the page named by where it really lies: the text is resolved to a canonical
 * path and compared with the home folder, HQ root and Tamlix root, resolved the same way, so a
 * link counts as its target. collab_ctx gathers home, data folder and settings for
 * collab_ctx_with, whose first failing check picks the sentence. The dir field is filled only
 * after the last check, so an empty one in a result means no folder was named.
 */
#include "collab/guard.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "core/data_dir.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotHere = "this project's folder isn't on this computer";
constexpr std::string_view kNotAProject = "only a project's own folder, under your home or in HQ, can be worked on together";
constexpr std::string_view kOwnCode = "Tamlix's own code stays on this computer: it is never sent to a hub";

std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// An HQ root that is a root of its own: absolute, named, without "..", and
// neither inside the home folder nor holding it.
bool own_root(const fs::path& hq, const fs::path& home) {
  // The root "/" has an empty filename and stops here, or it would let in every folder on the
  // computer.
  if (!hq.is_absolute() || hq.filename().empty()) return false;
  if (std::any_of(hq.begin(), hq.end(), [](const fs::path& part) { return part == ".."; })) return false;
  return home.empty() || (!core::is_within(hq, home) && !core::is_within(home, hq));
}

Result<fs::path> home_folder() {
  fs::path home = core::home_dir();
  if (!home.empty()) return home;
  // The entry lives in storage the C library owns and may overwrite, so the folder is copied into
  // a path at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fail("the home folder can't be found");
}

}  // namespace

Result<CollabCtx> collab_ctx_with(const fs::path& home, const fs::path& data, const core::Settings& settings,
                                  const std::optional<std::string>& folder) {
  CollabCtx ctx{{}, data, home, settings.hq_root};
  if (!folder) return ctx;
  // Separators at the end are cut first, so "/" becomes empty and is refused as not being here.
  std::string text = *folder;
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  std::error_code ec;
  if (text.empty() || !text.starts_with('/') || !fs::is_directory(text, ec)) return fail(std::string(kNotHere));
  const fs::path dir = fs::canonical(text, ec);
  if (ec) return fail(ec.message());
  const auto real_home = resolved(home);
  const bool in_home = real_home && core::is_within(dir, *real_home);
  const fs::path hq(settings.hq_root);
  // An HQ inside the home folder, such as /home/ann/hq, leaves real_hq empty, yet its projects
  // still pass through in_home.
  const auto real_hq = own_root(hq, home) ? resolved(hq) : std::nullopt;
  const bool in_hq = real_hq && core::is_within(dir, *real_hq);
  if (!in_home && !in_hq) return fail(std::string(kNotAProject));
  // HQ as a whole is never sent, wherever it lies: inside the home folder it
  // opens no root of its own, but it is still not a project.
  const auto whole_hq = hq.is_absolute() ? resolved(hq) : std::nullopt;
  if ((real_home && dir == *real_home) || (whole_hq && dir == *whole_hq)) return fail(std::string(kNotAProject));
  if (const std::string_view own = core::trim_text(settings.tamlix_root); !own.empty())
    if (const auto real_own = resolved(fs::path(own)); real_own && core::is_within(dir, *real_own))
      return fail(std::string(kOwnCode));
  ctx.dir = dir;
  return ctx;
}

Result<CollabCtx> collab_ctx(const std::optional<std::string>& folder) {
  const fs::path home = TAMLIX_TRY(home_folder());
  const fs::path data = TAMLIX_TRY(core::app_config_dir());
  return collab_ctx_with(home, data, core::load_settings(data, home), folder);
}

}  // namespace tamlix::collab
