/*
 * Turns the owner's words, system details and, when asked for, the log's tail into a scrubbed
 * report, and posts it as JSON to the bug inbox. Building a report also puts a copy in `kept`, a
 * short in-process list under `kept_lock`, so a later lookup by id finds the report as it was
 * built. The review, the post and the saved copy are written by the same JSON writer, so an
 * unchanged report reads alike in all three. A report filed from a chat turn runs the whole chain:
 * build, ask the owner, send, and save to Downloads if sending fails.
 */
#include "account/bug_report.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <glib.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "account/account_file.hpp"
#include "account/ticket_files.hpp"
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

namespace tamlix::account {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

constexpr std::string_view kBugInbox = "https://bugs.tamlix.app/v1/report";
constexpr std::string_view kFormat = "tamlix.bug/1";

// "2025-01-02T03:04:05Z" becomes "20250102T030405", 15 characters. After "bug-" that puts the T at
// index 12 and the next dash at 19, where is_bug_report_id looks for them; a change to either must
// be made to both.
std::string compact_stamp(std::string_view stamp) {
  std::string out;
  for (char c : stamp)
    if (c != '-' && c != ':' && c != 'Z') out += c;
  return out;
}

// One value of an os-release line, its quotes and escapes undone.
std::string os_release_value(std::string_view v) {
  v = core::trim_text(v);
  // A value that doesn't open with a quote comes back trimmed but otherwise as written, its
  // backslashes kept.
  if (v.size() < 2 || (v.front() != '"' && v.front() != '\'')) return std::string(v);
  std::string out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    // A backslash is dropped and the character after it taken as it is, so "a\"b" in quotes gives
    // a"b. The bound keeps a backslash right before the last character from pulling the closing
    // quote into the value.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

// The log's tail: the current log, after the previous one when it is short,
// cut to 96 KiB at a whole line.
std::string log_tail(const fs::path& data_dir) {
  constexpr std::size_t kTail = 98304;
  std::string bytes = core::read_file_or_empty(core::log_file_path(data_dir)).value_or("");
  // A log that can't be read counts as empty, so a missing previous log just leaves the current
  // one. The two together may pass the limit again, which is why the cut is decided only after
  // this.
  if (bytes.size() < kTail) bytes = core::read_file_or_empty(core::old_log_file_path(data_dir)).value_or("") + bytes;
  const bool cut = bytes.size() > kTail;
  // The bytes are cut before they are made valid UTF-8, because the cut can fall inside a
  // character. What is left of that character sits in the first, partial line, which the next step
  // drops. With no newline in the tail, the text stays whole.
  std::string text = core::lossy_utf8(cut ? std::string_view(bytes).substr(bytes.size() - kTail) : bytes);
  if (cut)
    if (const std::size_t nl = text.find('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  return text;
}

// The last `n` bytes, from the first character that starts in them.
std::string last_bytes_at_char(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  // Bytes of the form 10xxxxxx continue a character, so the start moves forward past them and the
  // result may be shorter than `n`. For "aé", three bytes, and n = 1, the start lands on the
  // second byte of "é" and moves to the end, giving "".
  std::size_t from = text.size() - n;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return std::string(text.substr(from));
}

// Held for each use of `kept`, since reports can be built and looked up on different threads.
std::mutex kept_lock;
std::deque<BugReport> kept;  // oldest first, at most four

void keep_report(const BugReport& report) {
  std::lock_guard lock(kept_lock);
  // Dropping an entry with the same id first means a report takes one place at most, and one kept
  // again becomes the newest.
  std::erase_if(kept, [&](const BugReport& r) { return r.id == report.id; });
  // Room is made before the push, so with four held the oldest goes and the list never reaches
  // five.
  if (kept.size() >= 4) kept.pop_front();
  kept.push_back(report);
}

// The hardware name as the kernel gives it, or "" when uname fails, so a report can still be
// built.
std::string machine() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.machine;
}

}  // namespace

// The channel word and the build it names, as the update checks read the marker.
Json bug_report_app() {
  const std::string channel = build_channel();
  // "stable" is reported as build "individual" and an empty channel as "unknown"; any other word
  // is repeated as it is. The `channel` member below keeps the raw word, even when that is empty.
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

bool is_loopback_address(std::string_view address) {
  return address.starts_with("http://127.0.0.1:") || address.starts_with("http://localhost:");
}

}  // namespace

// Only a session token of the account server's form, and only to the
// maker's own inbox or to this computer: an inbox named in TAMLIX_BUG_URL
// elsewhere never sees his session.
std::string bug_report_account_header(const fs::path& data_dir, std::string_view address) {
  // The address is checked before the account record is read, so for any other inbox the record
  // isn't even opened. Each refusal here gives "", which send_bug_report takes as no account
  // header, and the report still goes out without one.
  if (address != kBugInbox && !is_loopback_address(address)) return {};
  const auto account = read_account_record(data_dir);
  if (!account || !account->signed_in()) return {};
  // Reading through the optional relies on signed_in() being true only when there is a token.
  const std::string& token = *account->token;
  if (!is_session_token(token)) return {};
  return fmt::format("X-Tamlix-Account: {}\n", token);
}

namespace {

// A missing member, one of another type and a value that isn't an object all give "", so an answer
// that didn't parse can be asked without a check first.
std::string text_member(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_bug_report_id(std::string_view t) {
  // The length is tested first, which makes the fixed indexes below valid: 4 for "bug-", 8 date
  // digits, T, 6 time digits, a dash and 12 hex digits make 32. Upper-case hex is refused.
  if (t.size() != 32 || !t.starts_with("bug-") || t[12] != 'T' || t[19] != '-') return false;
  for (std::size_t i = 4; i < 19; ++i)
    if (i != 12 && !core::is_ascii_digit(t[i])) return false;
  for (std::size_t i = 20; i < 32; ++i)
    if (!core::is_ascii_digit(t[i]) && !(t[i] >= 'a' && t[i] <= 'f')) return false;
  return true;
}

std::string bug_inbox_url() {
  const char* given = std::getenv("TAMLIX_BUG_URL");
  // A value that isn't valid UTF-8, like one with another scheme below, is passed over without a
  // word and the built-in address is used.
  if (!given || !g_utf8_validate(given, -1, nullptr)) return std::string(kBugInbox);
  const std::string url(given);
  if (url.starts_with("https://") || url.starts_with("http://127.0.0.1:") || url.starts_with("http://localhost:"))
    return url;
  return std::string(kBugInbox);
}

std::optional<std::string> account_contact(const fs::path& data_dir) {
  const auto account = read_account_record(data_dir);
  if (!account) return std::nullopt;
  const std::string email(core::trim_text(account->email));
  if (email.empty()) return std::nullopt;
  return email;
}

std::string os_release_version() {
  // The second file is tried only when the first can't be read or is empty. A first file with text
  // settles the answer, even if it holds none of the three keys.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto text = core::read_file_or_empty(file);
    if (!text || text->empty()) continue;
    std::string pretty, name, version;
    const std::string lines = core::lossy_utf8(*text);
    for (std::string_view line : core::split_lines(lines)) {
      if (line.starts_with("PRETTY_NAME=")) pretty = os_release_value(line.substr(12));
      else if (line.starts_with("NAME=")) name = os_release_value(line.substr(5));
      else if (line.starts_with("VERSION_ID=")) version = os_release_value(line.substr(11));
    }
    if (!pretty.empty()) return pretty;
    // The trim takes away the space left when one part is missing: NAME=Debian with no VERSION_ID
    // gives "Debian", and neither gives "".
    return std::string(core::trim_text(fmt::format("{} {}", name, version)));
  }
  return {};
}

std::string login_name() {
  // A USER that is set but empty is still the answer; USERNAME is read only when USER isn't set at
  // all.
  if (const char* user = std::getenv("USER")) return user;
  if (const char* user = std::getenv("USERNAME")) return user;
  return {};
}

BugReport build_bug_report(const fs::path& data_dir, const fs::path& home, std::string_view description,
                           const std::optional<std::string>& contact, bool include_logs,
                           const std::optional<PhoneInfo>& phone) {
  BugReport r;
  const core::Settings settings = core::load_settings(data_dir, home);
  // No value means the log wasn't asked for; an empty string means it was, but nothing could be
  // read. The JSON keeps the two apart by leaving `logs` out or writing "".
  const std::optional<std::string> log = include_logs ? std::optional(log_tail(data_dir)) : std::nullopt;
  std::optional<std::string> reach;
  // A contact of nothing but spaces counts as not given, so the account's email takes its place.
  if (contact && !core::trim_text(*contact).empty()) reach = std::string(core::trim_text(*contact));
  else reach = account_contact(data_dir);
  if (reach) {
    std::string cut = core::first_chars(core::trim_text(*reach), 200);
    if (!cut.empty()) r.contact = std::move(cut);
  }
  const std::string home_text = core::lossy_utf8(home.string());
  const std::string login = login_name();
  r.os_version = os_release_version();
  // The 4000 characters are counted in the owner's text before scrubbing, not in the result. This
  // scrub and those of both logs are handed the same `r.scrubbed`, which is written out as the
  // report's `scrubbed` member.
  r.description = scrub_secrets(core::first_chars(core::trim_text(description), 4000), home_text, login,
                                ScrubMode::words, r.scrubbed);
  if (log) r.logs = scrub_secrets(*log, home_text, login, ScrubMode::log, r.scrubbed);
  if (phone) {
    // The phone's fields are cut here because they come from another device. Its log goes in
    // whenever the phone sent one; `include_logs` governs only this computer's log.
    PhoneInfo p{core::first_chars(phone->platform, 20), core::first_chars(phone->app_version, 40),
                core::first_chars(phone->os_version, 60), core::first_chars(phone->model, 60), std::nullopt};
    if (phone->log)
      p.log = scrub_secrets(last_bytes_at_char(*phone->log, 32768), home_text, login, ScrubMode::log, r.scrubbed);
    r.phone = std::move(p);
  }
  const std::int64_t now = core::unix_now_secs();
  // Without random bytes the id ends in twelve zeros, which still passes is_bug_report_id. Two
  // such reports made in the same second would share an id, and keep_report would then hold only
  // the later one.
  r.id = fmt::format("bug-{}-{}", compact_stamp(core::utc_stamp(now)), core::random_hex(6).value_or("000000000000"));
  r.created = core::utc_stamp(core::unix_now_secs());
  r.arch = machine();
  r.brain = core::first_chars(settings.brain, 20);
  // Has to come after every field is filled, since the list stores a copy: changes made to the
  // returned report later don't reach the kept one.
  keep_report(r);
  return r;
}

std::optional<BugReport> find_kept_report(std::string_view id) {
  std::lock_guard lock(kept_lock);
  // A copy is handed out because a pointer into the list could dangle as soon as another report
  // pushes this one out.
  for (const BugReport& r : kept)
    if (r.id == id) return r;
  return std::nullopt;
}

Json report_preview(const BugReport& report) {
  Json o = Json::object();
  o["id"] = report.id;
  o["body"] = write_bug_report_json(report);
  o["endpoint"] = bug_inbox_url();
  // Counts this computer's log after scrubbing and leaves out the phone's; it is 0 both for no log
  // and for an empty one.
  o["log_bytes"] = report.logs ? report.logs->size() : 0;
  return o;
}

std::string write_bug_report_json(const BugReport& r) {
  // Optional members are left out when unset, never written as null.
  Json o = Json::object();
  o["format"] = kFormat;
  o["id"] = r.id;
  o["created"] = r.created;
  o["from"] = r.phone ? kReportFromPhone : kReportFrom;
  o["description"] = r.description;
  if (r.contact) o["contact"] = *r.contact;
  // Build details are read at the time of writing, not stored in the report.
  o["app"] = bug_report_app();
  o["system"] = Json{{"os", "linux"}, {"os_version", r.os_version}, {"arch", r.arch}};
  o["brain"] = r.brain;
  if (r.phone) {
    Json phone = Json{{"platform", r.phone->platform},
                      {"app_version", r.phone->app_version},
                      {"os_version", r.phone->os_version},
                      {"model", r.phone->model}};
    if (r.phone->log) phone["log"] = *r.phone->log;
    o["phone"] = std::move(phone);
  }
  if (r.logs) o["logs"] = *r.logs;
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
  // With the replace handler, bytes that aren't valid UTF-8 come out as U+FFFD; the default
  // handler would throw here.
  return o.dump(2, ' ', false, Json::error_handler_t::replace);
}

core::CurlCall inbox_request(std::string_view method, const std::string& url, std::uint64_t max_secs) {
  core::CurlCall call;
  call.address = url;
  call.method = std::string(method);
  call.limits = {"--max-time", std::to_string(max_secs)};
  call.time_limit_secs = max_secs * 2;
  // In curl's protocol notation the "=" allows that protocol alone, so an https address can't end
  // up on plain http.
  call.proto = url.starts_with("https://") ? "=https" : "=http";
  return call;
}

Result<Json> send_bug_report(const BugReport& report, const fs::path& data_dir) {
  const std::string address = bug_inbox_url();
  // A copy under another instance name may post only to this computer. The test comes before the
  // body is written or the account read.
  if (!is_loopback_address(address) && core::instance_name() != "com.tamlix.app")
    return fail(fmt::format("this is a test copy of Tamlix ({}), which never files a report with the Tamlix team",
                            core::instance_name()));
  const std::string body = write_bug_report_json(report);
  // The report and his session ride in curl's configuration on its standard
  // input: neither touches the temporary folder, where agents can look.
  core::CurlCall call = inbox_request("POST", address, 30);
  call.json_body = body;
  call.headers = {fmt::format("X-Tamlix-Bug: {}", kFormat)};
  if (std::string header(core::trim_text(bug_report_account_header(data_dir, address))); !header.empty()) {
    // The value already holds the whole line, header name included, so the separate `token_header`
    // is emptied.
    call.token_header.clear();
    call.token = std::move(header);
  }
  const core::CurlReply reply = TAMLIX_TRY(core::curl_call_saying(call));
  if (call.token) std::fill(call.token->begin(), call.token->end(), '\0');
  const auto& answer = reply.answer;
  if (!answer) return fail(fmt::format("couldn't reach the Tamlix bug inbox ({})", reply.said));
  // A body that isn't JSON becomes null, which the checks below treat as an answer without an id.
  const Json parsed = core::json::parse_text(answer->body).value_or(Json());
  if (answer->status >= 200 && answer->status < 300) {
    // A 2xx status alone isn't delivery: a network's login page may answer 200 too. Only an answer
    // that repeats the report's id counts.
    if (text_member(parsed, "id") != report.id || !parsed.is_object())
      return fail("that address answered, but not as the Tamlix bug inbox; nothing was delivered");
    std::error_code ec;
    fs::create_directories(data_dir / "bug-reports", ec);
    // The inbox has the report by now, so a local copy that can't be written doesn't turn the
    // result into a failure, which could lead to a second send.
    if (!ec) (void)core::write_file_atomic(data_dir / "bug-reports" / (report.id + ".json"), body);
    return parsed;
  }
  if ((answer->status == 401 || answer->status == 403) && text_member(parsed, "proof") == "account") {
    // Looking up a member is valid here because `proof` could only match if `parsed` is an object.
    const auto it = parsed.find("error");
    const std::string why = it != parsed.end() && it->is_string() ? it->get<std::string>()
                                                                  : std::string("it needs this copy's Tamlix account");
    return fail(fmt::format("the Tamlix bug inbox didn't take it: {}", core::first_chars(why, 200)));
  }
  return fail(fmt::format("the inbox answered {}", answer->status));
}

Result<std::string> bug_report_send_result(const BugReport& report, const fs::path& data_dir) {
  TAMLIX_TRY(send_bug_report(report, data_dir));
  return report.id;
}

Result<fs::path> save_bug_report_copy(const fs::path& home, const BugReport& report) {
  const fs::path downloads = home / "Downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return fail(ec.message());
  // An unset kind compares unequal to "support", so a plain report is named a bug report.
  const std::string kind = report.kind == "support" ? "support ticket" : "bug report";
  const std::string date = report.created.size() >= 10 ? report.created.substr(0, 10) : "today";
  const std::string base = fmt::format("Tamlix {} {}", kind, date);
  // Tries "Tamlix bug report 2025-01-02.json", then the same with " 1" up to " 99" before the
  // extension: a hundred names in all.
  for (int i = 0; i < 100; ++i) {
    const fs::path file = downloads / (i == 0 ? base + ".json" : fmt::format("{} {}.json", base, i));
    // O_EXCL makes creating the file and checking that the name is free one step, so a file that
    // appears in between is never overwritten.
    auto fd = core::sys::open(file, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666, .what = "create"});
    if (!fd) {
      // Only a name that is taken moves on to the next; any other failure, such as a folder that
      // can't be written, would repeat for every name and is returned at once.
      if (core::sys::stat(file, false)) continue;
      return fail(std::string(core::sys::system_description(fd.error())));
    }
    TAMLIX_TRY(core::sys::write_all(*fd, write_bug_report_json(report), file));
    // Closing is checked as well, since some file systems report a failed write only then.
    TAMLIX_TRY(fd->close(file));
    return file;
  }
  return fail("Downloads already has a hundred of these");
}

namespace {

// What the card shows of a report she files: what it says, how he is reached
// and how much of the log goes, the body as it will be posted.
guards::GateQuestion bug_card(const BugReport& report, std::uint64_t turn_id) {
  guards::GateQuestion q;
  q.turn_id = turn_id;
  q.tool = "report_bug";
  q.action = "send a bug report to";
  q.target = "the Tamlix team";
  // The description was scrubbed when the report was built, so the card shows the words that will
  // go out, up to 900 characters, with an ellipsis when there are more.
  q.detail = fmt::format("{}\n\n{}", report.id, core::first_chars(report.description, 900));
  if (core::char_count(report.description) > 900) q.detail += "…";
  const std::string reach =
      report.contact ? fmt::format("with {} for them to reach you at", *report.contact) : std::string("without a way to reach you");
  q.fine = fmt::format("It goes to the Tamlix team {}, with the last {} of the app's log (secrets, paths and addresses "
                       "taken out). Nothing is sent without your Allow.",
                       reach, file_size_text(report.logs ? report.logs->size() : 0));
  return q;
}

}  // namespace

std::string file_bug_from_turn(const FileBugCall& call) {
  const std::string_view summary = core::trim_text(call.summary);
  // Returns before a report is built, so an empty summary doesn't push a reviewed report out of
  // the kept list.
  if (summary.empty()) return "no bug report was filed: it said nothing";
  std::string description = fmt::format("Filed by Dovrin from the user's message.\n\n{}", summary);
  if (const std::string_view said = core::trim_text(call.said); !said.empty())
    description += fmt::format("\n\nTheir words: {}", said);
  // No contact is passed, so the account's email is used if there is one, and the log is always
  // included, as the card says.
  const BugReport report =
      build_bug_report(call.data_dir, call.home, core::first_chars(description, 4000), std::nullopt, true, std::nullopt);
  const auto wait = guards::gate_wait_support_ticket;
  const guards::GateQuestion question = bug_card(report, call.turn_id);
  const guards::GateOutcome outcome = call.ask ? call.ask(question, wait) : guards::tamlix_gate_ask(question, wait);
  // Every outcome that isn't an Allow ends here, before anything is sent or saved.
  if (!guards::gate_outcome_allows(outcome))
    return fmt::format("no bug report was filed: you didn't allow it ({})", guards::gate_outcome_word(outcome));
  const auto sent = bug_report_send_result(report, call.data_dir);
  if (sent) {
    std::string said = fmt::format("filed with the Tamlix team as {}, with the app's log", *sent);
    if (report.contact) said += fmt::format("; they can reach you at {}", *report.contact);
    return said;
  }
  // Saved from the same report object, so the file carries the id and words the owner saw on the
  // card.
  const auto saved = save_bug_report_copy(call.home, report);
  if (saved)
    return fmt::format("the bug report didn't send ({}); it's saved as {} for Settings → Report a bug", sent.error(),
                       core::path_text(*saved));
  return fmt::format("the bug report didn't send ({}) and couldn't be saved ({}); Settings → Report a bug can send it",
                     sent.error(), saved.error());
}

}  // namespace tamlix::account
