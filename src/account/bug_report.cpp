#include "account/bug_report.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <glib.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "account/account_file.hpp"
#include "account/update_state.hpp"
#include "build_info.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "dispatch/temp_files.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

constexpr std::string_view kBugInbox = "https://bugs.tamlix.app/v1/report";
constexpr std::string_view kFormat = "tamlix.bug/1";

bool token_char(char c) { return core::is_ascii_alnum(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_'; }

void count_scrubbed(ScrubCounts& counts, const std::string& kind, std::uint64_t n) {
  if (n > 0) counts[kind] += n;
}

// A word of a line: a link's long token, then a key-like word, become "<secret>".
std::string scrub_word(std::string word, ScrubCounts& counts) {
  for (std::string_view marker : {"/p/", "/v/", "/w/"}) {
    const std::size_t at = word.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t from = at + marker.size();
    const std::size_t to = std::min(word.find('/', from), word.size());
    if (to - from >= 16) {
      word.replace(from, to - from, "<secret>");
      count_scrubbed(counts, "secret", 1);
    }
    break;
  }
  if (!looks_like_secret(word)) return word;
  std::size_t first = 0;
  while (first < word.size() && !token_char(word[first])) ++first;
  std::size_t last = word.size();
  while (last > first && !token_char(word[last - 1])) --last;
  count_scrubbed(counts, "secret", 1);
  return word.substr(0, first) + "<secret>" + word.substr(last);
}

std::string_view strip_non_token(std::string_view w) {
  while (!w.empty() && !token_char(w.front())) w.remove_prefix(1);
  while (!w.empty() && !token_char(w.back())) w.remove_suffix(1);
  return w;
}

std::string compact_stamp(std::string_view stamp) {
  std::string out;
  for (char c : stamp)
    if (c != '-' && c != ':' && c != 'Z') out += c;
  return out;
}

std::string os_version() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return fmt::format("Linux {}", u.release);
}

std::string machine() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.machine;
}

}  // namespace

// The channel word and the build it names, as the update checks read the marker.
Json bug_report_app() {
  const std::string channel = build_channel();
  const std::string build = channel == "stable" ? "individual" : channel.empty() ? "unknown" : channel;
  Json app = Json::object();
  app["name"] = "Tamlix";
  app["version"] = core::kVersion;
  app["commit"] = core::first_chars(core::kCommit, 10);
  app["identifier"] = "com.tamlix.app";
  app["channel"] = channel;
  app["build"] = build;
  app["release"] = true;
  return app;
}

namespace {

// The account header is sent only for a session token of the account server's form.
std::string account_header(const fs::path& data_dir) {
  const auto account = read_account_record(data_dir);
  if (!account || !account->signed_in()) return {};
  const std::string& token = *account->token;
  if (token.size() < 16) return {};
  for (char c : token)
    if (!core::is_ascii_alnum(c) && c != '-' && c != '_') return {};
  return fmt::format("X-Tamlix-Account: {}\n", token);
}

std::string text_member(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool looks_like_secret(std::string_view word) {
  const std::string_view w = strip_non_token(word);
  if (w.size() < 12) return false;
  for (std::string_view prefix : {"sk-", "sk_", "ghp_", "gho_", "github_pat_", "xox", "AKIA", "eyJ", "pk_"})
    if (w.starts_with(prefix)) return true;
  if (w.size() < 24) return false;
  if (w.find('\\') != std::string_view::npos) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= w.size(); ++i) {
      if (i < w.size() && w[i] != '\\' && w[i] != '/') continue;
      const std::string_view piece = w.substr(start, i - start);
      if (piece.size() >= 24 && looks_like_secret(piece)) return true;
      start = i + 1;
    }
    return false;
  }
  if (std::all_of(w.begin(), w.end(), core::is_hex_digit)) return true;
  const auto letters = std::count_if(w.begin(), w.end(), core::is_ascii_alpha);
  const auto digits = std::count_if(w.begin(), w.end(), core::is_ascii_digit);
  return w.size() >= 28 && std::count(w.begin(), w.end(), '/') <= 1 && letters >= 4 && digits >= 4;
}

std::string scrub_words(std::string_view text, ScrubCounts& counts) {
  constexpr std::array<std::string_view, 6> kKeyWords = {"authorization:", "bearer ", "password",
                                                         "api_key",        "apikey",  "secret="};
  std::string out;
  std::size_t line_start = 0;
  while (true) {
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);
    const std::string lower = core::ascii_lower(line);
    std::size_t cut = std::string::npos;
    for (std::string_view key : kKeyWords) cut = std::min(cut, lower.find(key));
    if (cut != std::string::npos) {
      out += line.substr(0, cut);
      out += "<secret>";
      count_scrubbed(counts, "secret", 1);
    } else {
      std::size_t word_start = 0;
      while (true) {
        const std::size_t word_end = std::min(line.find(' ', word_start), line.size());
        const std::string_view word = line.substr(word_start, word_end - word_start);
        if (!word.empty()) out += scrub_word(std::string(word), counts);
        if (word_end == line.size()) break;
        out += ' ';
        word_start = word_end + 1;
      }
    }
    if (line_end == text.size()) break;
    out += '\n';
    line_start = line_end + 1;
  }
  return out;
}

bool is_bug_report_id(std::string_view t) {
  if (t.size() != 32 || !t.starts_with("bug-") || t[12] != 'T' || t[19] != '-') return false;
  for (std::size_t i = 4; i < 19; ++i)
    if (i != 12 && !core::is_ascii_digit(t[i])) return false;
  for (std::size_t i = 20; i < 32; ++i)
    if (!core::is_ascii_digit(t[i]) && !(t[i] >= 'a' && t[i] <= 'f')) return false;
  return true;
}

std::string bug_inbox_url() {
  const char* given = std::getenv("TAMLIX_BUG_URL");
  if (!given || !g_utf8_validate(given, -1, nullptr)) return std::string(kBugInbox);
  const std::string url(given);
  if (url.starts_with("https://") || url.starts_with("http://127.0.0.1:") || url.starts_with("http://localhost:"))
    return url;
  return std::string(kBugInbox);
}

BugReport build_bug_report(const fs::path& data_dir, const fs::path& home, std::string_view description,
                           const std::optional<std::string>& contact) {
  BugReport r;
  const core::Settings settings = core::load_settings(data_dir, home);
  std::string reach = contact ? std::string(core::trim_text(*contact)) : std::string();
  if (reach.empty())
    if (const auto account = read_account_record(data_dir)) reach = std::string(core::trim_text(account->email));
  reach = core::first_chars(core::trim_text(reach), 200);
  if (!reach.empty()) r.contact = reach;
  r.description = scrub_words(core::first_chars(core::trim_text(description), 4000), r.scrubbed);
  const std::int64_t now = core::unix_now_secs();
  r.id = fmt::format("bug-{}-{}", compact_stamp(core::utc_stamp(now)), core::random_hex(6).value_or("000000000000"));
  r.created = core::utc_stamp(core::unix_now_secs());
  r.os_version = os_version();
  r.arch = machine();
  r.brain = core::first_chars(settings.brain, 20);
  return r;
}

std::string write_bug_report_json(const BugReport& r) {
  Json o = Json::object();
  o["format"] = kFormat;
  o["id"] = r.id;
  o["created"] = r.created;
  o["from"] = kReportFrom;
  o["description"] = r.description;
  if (r.contact) o["contact"] = *r.contact;
  o["app"] = bug_report_app();
  o["system"] = Json{{"os", "linux"}, {"os_version", r.os_version}, {"arch", r.arch}};
  o["brain"] = r.brain;
  Json scrubbed = Json::object();
  for (const auto& [kind, n] : r.scrubbed) scrubbed[kind] = n;  // the map keeps the kinds in byte order
  o["scrubbed"] = std::move(scrubbed);
  if (r.kind) o["kind"] = *r.kind;
  if (r.ticket) o["ticket"] = *r.ticket;
  if (r.files) {
    Json files = Json::array();
    for (const ReportFile& f : *r.files)
      files.push_back(Json{{"n", f.n}, {"name", f.name}, {"type", f.type}, {"size", f.size}, {"sha256", f.sha256}});
    o["files"] = std::move(files);
  }
  return o.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Json> send_bug_report(const BugReport& report, const fs::path& data_dir) {
  const std::string address = bug_inbox_url();
  const bool local = address.starts_with("http://127.0.0.1:") || address.starts_with("http://localhost:");
  if (!local && core::instance_name() != "com.tamlix.app")
    return fail(fmt::format("this is a test copy of Tamlix ({}), which never files a report with the Tamlix team",
                            core::instance_name()));
  const std::string body = write_bug_report_json(report);
  auto body_file = dispatch::PrivateTempFile::write("tamlix-bug-", ".json", body);
  if (!body_file) return fail(fmt::format("couldn't stage the report: {}", body_file.error()));
  auto header_file = dispatch::PrivateTempFile::write("tamlix-bug-", ".h", account_header(data_dir));
  if (!header_file) return fail(fmt::format("couldn't stage the report: {}", header_file.error()));
  std::vector<std::string> args = {"-sS",
                                   "--max-time",
                                   "30",
                                   "-X",
                                   "POST",
                                   "-H",
                                   "Content-Type: application/json",
                                   "-H",
                                   fmt::format("X-Tamlix-Bug: {}", kFormat),
                                   "-H",
                                   "@" + core::path_text(header_file->path()),
                                   "--data-binary",
                                   "@" + core::path_text(body_file->path()),
                                   "-w",
                                   "\n%{http_code}"};
  if (address.starts_with("https://")) args.insert(args.end(), {"--proto", "=https"});
  args.insert(args.end(), {"--", address});
  auto run = core::run_command_bytes(core::curl_command(std::move(args)), "curl", 60);
  if (!run) return fail(fmt::format("couldn't run curl: {}", run.error()));
  const auto answer = core::split_curl_output(run->out);
  if (!answer)
    return fail(fmt::format("couldn't reach the Tamlix bug inbox ({})", core::trim_text(core::lossy_utf8(run->err))));
  const Json parsed = core::json::parse_text(answer->body).value_or(Json());
  if (answer->status >= 200 && answer->status < 300) {
    if (text_member(parsed, "id") != report.id || !parsed.is_object())
      return fail("that address answered, but not as the Tamlix bug inbox; nothing was delivered");
    std::error_code ec;
    fs::create_directories(data_dir / "bug-reports", ec);
    if (!ec) (void)core::write_file_atomic(data_dir / "bug-reports" / (report.id + ".json"), body);
    return parsed;
  }
  if ((answer->status == 401 || answer->status == 403) && text_member(parsed, "proof") == "account") {
    const auto it = parsed.find("error");
    const std::string why = it != parsed.end() && it->is_string() ? it->get<std::string>()
                                                                  : std::string("it needs this copy's Tamlix account");
    return fail(fmt::format("the Tamlix bug inbox didn't take it: {}", core::first_chars(why, 200)));
  }
  return fail(fmt::format("the inbox answered {}", answer->status));
}

Result<fs::path> save_bug_report_copy(const fs::path& home, const BugReport& report) {
  const fs::path downloads = home / "Downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return fail(ec.message());
  const std::string kind = report.kind == "support" ? "support ticket" : "bug report";
  const std::string date = report.created.size() >= 10 ? report.created.substr(0, 10) : "today";
  const std::string base = fmt::format("Tamlix {} {}", kind, date);
  for (int i = 0; i < 100; ++i) {
    const fs::path file = downloads / (i == 0 ? base + ".json" : fmt::format("{} {}.json", base, i));
    auto fd = core::sys::open(file, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666, .what = "create"});
    if (!fd) {
      if (core::sys::stat(file, false)) continue;
      return fail(std::string(core::sys::system_description(fd.error())));
    }
    TAMLIX_TRY(core::sys::write_all(*fd, write_bug_report_json(report), file));
    TAMLIX_TRY(fd->close(file));
    return file;
  }
  return fail("Downloads already has a hundred of these");
}

}  // namespace tamlix::account
