/*
 * Builds one run's settings file in steps that write the same path in the run folder: HQ's grants
 * first, then tool grants, then build_run_settings, which cuts blanket permissions, adds deny
 * rules and puts in the guard hook. The later steps read what came before and hand back the
 * earlier path when their own write fails. settings_have_guard_hook reads the result back, so that
 * a start can be refused when the hook is absent.
 */
#include "turn/run_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "brains/engines.hpp"
#include "core/files.hpp"
#include "guards/brain_deny.hpp"
#include "guards/guard_verdict.hpp"
#include "hq/kit.hpp"
#include "hq/leave_hq.hpp"

namespace tamlix::turn {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 3> TOOL_GRANTS = {"mcp__tamlix_browser", "mcp__viviro_ai_Google_Drive",
                                                         "mcp__tessmoor"};
// Compared with whole entries: a bare Bash is taken out of the allow list, while a narrower rule
// such as Bash(git status) stays.
constexpr std::array<std::string_view, 6> BLANKET_GRANTS = {"Bash", "Write", "Edit", "WebFetch", "MultiEdit",
                                                            "NotebookEdit"};
// Named here so that they get a Bash rule even before they exist. Other entries get one when they
// are found in the data folder while the rules are built.
constexpr std::array<std::string_view, 31> PROTECTED_DATA_NAMES = {
    "settings.json",        "apps",           "runs",          "extensions",          "shared-agents",
    "shared-out",           "store",          "store-cache",   "submit",              "speech",
    "curiosity",            "previews",       "logs",          "phone",               "phone.json",
    "apns",                 "brain-keys.json", "report-turns.off", "search-hotkey.off", "browser-protected.json",
    "browser-tabs.json",    "pip.json",       "setup.json",    "transcript.jsonl",    "holds.json",
    "account.json",         "timers.json",    "digests.json",  "read-mark.json",      "append-system-prompt.md",
    "drawer-webview2"};
// These get no Bash rule of their own, even when found in the data folder; the Edit rule over the
// whole folder still takes them in.
constexpr std::array<std::string_view, 2> NEVER_PROTECTED_NAMES = {"uploads", "guides"};
constexpr std::array<std::string_view, 13> INTERPRETERS = {"python", "python3", "perl",  "ruby",  "node",
                                                           "osascript", "swift", "php",  "bash -c", "sh -c",
                                                           "zsh -c",  "pwsh",   "powershell"};
constexpr std::array<std::string_view, 4> POLICY_NAMES = {"Tamlix/policy.json", "Tamlix\\policy.json",
                                                          "com.tamlix.app.plist", "Policies\\Tamlix"};

fs::path settings_path(const fs::path& run_folder) { return run_folder / RUN_SETTINGS_NAME; }

// The settings so far as an object; anything unreadable counts as empty.
Json settings_object(const std::optional<fs::path>& settings) {
  if (!settings) return Json::object();
  std::optional<Json> value = core::read_json_file(*settings);
  return value && value->is_object() ? std::move(*value) : Json::object();
}

// A missing or wrongly typed member becomes an empty object. ordered_json keeps its members in a
// vector, so adding a key to the parent can move them: finish with the returned reference before
// the parent gets another key. The same holds for array_at.
Json& object_at(Json& parent, std::string_view key) {
  Json& child = parent[std::string(key)];
  if (!child.is_object()) child = Json::object();
  return child;
}

Json& array_at(Json& parent, std::string_view key) {
  Json& child = parent[std::string(key)];
  if (!child.is_array()) child = Json::array();
  return child;
}

// Whole JSON values are compared, so a rule that comes from two sources is written once, at its
// first place.
void append_once(Json& list, const Json& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <class Text>
void add_rule(std::vector<std::string>& rules, Text rule) {
  if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.emplace_back(std::move(rule));
}

std::optional<fs::path> write_settings(const fs::path& run_folder, const Json& value) {
  const fs::path file = settings_path(run_folder);
  if (!core::write_file_atomic(file, value.dump(2))) return std::nullopt;
  return file;
}

// The guard's PreToolUse entry for this run, or none when it cannot be written.
std::optional<Json> guard_hook_entry(const fs::path& executable, const fs::path& run_folder) {
  // The first PreToolUse entry is taken out by itself so that it can join hooks the settings
  // already hold instead of replacing them.
  auto hooks = guards::guard_hook_registration(executable, run_folder);
  if (!hooks) return std::nullopt;
  return (*hooks)["PreToolUse"][0];
}

}  // namespace

// None when there are no grants or the write fails. The later steps then start from an empty
// object, so such a run still gets its deny rules and hook.
std::optional<fs::path> write_hq_grants(const fs::path& run_folder, const fs::path& data, const fs::path& hq,
                                        const fs::path& home) {
  const std::optional<std::string> grants = hq::read_leave_hq_grants(data, hq, home);
  if (!grants) return std::nullopt;
  const fs::path file = settings_path(run_folder);
  if (!core::write_file_atomic(file, *grants)) return std::nullopt;
  return file;
}

std::optional<fs::path> add_tool_grants(const fs::path& run_folder, const std::optional<fs::path>& settings) {
  Json value = settings_object(settings);
  Json& allow = array_at(object_at(value, "permissions"), "allow");
  for (std::string_view grant : TOOL_GRANTS) append_once(allow, Json(std::string(grant)));
  if (auto written = write_settings(run_folder, value)) return written;
  return settings;
}

std::optional<fs::path> build_run_settings(const RunSettingsInput& in) {
  Json value = settings_object(in.settings);
  Json& permissions = object_at(value, "permissions");

  // A report run loses blanket grants even where the policy permits bare tools, unless
  // report_turns is full. With bare_tools true and a limited report, an allow list of Bash and
  // Bash(ls) becomes Bash(ls).
  const bool restricted_report = in.meta.report && in.policy.report_turns != guards::ReportTurns::full;
  if (!in.policy.bare_tools || restricted_report) {
    if (permissions.contains("allow") && permissions["allow"].is_array()) {
      Json kept = Json::array();
      for (const Json& entry : permissions["allow"]) {
        const bool blanket = entry.is_string() && std::ranges::find(BLANKET_GRANTS, entry.get<std::string>()) !=
                                                      BLANKET_GRANTS.end();
        if (!blanket) kept.push_back(entry);
      }
      permissions["allow"] = std::move(kept);
    }
  }
  // Assigned, not merged: folders listed by the grants are wiped when the policy keeps the run
  // inside HQ.
  if (!in.policy.leave_hq) permissions["additionalDirectories"] = Json::array();

  // This is the last key added to permissions, and value gets no new key until the deny rules are
  // in, because both references point into value.
  Json& deny = array_at(permissions, "deny");
  for (const std::string& rule : guards::protected_deny_rules(in.data, in.home)) append_once(deny, Json(rule));
  for (const std::string& rule : app_protection_rules(in.hq, in.data)) append_once(deny, Json(rule));
  for (const std::string& rule : in.policy.deny) append_once(deny, Json(rule));

  if (in.cache) {
    value["promptCacheTtl"] = in.cache->warm ? "5m" : "1h";
    value["totalTokensReminder"] = "off";
  }
  const brains::BrainEngine& engine = brains::brain_engine(in.brain);
  // Starts from a copy of the excludes already in the settings, so those stay and folded paths are
  // added once.
  if (engine.folded_md_excluded && !in.exclude_paths.empty()) {
    Json excludes = value.contains("viviroMdExcludes") && value["viviroMdExcludes"].is_array()
                        ? value["viviroMdExcludes"]
                        : Json::array();
    for (const std::string& path : in.exclude_paths) append_once(excludes, Json(path));
    value["viviroMdExcludes"] = std::move(excludes);
  }
  // A brain whose tool calls go through the guard hook carries it on every
  // run, with or without the local tool server: the hook then refuses what
  // needs the server rather than letting tool calls through unchecked.
  if (engine.guard_hook && in.executable) {
    // A failed registration leaves the entry out without an error here; start_brain_run notices
    // when it reads the file back.
    if (std::optional<Json> entry = guard_hook_entry(*in.executable, in.run_folder))
      array_at(object_at(value, "hooks"), "PreToolUse").push_back(std::move(*entry));
  }
  if (auto written = write_settings(in.run_folder, value)) return written;
  return in.settings;
}

// A part of an unexpected type counts as no hook instead of throwing. One entry with the guard's
// matcher and a command containing --guard-hook is enough; entries with another matcher are passed
// over, since they would cover different tool calls.
bool settings_have_guard_hook(const fs::path& settings) {
  const std::optional<Json> value = core::read_json_file(settings);
  if (!value || !value->is_object()) return false;
  const auto hooks = value->find("hooks");
  if (hooks == value->end() || !hooks->is_object()) return false;
  const auto pre = hooks->find("PreToolUse");
  if (pre == hooks->end() || !pre->is_array()) return false;
  for (const Json& entry : *pre) {
    if (!entry.is_object() || entry.value("matcher", Json()) != guards::guard_hook_matcher) continue;
    const auto inner = entry.find("hooks");
    if (inner == entry.end() || !inner->is_array()) continue;
    for (const Json& hook : *inner)
      if (hook.is_object() && hook.value("command", Json()).is_string() &&
          hook["command"].get<std::string>().find("--guard-hook") != std::string::npos)
        return true;
  }
  return false;
}

// Gathers two lists and then turns them into rules: places are paths for Edit rules, names are
// path fragments for Bash patterns, which match however the part before the fragment is written.
std::vector<std::string> app_protection_rules(const fs::path& hq, const fs::path& data) {
  struct Place {
    fs::path path;
    bool folder = false;
  };
  std::vector<Place> places;
  std::vector<std::string> names;

  if (const std::optional<fs::path> bundle = guards::running_app_bundle()) {
    places.push_back(Place{.path = *bundle, .folder = true});
    names.push_back(fmt::format("{}/Contents", bundle->filename().string()));
  }

  places.push_back(Place{.path = data, .folder = true});
  std::string data_name = core::lossy_utf8(data.filename().string());
  // The name is empty when the data path ends in a slash, and JSON text has to be valid UTF-8;
  // both cases take the fixed name.
  if (data_name.empty() || !core::is_valid_utf8(data.filename().string())) data_name = "com.tamlix.app";
  std::vector<std::string> entries(PROTECTED_DATA_NAMES.begin(), PROTECTED_DATA_NAMES.end());
  std::error_code ec;
  std::vector<std::string> found;
  // The error_code forms report failure without throwing, so a missing or unreadable folder ends
  // the loop and the fixed names still apply.
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
    found.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting gives the same rules for the same contents.
  std::ranges::sort(found);
  for (std::string& entry : found) add_rule(entries, std::move(entry));
  // With a data folder named tx, the entry runs gives tx/runs and later Bash(*tx/runs*), while
  // uploads is skipped.
  for (const std::string& entry : entries)
    if (std::ranges::find(NEVER_PROTECTED_NAMES, entry) == NEVER_PROTECTED_NAMES.end())
      names.push_back(fmt::format("{}/{}", data_name, entry));

  places.push_back(Place{.path = hq / ".viviro", .folder = true});
  names.emplace_back(".viviro/settings");
  for (const fs::path& file : guards::default_policy_files()) places.push_back(Place{.path = file, .folder = false});
  for (std::string_view name : POLICY_NAMES) names.emplace_back(name);

  std::vector<std::string> rules;
  for (const Place& place : places) {
    const std::string p = guards::rule_path(place.path);
    rules.push_back(place.folder ? fmt::format("Edit({}/**)", p) : fmt::format("Edit({})", p));
  }
  for (const std::string& name : names) add_rule(rules, fmt::format("Bash(*{}*)", name));
  for (std::string_view interpreter : INTERPRETERS) rules.push_back(fmt::format("Bash({} *.viviro/*)", interpreter));

  // These come on top of the .viviro rules above. schema.sql lies outside that folder, so it needs
  // an Edit rule of its own.
  if (hq::is_app_made_hq(hq)) {
    rules.push_back(fmt::format("Edit({}/**)", guards::rule_path(hq / ".viviro" / "scripts")));
    rules.push_back(fmt::format("Edit({}/**)", guards::rule_path(hq / ".viviro" / "scripts-replaced")));
    rules.push_back(fmt::format("Edit({})", guards::rule_path(hq / "Team" / "Memory" / "schema.sql")));
    for (std::string_view interpreter : INTERPRETERS)
      rules.push_back(fmt::format("Bash({} *.viviro/scripts*)", interpreter));
  }
  return rules;
}

}  // namespace tamlix::turn
