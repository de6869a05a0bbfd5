#include "account/account_client.hpp"
#include "account/account_file.hpp"
#include "brain_setup/git_lfs.hpp"
#include "projects/join_project.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/git.hpp"
#include "core/hq_text.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kCodePrefix = "tamlix-together:";
constexpr std::string_view kNotACode = "that isn't a Tamlix invite code (it starts tamlix-together:)";
constexpr std::uint64_t kShortGit = 60;
constexpr std::uint64_t kLongGit = 2700;

// An object, or an array of the values in field order, as the object.
std::optional<Json> as_object(const Json& value, std::initializer_list<const char*> keys) {
  if (value.is_object()) return value;
  if (!value.is_array() || value.size() != keys.size()) return std::nullopt;
  Json object = Json::object();
  std::size_t i = 0;
  for (const char* key : keys) object[key] = value[i++];
  return object;
}

collab::GitContext in(const fs::path& folder, const std::optional<Me>& identity = std::nullopt) {
  return collab::GitContext{folder, identity};
}

}  // namespace

// ---- Codes, addresses, identity ----

std::string make_invite_code(const Invite& invite) {
  return std::string(kCodePrefix) + core::base64url_encode(core::json::write_compact(invite));
}

Result<Invite> hub_invite_code(std::string_view code) {
  code = core::trim_text(code);
  if (code.size() < kCodePrefix.size() || !code.starts_with(kCodePrefix)) return fail(std::string(kNotACode));
  std::string_view rest = code.substr(kCodePrefix.size());
  if (rest.size() > 4000) return fail(std::string(kNotACode));
  auto bytes = core::base64url_decode(core::trim_text(rest));
  if (!bytes) return fail(std::string(kNotACode));
  auto value = core::json::parse_text(*bytes);
  if (!value) return fail(std::string(kNotACode));
  // The object form is read from the text itself, so a key given twice is caught.
  Result<Invite> invite = core::json::read_text<Invite>(*bytes);
  if (!invite) {
    auto object = as_object(*value, {"v", "project", "hub", "main", "from"});
    auto from = object ? object->find("from") : Json::iterator{};
    if (!object || from == object->end() || !(value->is_array() || from->is_array()))
      return fail(std::string(kNotACode));
    auto me = as_object(*from, {"email", "name"});
    if (!me) return fail(std::string(kNotACode));
    *from = *me;
    invite = core::json::read_value<Invite>(*object);
  }
  if (!invite || invite->v != 1 || core::lower_alnum_slug(invite->project).empty() || !collab::safe_ref_name(invite->main) ||
      core::trim_text(invite->hub).empty())
    return fail(std::string(kNotACode));
  return *invite;
}

Result<void> install_git_lfs() {
  TAMLIX_TRY(brain_setup::install_git_lfs());
  return {};
}

// ---- The plan ----

void add_joined_member(Plan& plan, const Me& me, std::int64_t now) {
  const std::string email = core::ascii_lower(me.email);
  for (Member& m : plan.members) {
    if (core::ascii_lower(m.email) != email) continue;
    m.joined = now;
    if (m.name.empty()) m.name = me.name;
    return;
  }
  if (core::ascii_lower(plan.owner.email) == email) return;
  plan.members.push_back(Member{me.email, me.name, 0, now});
}

// ---- State and the join ----

Result<void> delete_invite(const fs::path& data_folder, const std::string& id) {
  const bool plain = !id.empty() && id.size() <= 64 &&
                     std::all_of(id.begin(), id.end(), [](char c) { return core::is_ascii_alnum(c) || c == '-' || c == '_'; });
  if (!plain) return fail("no such invite");
  const auto answer =
      TAMLIX_TRY(account::account_session_request(data_folder, "DELETE", fmt::format("/v1/invites/{}", id), std::nullopt));
  if (answer.status >= 200 && answer.status < 300) return {};
  if (answer.body.is_object())
    if (auto it = answer.body.find("error"); it != answer.body.end() && it->is_string()) return fail(it->get<std::string>());
  return fail("the account server said no");
}

Result<Json> set_up_project_git(const fs::path& data_folder, const fs::path& home, const fs::path& hq_root,
                                 const std::string& code, const std::optional<std::string>& hub_here,
                                 const std::optional<std::string>& invite_id) {
  const std::int64_t now = core::unix_now_secs();
  const std::optional<Me> me = collab::collab_identity(data_folder, std::nullopt);
  if (!me || me->email.find('@') == std::string::npos)
    return fail("sign in to your Tamlix account first (Settings → Tamlix Account): it is who you are to the others");
  const Invite invite = TAMLIX_TRY(hub_invite_code(code));

  std::string hub_text = invite.hub;
  if (hub_here && !core::trim_text(*hub_here).empty()) hub_text = std::string(core::trim_text(*hub_here));
  const HubAddress address = TAMLIX_TRY(check_hub_address(hub_text, home));
  if (const auto* folder = std::get_if<HubFolder>(&address)) {
    std::error_code ec;
    if (!fs::is_directory(folder->path, ec))
      return fail(fmt::format("the hub folder isn't on this computer at {}: say where the shared folder is here",
                              folder->path.string()));
    hub_text = folder->path.string();
  } else {
    hub_text = std::get<HubGit>(address).address;
  }

  const fs::path projects = hq_root / "projects";
  fs::path dir;
  CollabState state;
  // A hub already cloned here is answered as it is.
  {
    std::error_code ec;
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!fs::exists(it->path() / ".git", e2)) continue;
      if (collab::git_output(in(it->path()), {"remote", "get-url", std::string(HUB_REMOTE)}) == hub_text) {
        dir = it->path();
        state = hub_sync(dir, me, false);
        break;
      }
    }
  }
  if (dir.empty()) {
    if (collab::is_git_address(hub_text)) {
      if (auto lfs = install_git_lfs(); !lfs)
        return fail(fmt::format("couldn't set up Git LFS, which carries the project's big files: {}", lfs.error()));
    }
    std::error_code ec;
    fs::create_directories(projects, ec);
    if (ec) return fail(ec.message());
    const std::string name = core::name_or_project(core::lower_alnum_slug(invite.project));
    std::string chosen = name;
    if (fs::symlink_status(projects / chosen, ec).type() != fs::file_type::not_found) {
      chosen.clear();
      for (int n = 2; n <= 99 && chosen.empty(); ++n) {
        const std::string candidate = fmt::format("{}-{}", name, n);
        if (fs::symlink_status(projects / candidate, ec).type() == fs::file_type::not_found) chosen = candidate;
      }
      if (chosen.empty()) chosen = fmt::format("{}-{}", name, ::getpid());
    }
    dir = projects / chosen;
    if (auto cloned = collab::run_git(in(projects, me),
                              {"clone", "--quiet", "--origin", std::string(HUB_REMOTE), "--branch", invite.main, "--",
                               hub_text, chosen},
                              kLongGit);
        !cloned)
      return fail(fmt::format("couldn't get the project from its hub: {}", cloned.error()));
    collab::fetch_hub_claims(in(dir));
    if (collab::hub_uses_lfs(in(dir))) collab::ensure_git_lfs_local(in(dir));
    (void)collab::run_git(in(dir), {"config", "user.email", me->email}, kShortGit);
    if (!me->name.empty()) (void)collab::run_git(in(dir), {"config", "user.name", me->name}, kShortGit);
    if (!collab::load_plan(in(dir))) return fail("that hub has no Tamlix plan on its main; it wasn't shared from Tamlix");
    (void)collab::commit_collab_record(in(dir, me), invite.main, fmt::format("Tamlix: {} joined", me->email), [&](Plan& plan) {
      add_joined_member(plan, *me, now);
      return Result<void>{};
    });
    (void)collab::run_git(in(dir, me), {"merge", "--quiet", "--ff-only", collab::hub_main_ref(invite.main)}, kLongGit);
    state = hub_sync(dir, me, false);
  }
  if (invite_id && !invite_id->empty()) (void)delete_invite(data_folder, *invite_id);
  return Json{{"dir", core::lossy_utf8(dir.native())}, {"state", write_collab_state_json(state)}};
}

}  // namespace tamlix::projects
