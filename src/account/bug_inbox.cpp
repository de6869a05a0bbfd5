/*
 * Pulls bug reports and support tickets from the inbox server onto this computer and words a line
 * about those worth telling. pull_bug_inbox walks the list page by page and gives its entries to
 * take_report, which fetches a report, stores it, hands a ticket to the support app and builds the
 * line. The stored file doubles as the memory of what was pulled, so whatever should be tried
 * again must happen before it is placed. Text from a report passes through fenced before it enters
 * a line. release_reports stands apart and summarises the files already stored.
 */
#include "account/bug_inbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "account/bug_report.hpp"
#include "account/support_ticket.hpp"
#include "account/ticket_files.hpp"
#include "browser_tools/upload_check.hpp"
#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using Json = core::json::Json;

namespace {

constexpr std::string_view kInboxBase = "https://bugs.tamlix.app";
constexpr int kMaxPages = 20;
constexpr std::uint64_t kMaxFile = 52'428'800;
// This and kTellWithin are compared with now minus the report's created stamp, so all of them must
// keep the same unit.
constexpr std::int64_t kWaitForFiles = 21'600;
constexpr std::int64_t kTellWithin = 259'200;

// Plain http only to this computer (a test's stand-in); the maker's inbox is https.
std::string proto_for(std::string_view base) {
  // In curl's syntax a leading "=" permits the named protocol alone. An http address on another
  // host gets "=https", which doesn't match its own scheme.
  return base.starts_with("http://") && core::is_local_host(core::url_host(base)) ? "=http" : "=https";
}

// His inbox token rides in curl's configuration on standard input, never in
// a file of the temporary folder or on a command line.
core::CurlCall inbox_call(std::string_view token, const std::string& url, std::uint64_t max_secs) {
  core::CurlCall call = inbox_request("GET", url, max_secs);
  call.proto = proto_for(url);
  call.token = std::string(token);
  return call;
}

Result<std::string> bug_inbox_get(std::string_view token, const std::string& url) {
  // Three failures stay apart: curl itself failing, no answer from the server, and a status other
  // than 200. The text returned for a report is what take_report parses and also what it stores.
  const core::CurlReply reply = TAMLIX_TRY(core::curl_call_saying(inbox_call(token, url, 30)));
  if (!reply.answer) return fail(fmt::format("the bug inbox couldn't be reached ({})", reply.said));
  if (reply.answer->status != 200) return fail(fmt::format("the bug inbox answered {}", reply.answer->status));
  return core::lossy_utf8(reply.answer->body);
}

struct Listed {
  std::string id;
  std::string key;
  std::optional<std::string> acct;
};
struct Page {
  std::vector<Listed> reports;
  std::optional<std::string> cursor;
};

// Strict on types, lenient on absence: a missing or null cursor means the last page, and missing
// reports give an empty page that still carries its cursor. One malformed entry fails the whole
// page, and with it the pull.
Result<Page> read_page(std::string_view body) {
  const Json o = TAMLIX_TRY(core::json::parse_text(body));
  if (!o.is_object()) return fail("the list is not an object");
  Page page;
  if (auto it = o.find("cursor"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) return fail("cursor: not a text");
    page.cursor = it->get<std::string>();
  }
  auto it = o.find("reports");
  if (it == o.end() || it->is_null()) return page;
  if (!it->is_array()) return fail("reports: not an array");
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& e = (*it)[i];
    if (!e.is_object()) return fail(fmt::format("reports[{}]: not an object", i));
    Listed l;
    for (auto [name, target] : {std::pair{"id", &l.id}, std::pair{"key", &l.key}}) {
      auto f = e.find(name);
      if (f == e.end() || !f->is_string()) return fail(fmt::format("reports[{}].{}: missing or not a text", i, name));
      *target = f->get<std::string>();
    }
    if (auto a = e.find("acct"); a != e.end() && !a->is_null()) {
      if (!a->is_string()) return fail(fmt::format("reports[{}].acct: not a text", i));
      l.acct = a->get<std::string>();
    }
    page.reports.push_back(std::move(l));
  }
  return page;
}

// The pointer aims into o, so o must outlive it. A value that isn't an object gives null as well,
// which lets callers ask without testing first.
const Json* member(const Json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Missing, of the wrong type and empty all come back as an empty text; callers that must tell them
// apart ask member first.
std::string text_at(const Json& o, std::string_view key) {
  const Json* m = member(o, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Words of other people: one line, no tag of ours, no quote mark of the line's own.
std::string fenced(std::string_view text) {
  std::string out;
  bool space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) {
      // A run of white space is only remembered here and written before the next visible
      // character, so leading and trailing space vanish. "a", a line break, two spaces and "<b>"
      // become "a ‹b>".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    if (c == U'<') out += "‹";
    else if (c == U'“' || c == U'”') out += '"';
    else out.append(text.substr(at, i - at));
  }
  return out;
}

bool regular_file(const fs::path& p) {
  auto st = core::sys::stat(p, false);
  return st && S_ISREG(st->st_mode);
}

bool verified(const fs::path& p, const InboxFile& f) {
  auto st = core::sys::stat(p, false);
  // The size is compared before the digest, so a file cut short is refused without being hashed.
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != f.size) return false;
  auto digest = core::sha256_file_hex(p);
  return digest && *digest == f.sha256;
}

struct Fetched {
  std::vector<FetchedFile> files;
  std::vector<std::string> missing;
};

Fetched fetch_ticket_files(const fs::path& folder, const std::vector<InboxFile>& files, const std::string& base,
                           const std::string& key, std::string_view token) {
  Fetched out;
  for (const InboxFile& f : files) {
    const fs::path final_path = folder / fmt::format("{}-{}", f.n, f.name);
    // A file that an earlier pull already fetched whole is kept and not asked for again, so a
    // ticket that waits for its files loads just the ones it lacks.
    if (verified(final_path, f)) {
      out.files.push_back({f, final_path});
      continue;
    }
    const fs::path part = folder / fmt::format(".{}.part", f.n);
    std::error_code ec;
    fs::create_directories(folder, ec);
    bool ok = false;
    if (!ec) {
      const std::string url = fmt::format("{}/v1/reports/{}/files/{}", base, core::percent_encode(key), f.n);
      core::CurlCall call = inbox_call(token, url, 900);
      // The body goes to a dotted sibling first; the final name appears only after size and digest
      // match what the list promised.
      call.output = part;
      const auto got = core::curl_call(call);
      // The final name must still be free here. A file that sits there but failed the check above
      // is left as it is, and the ticket's file counts as missing.
      ok = got && *got && (*got)->status == 200 && verified(part, f) && !core::sys::stat(final_path, false);
      if (ok) {
        fs::rename(part, final_path, ec);
        ok = !ec;
      }
    }
    if (ok) {
      out.files.push_back({f, final_path});
    } else {
      // Removes what a failed transfer left; the error is ignored because the part file may never
      // have been created.
      fs::remove(part, ec);
      out.missing.push_back(f.name);
    }
  }
  return out;
}

std::string sender_of(std::string_view from) {
  if (from.empty()) return "somewhere";
  if (from == "mac") return "a Mac";
  if (from == "phone") return "a phone";
  if (from == "windows") return "a Windows PC";
  // An unknown sender comes back in its own words, so the caller has to fence the result.
  return std::string(from);
}

std::string bug_line(const Json& report, const std::string& saved) {
  const Json app = member(report, "app") ? *member(report, "app") : Json::object();
  const std::string version = member(app, "version") && member(app, "version")->is_string() ? text_at(app, "version") : "?";
  std::string build = text_at(app, "build");
  // The channel stands in for a missing or empty build, and "?" for a channel that isn't a text.
  if (build.empty()) build = member(app, "channel") && member(app, "channel")->is_string() ? text_at(app, "channel") : "?";
  // The filing sentence goes before the cut, so it doesn't use up the 160 characters. A text of
  // exactly 160 stays as it is; one of 161 loses its last character and gains the "…".
  const std::string words = core::split_words(strip_filed_by_line(text_at(report, "description")));
  std::string summary = core::first_chars(words, 160);
  if (core::char_count(words) > 160) summary += "…";
  std::string line = fmt::format("a bug report came in from {} (Tamlix {}, {}): “{}” it's saved as {}",
                                 fenced(sender_of(text_at(report, "from"))), fenced(version), fenced(build),
                                 fenced(summary), saved);
  // The id goes into the line unfenced, so it must pass the id check first; a report without a
  // valid one just gets no such sentence.
  if (const std::string id = text_at(report, "id"); is_bug_report_id(id))
    line += fmt::format(". A fix for it names {} in its CHANGELOG line", id);
  return line;
}

// Who sent it, their name and address fenced each on its own, so the brackets stay the line's own.
std::string fenced_from(const Json& ticket) {
  const Json* customer = member(ticket, "customer");
  Json fenced_ticket = {{"customer", {{"name", fenced(customer ? text_at(*customer, "name") : "")},
                                      {"email", fenced(customer ? text_at(*customer, "email") : "")}}}};
  return ticket_contact(fenced_ticket);
}

std::string ticket_line(const Json& ticket, bool added, const std::string& saved) {
  return fmt::format("a support ticket came in from {}: {} “{}” ({}, {} priority). {} {}", fenced_from(ticket),
                     fenced(text_at(ticket, "id")), fenced(cut_text(text_at(ticket, "subject"), 120)),
                     fenced(key_label(ticket_categories(), text_at(ticket, "category"))),
                     fenced(core::lower_text(key_label(ticket_priorities(), text_at(ticket, "priority")))),
                     added ? "It's in Zorv Support, and saved as" : "Zorv Support isn't installed here, so it's only saved, as",
                     saved);
}

// Mostly references to the arguments of pull_bug_inbox, so it must not outlive that call.
struct Context {
  const fs::path& bugs;
  const fs::path& support;
  const fs::path& data_dir;
  const std::string& base;
  std::int64_t now;
  std::string_view token;
  const SupportAppHandoff& handoff;
};

// The report under its name only once it is whole: written to a temporary
// sibling first, then renamed without replacing. A half-written file under
// the final name would pass for a report already pulled, and be lost.
bool place_whole(const fs::path& folder, const std::string& file_name, const std::string& body) {
  // The random tag gives each attempt its own part file, and O_EXCL below refuses to open one that
  // already exists.
  const auto tag = core::random_hex(6);
  if (!tag) return false;
  const fs::path part = folder / fmt::format(".{}.part-{}", file_name, *tag);
  bool placed = false;
  if (auto fd = core::sys::open(part, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666})) {
    // Written, synced and closed before the rename, so the final name can't appear ahead of the
    // contents after a crash.
    if (core::sys::write_all(*fd, body, part) && core::sys::fsync(*fd, part) && fd->close(part)) {
      const auto renamed = core::sys::rename_no_replace(part, folder / file_name);
      placed = renamed && *renamed;
    }
  }
  if (!placed) {
    std::error_code ec;
    fs::remove(part, ec);
  }
  return placed;
}

// One listed report: nothing when it is skipped; an error ends the pull.
Result<std::optional<PulledReport>> take_report(const Context& c, const Listed& listed) {
  using Skip = std::optional<PulledReport>;
  // Comes first because the id becomes a file name, and for a ticket a folder name too.
  if (!is_inbox_report_id(listed.id)) return Skip();
  const std::string file_name = listed.id + ".json";
  // Either folder counts, and the test comes before the request, so a report already stored costs
  // no transfer. A report listed twice in one pull is caught here the second time.
  if (core::sys::stat(c.bugs / file_name, false) || core::sys::stat(c.support / file_name, false)) return Skip();
  // A failed fetch skips without storing anything, so the next pull tries this report again.
  auto body = bug_inbox_get(c.token, fmt::format("{}/v1/reports/{}", c.base, core::percent_encode(listed.key)));
  if (!body) return Skip();
  auto parsed = core::json::parse_text(*body);
  // The body must carry the id it was listed under; otherwise one report would be stored under
  // another's name and hide it from later pulls.
  if (!parsed || text_at(*parsed, "format") != "tamlix.bug/1" || !member(*parsed, "id") ||
      !member(*parsed, "id")->is_string() || text_at(*parsed, "id") != listed.id)
    return Skip();
  const Json& report = *parsed;
  const Json* ticket = member(report, "ticket");
  // Both the kind and a ticket object are needed; a report with just one of them is filed as a
  // bug.
  const bool is_ticket = text_at(report, "kind") == "support" && ticket && ticket->is_object();
  // Simply true for a bug report. For a ticket it rests on the acct of the inbox's list, not on
  // anything the report's body says.
  const bool has_account = !is_ticket || (listed.acct && listed.acct->size() >= 5 && listed.acct->size() <= 80 &&
                                          listed.acct->starts_with("acct_"));
  // An unreadable stamp becomes 0, which makes the age as large as now: the report counts as old,
  // doesn't wait for files, and gets no line because of the created test below.
  const std::int64_t created = core::parse_utc_stamp(text_at(report, "created")).value_or(0);
  const std::int64_t age = c.now - created;
  Fetched fetched;
  if (is_ticket && has_account) {
    const Json* files = member(report, "files");
    fetched = fetch_ticket_files(c.support / listed.id, inbox_ticket_files(files ? *files : Json()), c.base, listed.key,
                                 c.token);
    if (!fetched.missing.empty()) {
      // Returning before the report is placed is what keeps it open for the next pull. With an age
      // of 7200 a ticket lacking a file waits; at 21600 or more it is filed without that file.
      if (age < kWaitForFiles) {
        core::debug_linef("bug inbox: ticket {} waits for {} file(s)", listed.id, fetched.missing.size());
        return Skip();
      }
      core::debug_linef("bug inbox: ticket {} filed without {}", listed.id, joined(fetched.missing, ", "));
    }
  }
  const fs::path& folder = is_ticket ? c.support : c.bugs;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Unlike the skips around it, a folder that can't be made ends the whole pull, since later
  // reports would need it too.
  if (ec) return fail(ec.message());
  // Placed before the hand-off: a report that couldn't be stored isn't handed on, and once stored
  // it is skipped above, so a later pull doesn't hand the same ticket over twice.
  if (!place_whole(folder, file_name, *body)) return Skip();
  bool added = false;
  if (is_ticket && has_account) {
    // An empty handoff is turned into an error result, so a missing support app and a refused
    // ticket take the same path: logged, with added left false.
    auto handed = c.handoff ? c.handoff(c.data_dir, *ticket, fetched.files)
                            : Result<bool>(fail("the support app isn't on this computer"));
    if (!handed) core::debug_linef("bug inbox: ticket {} not added to Zorv Support: {}", listed.id, handed.error());
    else added = *handed;
  }
  PulledReport out{listed.id, std::nullopt};
  const std::string saved = fmt::format("{}/{}", is_ticket ? "Log/Support" : "Log/Bugs", file_name);
  const Json app = member(report, "app") ? *member(report, "app") : Json::object();
  const Json* release = member(app, "release");
  const bool sent_here = regular_file(c.data_dir / "bug-reports" / file_name);
  // Silence needs a clear reason: no readable stamp, an age over 259200, release exactly false, or
  // a copy in this computer's own bug-reports folder. A missing release flag doesn't silence it.
  // The report is returned either way, with its line unset.
  if (created != 0 && age <= kTellWithin && !(release && release->is_boolean() && !release->get<bool>()) && !sent_here) {
    if (!is_ticket) out.line = bug_line(report, saved);
    else if (has_account) out.line = ticket_line(*ticket, added, saved);
    else
      out.line = fmt::format("a support ticket came in with no Tamlix account behind it (kept before the inbox asked for "
                             "one), so it's only saved, not added to Zorv Support: {}",
                             saved);
  }
  return std::optional<PulledReport>(std::move(out));
}

}  // namespace

std::string bug_inbox_base() { return std::string(kInboxBase); }

fs::path bug_inbox_token_path(const fs::path& home) { return home / ".tamlix-bug-inbox" / "inbox-token"; }

Result<std::string> read_inbox_token(const fs::path& home) {
  const fs::path file = bug_inbox_token_path(home);
  // O_NOFOLLOW makes the open fail when the token file is a symbolic link.
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW});
  if (!fd) return fail(fmt::format("no inbox token ({})", core::sys::system_description(fd.error())));
  auto st = core::sys::fstat(*fd, file);
  if (!st) return fail(fmt::format("no inbox token ({})", core::sys::system_description(st.error())));
  // Whoever else could read or change it could read the maker's reports or fill them.
  if (!S_ISREG(st->st_mode) || st->st_uid != ::getuid() || (st->st_mode & 0077) != 0)
    return fail("no inbox token (it must be a file of yours with mode 0600)");
  auto text = core::read_existing(file);
  if (!text) return fail(fmt::format("no inbox token ({})", core::sys::system_description(text.error())));
  const std::string token(core::trim_text(*text));
  // Trimming has already taken the file's final line break. One left inside would end the line in
  // curl's configuration and start another setting there.
  if (token.empty() || token.find_first_of("\r\n") != std::string::npos) return fail("the inbox token is empty");
  return token;
}

bool is_inbox_report_id(std::string_view id) {
  // Neither a dot nor a slash can occur, so the id plus ".json" names a file directly in its
  // folder: "bug-12-a" passes, "bug-../x" doesn't.
  return id.size() >= 4 && id.size() <= 80 && id.starts_with("bug-") &&
         std::all_of(id.begin(), id.end(), [](char c) { return core::is_ascii_alnum(c) || c == '-'; });
}

std::string strip_filed_by_line(std::string_view text) {
  // Matches only at the very start, so callers with leading white space must drop it first, as
  // first_sentence does.
  for (std::string_view opening : {"Filed by Dovrin from the user's message.", "Filed by Dovrin from his message."})
    if (text.starts_with(opening)) return std::string(text.substr(opening.size()));
  return std::string(text);
}

namespace {

// The first sentence of the first line that says something, cut to 120 characters.
std::string first_sentence(std::string_view description) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < description.size();) {
    if (!core::is_unicode_space(core::next_utf8_char(description, i))) break;
    // Moves past one white space character at a time, so start ends on the first byte of the first
    // visible one.
    start = i;
  }
  const std::string text = strip_filed_by_line(description.substr(start));
  std::string line;
  for (std::string_view l : core::split_lines(text)) {
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (!core::trim_text(l).empty()) {
      line = std::string(core::trim_text(l));
      break;
    }
  }
  std::size_t cut = std::string::npos;
  // npos is the largest value, so a mark that isn't found never wins. "It broke. Why? Now" has its
  // marks at 8 and 13, giving "It broke."; the dot in "1.2" doesn't cut because no space follows
  // it.
  for (std::string_view end : {". ", "? ", "! "}) cut = std::min(cut, line.find(end));
  if (cut != std::string::npos) line.resize(cut + 1);
  line = std::string(core::trim_text(line));
  if (core::char_count(line) > 120) return fmt::format("{}…", core::first_chars(line, 120));
  return line;
}

std::string text_or_unknown(const Json& o, std::string_view key) {
  // Only a missing or wrongly typed member turns into "?"; an empty text stays empty.
  const Json* m = member(o, key);
  return m && m->is_string() ? m->get<std::string>() : std::string("?");
}

}  // namespace

std::vector<ReleaseReport> release_reports(const fs::path& bugs) {
  std::vector<ReleaseReport> out;
  std::error_code ec;
  // A missing folder sets ec and yields an empty list. Entries come in the directory's own order,
  // which is unspecified, so a caller that needs an order has to sort.
  fs::directory_iterator it(bugs, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (file.extension() != ".json") continue;
    const auto text = core::read_text_or_error(file);
    if (!text) continue;
    const auto report = core::json::parse_text(*text);
    if (!report || !report->is_object()) continue;
    const Json* app = member(*report, "app");
    const Json* release = app ? member(*app, "release") : nullptr;
    const Json* created = member(*report, "created");
    const Json* version = app ? member(*app, "version") : nullptr;
    // Release must be exactly true, and created and version must be texts; the other members fall
    // back to "?" or an empty sentence.
    if (!release || !release->is_boolean() || !release->get<bool>() || !created || !created->is_string() || !version ||
        !version->is_string())
      continue;
    const Json* description = member(*report, "description");
    out.push_back({core::first_chars(created->get<std::string>(), 10), text_or_unknown(*report, "from"),
                   text_or_unknown(*app, "channel"), version->get<std::string>(),
                   first_sentence(description && description->is_string() ? description->get<std::string>() : ""),
                   file.filename().string()});
  }
  return out;
}

std::vector<InboxFile> inbox_ticket_files(const Json& files) {
  std::vector<InboxFile> out;
  if (!files.is_array()) return out;
  // Looks at the first 20 entries, and a bad one is dropped without a word, so take_report doesn't
  // count it as missing.
  for (std::size_t i = 0; i < files.size() && i < 20; ++i) {
    const Json& e = files[i];
    const Json* n = member(e, "n");
    const Json* size = member(e, "size");
    const std::string sha = text_at(e, "sha256");
    if (!n || !n->is_number_integer() || !size || !size->is_number_integer()) continue;
    const std::int64_t nv = n->get<std::int64_t>();
    const std::int64_t sv = size->get<std::int64_t>();
    // The lower bound is tested before the cast, since a negative size would turn into a huge
    // unsigned one.
    if (nv < 1 || nv > 20 || sv < 1 || static_cast<std::uint64_t>(sv) > kMaxFile) continue;
    // Lower case only, because verified compares the digest as text.
    if (sha.size() != 64 || !std::all_of(sha.begin(), sha.end(), [](char c) { return core::is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }))
      continue;
    std::string name = zip_entry_name({text_at(e, "name")});
    // The name must be a single path component and not hidden: slashes become "_", ".env" becomes
    // "file.env", and an empty name "file".
    std::replace(name.begin(), name.end(), '/', '_');
    if (name.empty() || name.starts_with('.')) name = "file" + name;
    out.push_back({static_cast<std::uint32_t>(nv), static_cast<std::uint64_t>(sv), sha, name,
                   browser_tools::mime_for_extension(name)});
  }
  return out;
}

Result<std::vector<PulledReport>> pull_bug_inbox(const fs::path& bugs, const fs::path& support, const fs::path& data_dir,
                                                 const std::string& base, std::int64_t now, std::string_view token,
                                                 const SupportAppHandoff& handoff) {
  const Context c{bugs, support, data_dir, base, now, token, handoff};
  std::vector<PulledReport> out;
  std::optional<std::string> cursor;
  // The page limit also ends a pull whose cursor keeps leading back to the same page.
  for (int page_no = 0; page_no < kMaxPages; ++page_no) {
    const std::string url = cursor ? fmt::format("{}/v1/reports?cursor={}", base, core::percent_encode(*cursor))
                                   : fmt::format("{}/v1/reports", base);
    const std::string body = TAMLIX_TRY(bug_inbox_get(token, url));
    auto page = read_page(body);
    if (!page) return fail(fmt::format("the inbox's list didn't read ({})", page.error()));
    for (const Listed& listed : page->reports)
      if (auto taken = TAMLIX_TRY(take_report(c, listed))) out.push_back(std::move(*taken));
    // An empty cursor ends the list just as a missing one does.
    if (!page->cursor || page->cursor->empty()) break;
    cursor = page->cursor;
  }
  // Ids are compared as text, so "bug-10" comes before "bug-9".
  std::stable_sort(out.begin(), out.end(), [](const PulledReport& a, const PulledReport& b) { return a.id < b.id; });
  return out;
}

}  // namespace tamlix::account
