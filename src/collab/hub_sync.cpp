#include "collab/hub_sync.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "collab/claims.hpp"
#include "collab/git_failures.hpp"
#include "collab/sections.hpp"
#include "collab/share.hpp"
#include "collab/unreal.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "core/threads.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kListCap = 40;
constexpr std::size_t kRecentCap = 8;

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  return text;
}

bool env_names_ssh_command() {
  for (const char* name : {"GIT_SSH_COMMAND", "GIT_SSH"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

// An unsigned 32-bit count as git prints it, a leading "+" allowed; 0 otherwise.
std::uint32_t count_word(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  return core::parse_u32(word).value_or(0);
}

std::optional<std::int64_t> signed_number(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (negative ? value < (INT64_MIN + d) / 10 : value > (INT64_MAX - d) / 10) return std::nullopt;
    value = negative ? value * 10 - d : value * 10 + d;
  }
  return value;
}

std::string section_area(const Section& section) {
  for (const Area& a : AREAS)
    if (a.key == section.area) return section.area;
  if (auto named = area_of_name(section.name)) return *named;
  for (const std::string& p : section.paths)
    if (std::string area = area_of_path(p); area != "other") return area;
  return "other";
}

// The quiet fetch: may set hub_error or hub_sign_in and replace the plan.
void quiet_fetch(const GitContext& ctx, CollabState& state, Plan& plan) {
  core::Command config;
  config.program = git_binary();
  config.args = {"config", "--null", "--get-regexp", "^(credential(\\..+)?\\.helper|core\\.sshcommand)$"};
  // His own and the system's settings, never the repository's (an agent may
  // have written a helper there): read outside every repository.
  config.folder = "/";
  config.new_session = true;
  std::string config_text;
  if (auto run = core::run_script_with_timeout(config, "git", SHORT_GIT_SECS)) config_text = run->stdout;
  const Quiet quiet = quiet_from_config(config_text, env_names_ssh_command());

  const std::vector<std::string> args = {"fetch", "--quiet", "--prune", std::string(HUB_REMOTE),
                                         fmt::format("+refs/heads/*:refs/remotes/{}/*", HUB_REMOTE)};
  auto run = core::run_script_with_timeout(git_command(ctx, quiet, args), "git", LONG_GIT_SECS);
  if (!run) {
    state.hub_error = run.error();
    return;
  }
  if (!run->success) {
    if (is_auth_failure(run->stderr))
      state.hub_sign_in = sign_in_hint(git_output(ctx, {"remote", "get-url", std::string(HUB_REMOTE)}).value_or(""));
    else
      state.hub_error = git_error_text(args, run->stderr);
    return;
  }
  (void)core::run_script_with_timeout(
      git_command(ctx, quiet, {"fetch", "--quiet", std::string(HUB_REMOTE), fmt::format("+{}:{}", CLAIMS_REF, HUB_CLAIMS_REF)}),
      "git", CLAIMS_GIT_SECS);
  if (auto fresh = read_plan_at(ctx, hub_main_ref(plan.main))) plan = std::move(*fresh);
}

Json claim_json(const hub::Claim& c) {
  return Json{{"email", c.email}, {"name", c.name}, {"branch", c.branch}, {"since", c.since}};
}

Json section_json(const Section& s) {
  return Json{{"id", s.id}, {"name", s.name}, {"paths", s.paths}, {"area", s.area}, {"lead", s.lead}};
}

}  // namespace

bool same_sections(const std::vector<Section>& a, const std::vector<Section>& b) {
  if (a.size() != b.size()) return false;
  const auto pairs = [](const std::vector<Section>& list) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const Section& s : list) out.emplace_back(s.id, s.paths);
    std::sort(out.begin(), out.end());
    return out;
  };
  return pairs(a) == pairs(b);
}

bool is_app_folder(const GitContext& ctx, std::string_view revision, std::string_view name) {
  const auto text = git_output(ctx, {"show", fmt::format("{}:{}/manifest.json", revision, name)});
  return text && manifest_names_app(*text);
}

bool split_is_urged(const std::vector<Section>& plan, const std::map<std::string, std::uint64_t>& counts,
                    const std::vector<std::string>& files, const std::vector<Section>& split) {
  if (split.size() < 3 || same_sections(plan, split)) return false;
  if (plan.empty()) return true;
  for (const Section& s : plan)
    if (auto it = counts.find(s.id); it == counts.end() || it->second == 0) return true;
  const std::vector<EngineRoot> roots = engine_roots(files);
  const bool any_path = std::any_of(plan.begin(), plan.end(), [](const Section& s) { return !s.paths.empty(); });
  const bool game_at_top = std::any_of(roots.begin(), roots.end(), [](const EngineRoot& r) { return r.dir.empty(); });
  if (any_path && game_at_top) return true;
  for (const Section& s : plan)
    for (const std::string& p : s.paths)
      for (const EngineRoot& root : roots)
        if (!root.dir.empty() && path_covers(p, root.dir)) return true;
  return false;
}

bool usable_credential_helper(std::string_view value) {
  std::string text = core::ascii_lower(trim_quotes(core::trim_text(value)));
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string_view name = text;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  name = core::trim_text(name);
  if (const std::size_t blank = name.find_first_of(" \t\r\n\f\v"); blank != std::string_view::npos)
    name = name.substr(0, blank);
  name = trim_quotes(name);
  while (name.ends_with(".exe")) name.remove_suffix(4);
  return name != "git-credential-helper-selector" && name != "helper-selector";
}

Quiet quiet_from_config(std::string_view config_output, bool env_has_ssh_command) {
  bool own_ssh = env_has_ssh_command;
  // The helpers as "key=value", in git's order: an empty one for every
  // address clears those before it, one for a single address is kept as it
  // is (whether it clears depends on the address, as git decides).
  std::vector<std::string> helpers;
  for (const std::string& entry : split_nul(config_output)) {
    const std::size_t nl = entry.find('\n');
    const std::string_view name = std::string_view(entry).substr(0, nl);
    const std::string key = core::ascii_lower(name);
    const std::string value = nl == std::string::npos ? std::string() : entry.substr(nl + 1);
    if (key == "core.sshcommand") {
      own_ssh = !core::trim_text(value).empty();
    } else if (key.starts_with("credential.") && key.ends_with(".helper")) {
      const bool empty = core::trim_text(value).empty();
      // An address keeps its letters as written.
      const std::string setting =
          key == "credential.helper" ? key : fmt::format("credential.{}.helper", name.substr(11, name.size() - 18));
      if (empty && key == "credential.helper") helpers.clear();
      else if (empty || usable_credential_helper(value)) helpers.push_back(setting + "=" + value);
    }
  }
  Quiet quiet;
  quiet.args = {"-c", "credential.helper="};
  for (std::string& helper : helpers) quiet.args.insert(quiet.args.end(), {"-c", std::move(helper)});
  quiet.args.insert(quiet.args.end(), {"-c", "credential.interactive=false"});
  quiet.env = {{"GCM_INTERACTIVE", "never"}, {"GIT_TERMINAL_PROMPT", "0"}};
  if (!own_ssh) quiet.env.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
  return quiet;
}

std::optional<RecentMerge> parse_recent_merge(const std::vector<std::string_view>& lines, std::size_t* pos) {
  while (*pos < lines.size()) {
    std::string_view line = lines[(*pos)++];
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t first = line.find('\x1f');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find('\x1f', first + 1);
    if (second == std::string_view::npos) continue;
    const auto when = signed_number(line.substr(0, first));
    if (!when) continue;
    return RecentMerge{*when, std::string(line.substr(first + 1, second - first - 1)), std::string(line.substr(second + 1))};
  }
  return std::nullopt;
}

bool is_repo_top(const fs::path& folder) {
  const auto top = git_output(GitContext{folder, std::nullopt}, {"rev-parse", "--show-toplevel"});
  std::error_code ec;
  return top && fs::equivalent(fs::path(*top), folder, ec);
}

CollabState hub_sync(const fs::path& folder, const std::optional<Me>& me, bool fetch) {
  CollabState state;
  state.me = me;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return state;
  const GitContext ctx{folder, me};
  state.git = is_repo_top(folder);
  if (find_uproject(folder)) state.cpp = cpp_status(folder, engines_from_settings());
  const auto hub_address = state.git ? git_output(ctx, {"remote", "get-url", std::string(HUB_REMOTE)}) : std::nullopt;
  std::optional<Plan> plan = hub_address ? load_plan(ctx) : std::nullopt;
  if (!plan) {
    state.suggested = suggest_sections(folder);
    if (state.git) state.branch = current_branch(ctx);
    return state;
  }
  if (fetch) quiet_fetch(ctx, state, *plan);
  // The working copy's status is the slowest read of a large project; it runs
  // beside the reads of main and is joined where it is needed.
  std::vector<std::string> status;
  auto status_thread = core::start_thread("collab-status", [&status, &ctx] { status = status_paths(ctx); });
  if (!status_thread) status = status_paths(ctx);
  struct Joiner {
    std::thread* t;
    ~Joiner() { if (t && t->joinable()) t->join(); }
  } joiner{status_thread ? &*status_thread : nullptr};
  const hub::Claims claims = read_claims(ctx);
  state.shared = true;
  if (fs::is_regular_file(folder / "Config/TemplateDefs.ini", ec))
    for (const Section& s : plan->sections)
      for (const std::string& p : s.paths)
        if (p.starts_with("Content/")) state.template_defs = true;
  state.project = plan->project;
  state.hub = *hub_address;
  // The hub is asked only by acts that send files; until one has, a git
  // address counts as carrying Git LFS.
  state.lfs = is_git_address(state.hub) && remembered_lfs_answer(state.hub).value_or(true);
  state.main = plan->main;
  state.branch = current_branch(ctx);
  state.on_main = state.branch == state.main;
  const std::string my_email = me ? core::ascii_lower(me->email) : std::string();
  state.owner = !my_email.empty() && my_email == core::ascii_lower(plan->owner.email);
  state.members.push_back(plan->owner);
  for (const Member& m : plan->members)
    if (core::ascii_lower(m.email) != core::ascii_lower(plan->owner.email)) state.members.push_back(m);

  const std::string main_ref = hub_main_ref(state.main);
  const auto main_commit = rev_parse_commit(ctx, main_ref);
  const std::string base = main_commit ? main_ref : "HEAD";
  std::optional<std::map<std::string, std::uint64_t>> counts;
  if (auto listing = run_git(ctx, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", base}, SHORT_GIT_SECS)) {
    const std::vector<std::string> files = split_nul(*listing);
    counts = count_section_files(plan->sections, files);
    // The listing says whether there is a sections file to read at all.
    const bool has_file = std::find(files.begin(), files.end(), ".tamlix/sections.json") != files.end();
    std::vector<Section> split = project_sections(
        files, has_file ? git_output(ctx, {"show", fmt::format("{}:.tamlix/sections.json", base)}) : std::nullopt,
        [&](std::string_view name) { return is_app_folder(ctx, base, name); });
    if (!split.empty() && !same_sections(plan->sections, split)) {
      state.split_urged = split_is_urged(plan->sections, *counts, files, split);
      state.split = std::move(split);
    }
  }

  for (const Section& s : plan->sections) {
    StateSection row;
    row.id = s.id;
    row.name = s.name;
    row.paths = s.paths;
    if (auto claim = claims.sections.find(s.id); claim != claims.sections.end()) row.holder = claim->second;
    row.mine = row.holder && !my_email.empty() && core::ascii_lower(row.holder->email) == my_email;
    row.here = row.mine && row.holder->branch == state.branch;
    row.area = section_area(s);
    row.lead = s.lead;
    if (!s.lead.empty())
      for (const Member& m : state.members)
        if (core::ascii_lower(m.email) == core::ascii_lower(s.lead)) {
          row.lead_name = m.name;
          break;
        }
    if (counts) {
      const auto it = counts->find(s.id);
      row.files = it == counts->end() ? 0 : it->second;
    }
    state.sections.push_back(std::move(row));
  }

  if (status_thread && status_thread->joinable()) status_thread->join();
  state.changed_count = status.size();
  state.changed.assign(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(std::min(status.size(), kListCap)));
  if (!main_commit) return state;

  if (auto counted = git_output(ctx, {"rev-list", "--left-right", "--count", main_ref + "...HEAD"})) {
    const auto words = core::ascii_words(*counted);
    if (!words.empty()) state.behind = count_word(words[0]);
    if (words.size() > 1) state.ahead = count_word(words[1]);
  }
  if (!state.on_main) {
    std::vector<std::string> candidates = changed_on_branch(ctx, main_ref);
    for (const std::string& p : status)
      if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(p);
    state.outside = outside_sections(plan->sections, claims, my_email, state.branch, candidates);
    if (state.outside.size() > kListCap) state.outside.resize(kListCap);
  }
  if (auto log = git_output(ctx, {"log", "--first-parent", "--merges", "-n", "8", "--format=%ct%x1f%an%x1f%s", main_ref})) {
    const auto lines = core::text_lines(*log);
    std::size_t pos = 0;
    while (auto merge = parse_recent_merge(lines, &pos)) {
      state.recent.push_back(std::move(*merge));
      if (state.recent.size() == kRecentCap) break;
    }
  }
  return state;
}

Json write_collab_state_json(const CollabState& s) {
  Json sections = Json::array();
  for (const StateSection& row : s.sections)
    sections.push_back(Json{{"id", row.id},
                            {"name", row.name},
                            {"paths", row.paths},
                            {"holder", row.holder ? claim_json(*row.holder) : Json(nullptr)},
                            {"mine", row.mine},
                            {"here", row.here},
                            {"area", row.area},
                            {"lead", row.lead},
                            {"lead_name", row.lead_name},
                            {"files", row.files ? Json(*row.files) : Json(nullptr)}});
  Json members = Json::array();
  for (const Member& m : s.members)
    members.push_back(Json{{"email", m.email}, {"name", m.name}, {"invited", m.invited}, {"joined", m.joined}});
  Json outside = Json::array();
  for (const OutsideFile& o : s.outside)
    outside.push_back(Json{{"file", o.file}, {"section", o.section}, {"holder", o.holder ? Json(*o.holder) : Json(nullptr)}});
  Json recent = Json::array();
  for (const RecentMerge& r : s.recent) recent.push_back(Json{{"when", r.when}, {"who", r.who}, {"what", r.what}});
  Json suggested = Json::array();
  for (const Section& x : s.suggested) suggested.push_back(section_json(x));
  Json areas = Json::array();
  for (const Area& a : AREAS) areas.push_back(Json{{"key", a.key}, {"title", a.title}, {"plain", a.plain}});
  Json split = Json::array();
  for (const Section& x : s.split) split.push_back(section_json(x));
  Json cpp = nullptr;
  if (s.cpp)
    cpp = Json{{"toolchain_ok", s.cpp->toolchain_ok},
               {"missing", s.cpp->missing},
               {"built", s.cpp->built},
               {"engine", s.cpp->engine ? Json(*s.cpp->engine) : Json(nullptr)},
               {"engine_version", s.cpp->engine_version}};
  return Json{{"git", s.git},
              {"shared", s.shared},
              {"project", s.project},
              {"hub", s.hub},
              {"main", s.main},
              {"me", s.me ? Json{{"email", s.me->email}, {"name", s.me->name}} : Json(nullptr)},
              {"owner", s.owner},
              {"branch", s.branch},
              {"on_main", s.on_main},
              {"sections", sections},
              {"members", members},
              {"changed", s.changed},
              {"changed_count", s.changed_count},
              {"ahead", s.ahead},
              {"behind", s.behind},
              {"outside", outside},
              {"recent", recent},
              {"hub_error", s.hub_error ? Json(*s.hub_error) : Json(nullptr)},
              {"hub_sign_in", s.hub_sign_in ? Json(*s.hub_sign_in) : Json(nullptr)},
              {"template_defs", s.template_defs},
              {"suggested", suggested},
              {"areas", areas},
              {"split", split},
              {"split_urged", s.split_urged},
              {"lfs", s.lfs},
              {"cpp", cpp}};
}

}  // namespace tamlix::collab
