/*
 * Asks the Viviro CLI which connectors it lists and boils the answer down to one row per Google
 * service. A check runs through write_google_connectors, which may answer from memory, else calls
 * list_brain_mcp, whose output google_connector_names parses. A good result then updates the
 * atomic flag, the JSON file and the cache; a failed one touches none of them.
 * read_google_connectors reads the file back without filling the cache or setting the flag.
 */
#include "account/google_connectors.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <string>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_cli.hpp"
#include "platform/opener.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

// The label under which Viviro Code lists the connectors of the owner's Viviro account.
constexpr std::string_view kAccountLabel = "viviro.ai ";
// The order here is the order of the rows. The names are matched against the listing, the keys by
// set_google_mail_flag.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kServices = {
    {{"gmail", "Gmail"}, {"calendar", "Google Calendar"}, {"drive", "Google Drive"}}};
constexpr auto kFresh = std::chrono::seconds(600);

// The lock is not held while the CLI runs, so a slow check does not block a caller who can be
// answered from memory. Two callers may therefore both run it, and the last to finish stays.
struct Cache {
  std::mutex lock;
  std::optional<std::pair<GoogleStatus, std::chrono::steady_clock::time_point>> last;
};
Cache& cache() {
  static Cache c;
  return c;
}

constexpr std::string_view kConnectorsPage = "https://viviro.ai/settings/connectors";

// A clock set before 1970 gives 0; cast as it is, a negative time would wrap to a huge number.
std::uint64_t now_secs() { return static_cast<std::uint64_t>(std::max<std::int64_t>(core::unix_now_secs(), 0)); }

}  // namespace

std::atomic<bool> google_mail_or_calendar_connected{false};

// Drive alone does not count: with Drive "connected" and Gmail "needs_auth" the flag becomes
// false.
void set_google_mail_flag(const std::vector<GoogleService>& services) {
  google_mail_or_calendar_connected = std::any_of(services.begin(), services.end(), [](const GoogleService& s) {
    return (s.key == "gmail" || s.key == "calendar") && s.state == "connected";
  });
}

// A missing, empty or unparsable file gives nullopt, so the caller sees no earlier check rather
// than an error.
std::optional<GoogleStatus> read_google_connectors(const fs::path& data_dir) {
  const auto text = core::read_file_or_empty(data_dir / "google-connectors.json");
  if (!text || text->empty()) return std::nullopt;
  auto status = core::json::read_text<GoogleStatus>(*text);
  if (!status) return std::nullopt;
  return std::move(*status);
}

Result<void> google_connect_open() {
  auto opened = platform::open_with_default_app(std::string(kConnectorsPage));
  if (opened) return {};
  // What the opener and the browser said is for the log, not for the card.
  core::debug_linef("google: the Connectors page did not open: {}", opened.error());
  return fail(fmt::format("Tamlix couldn't open your browser. Open {} in it yourself to connect Google.", kConnectorsPage));
}

bool is_google_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string h = core::ascii_lower(host);
  constexpr std::string_view kDomain = "google.com";
  // The character before the domain must be a dot: "mail.google.com" passes, "notgoogle.com" has a
  // 't' there and fails.
  return h == kDomain || (h.size() > kDomain.size() && h.ends_with(kDomain) && h[h.size() - kDomain.size() - 1] == '.');
}

GoogleStatus google_connector_names(std::string_view text) {
  GoogleStatus status;
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::string_view raw : core::split_lines(text)) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = core::trim_text(raw);
    if (line.size() < kAccountLabel.size() || !line.starts_with(kAccountLabel)) continue;
    // Set before the line is split, so an account line without ": " still counts as a listed
    // connector though it yields no entry.
    status.viviro_ai = true;
    const std::string_view rest = line.substr(kAccountLabel.size());
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view said = rest.substr(colon + 2);
    // "viviro.ai Gmail: Connected" becomes the entry Gmail with "connected". "Needs auth" is
    // tested first and wins if both words appear; other wording counts as "failed".
    const char* state = said.find("Needs auth") != std::string_view::npos  ? "needs_auth"
                        : said.find("Connected") != std::string_view::npos ? "connected"
                                                                           : "failed";
    entries.emplace_back(core::trim_text(rest.substr(0, colon)), state);
  }
  for (const auto& [key, name] : kServices) {
    GoogleService row{std::string(key), std::string(name), "missing"};
    // The first entry with the name wins, letter case aside. Without one the row stays "missing",
    // so the result has a row for each service even for empty text.
    for (const auto& [entry, state] : entries)
      if (core::ascii_lower(entry) == core::ascii_lower(name)) {
        row.state = state;
        break;
      }
    status.services.push_back(std::move(row));
  }
  return status;
}

GoogleStatus list_brain_mcp(const fs::path& data_dir, const fs::path& home) {
  // Parsing empty text gives the three "missing" rows, so a failure has the same shape as a good
  // answer plus its reason.
  auto failed = [](std::string why) {
    GoogleStatus s = google_connector_names("");
    s.error = std::move(why);
    s.at = now_secs();
    return s;
  };
  if (home.empty()) return failed("could not find the home folder");
  const core::Settings settings = core::load_settings(data_dir, home);
  const auto program = guards::find_brain_cli(core::Brain::viviro, home, core::current_providers(settings).binaries);
  if (!program) return failed("Viviro Code isn't installed on this computer");
  core::Command c;
  c.program = program->string();
  c.args = {"mcp", "list"};
  c.folder = settings.hq_root;
  c.env_unset = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY", "VORAZO_AUTH_TOKEN"};
  // It starts every server HQ's .mcp.json names, which agents can write:
  // inside a sandbox of its own, where nothing is writable.
  guards::contain_step(c, guards::step_places(home, data_dir, guards::StateWrites::none));
  auto run = core::run_script_with_timeout(c, "viviro mcp list", 60);
  if (!run) return failed(run.error());
  GoogleStatus status = google_connector_names(run->stdout);
  status.at = now_secs();
  return status;
}

GoogleStatus write_google_connectors(const fs::path& data_dir, const fs::path& home, bool force) {
  if (!force) {
    std::lock_guard lock(cache().lock);
    // The steady clock keeps the age right when the computer's time is changed.
    if (cache().last && std::chrono::steady_clock::now() - cache().last->second < kFresh) return cache().last->first;
  }
  GoogleStatus status = list_brain_mcp(data_dir, home);
  // Failures are not cached: the next call runs the CLI again, and the last good file and flag
  // stand.
  if (status.error) return status;
  set_google_mail_flag(status.services);
  (void)core::write_file_atomic(data_dir / "google-connectors.json", google_status_json(status).dump(2));
  // Reached even if the file could not be written; this process then still answers from memory.
  std::lock_guard lock(cache().lock);
  cache().last.emplace(status, std::chrono::steady_clock::now());
  return status;
}

Json google_status_json(const GoogleStatus& s) {
  Json services = Json::array();
  for (const GoogleService& row : s.services) services.push_back(Json{{"key", row.key}, {"name", row.name}, {"state", row.state}});
  return Json{{"services", std::move(services)},
              {"viviro_ai", s.viviro_ai},
              {"at", s.at},
              {"error", s.error ? Json(*s.error) : Json(nullptr)}};
}

}  // namespace tamlix::account
