/*
 * Signs a developer up, in and on again at the App Store intake, and supplies the agreement shown
 * before sign-up. Each request gets its address from intake_address_for, and the answer's status
 * and fields decide what is saved or which sentence the person sees. The sign-in lives in the
 * developer record, which developer_sign_in and renew_sign_in read and rewrite under
 * developer_lock. sign_up holds that lock for its own request, lets go, and then calls
 * developer_sign_in to get the token. When no usable agreement can be fetched, the built-in one is
 * used.
 */
#include "submission/account.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "submission/board.hpp"
#include "submission/publisher.hpp"
#include "submission/developer.hpp"
#include "submission/intake.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRenewWithin = 1'296'000;  // 15 days


bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Works on decoded characters, not bytes: bytes 128 to 159 also occur inside ordinary UTF-8
// letters, which a byte test would take for controls.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_control(core::next_utf8_char(text, i))) return true;
  return false;
}

bool has_control_or_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = core::next_utf8_char(text, i);
    if (is_control(c) || core::is_unicode_space(c)) return true;
  }
  return false;
}

// A rough check before sending; the length counts bytes.
bool usable_email(std::string_view email) {
  return !email.empty() && email.size() <= 254 && email.find('@') != std::string_view::npos &&
         !has_control_or_space(email);
}

// Under the developer lock: the address for the store Submit sends to.
Result<std::string> address_or_check_only(const fs::path& data_dir, const core::json::Json& record) {
  const Route route = intake_store();
  auto address = intake_address_for(data_dir, route, record);
  if (!address) return fail(check_only_line(route));
  return *address;
}

// Remembers the last token whose renewal failed, and when. There is one slot, so noting another
// token replaces the earlier one.
struct RenewalTry {
  std::mutex lock;
  std::optional<std::string> token;
  // Has a meaning only while token is set.
  std::chrono::steady_clock::time_point at;
};

RenewalTry& last_renewal_try() {
  // One slot for the whole process. It isn't saved, so a restart allows a new try at once.
  static RenewalTry slot;
  return slot;
}

void note_renewal_try(const std::string& token) {
  RenewalTry& slot = last_renewal_try();
  // Token and time change under one lock, so tried_lately can't pair a new token with an old time.
  std::lock_guard hold(slot.lock);
  slot.token = token;
  slot.at = std::chrono::steady_clock::now();
}

bool tried_lately(const std::string& token) {
  RenewalTry& slot = last_renewal_try();
  std::lock_guard hold(slot.lock);
  // Holds back the same token for one hour; a different token may be tried at once. The steady
  // clock keeps changes to the computer's time from stretching or cutting the wait.
  return slot.token == token && std::chrono::steady_clock::now() - slot.at < std::chrono::hours(1);
}

// Trimmed, controls removed, cut to n characters; none when nothing is left.
std::optional<std::string> clean_text(const core::json::Json& value, std::size_t n) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view t = core::trim_text(value.get_ref<const std::string&>());
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = core::next_utf8_char(t, i);
    // A control is dropped, not replaced by a blank: "A", tab, "B" becomes "AB". The cut below
    // therefore counts the characters that are left.
    if (!is_control(c)) core::append_utf8(out, c);
  }
  out = core::first_chars(out, n);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> https_address(const core::json::Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string t(core::trim_text(value.get_ref<const std::string&>()));
  // A blank or control inside the text refuses the whole address; nothing is repaired. The limits
  // count bytes.
  if (t.size() < 8 || t.size() > 500 || !t.starts_with("https://") || has_control_or_space(t)) return std::nullopt;
  return t;
}

// Keeps a field in the answer as null when there is no value, so the agreement has the same fields
// either way.
core::json::Json or_null(const std::optional<std::string>& v) { return v ? core::json::Json(*v) : core::json::Json(); }

}  // namespace

Result<core::json::Json> developer_sign_in(const fs::path& data_dir, std::string_view email_in, std::string_view password) {
  std::lock_guard hold(developer_lock());
  core::json::Json record = read_developer(data_dir);
  // A record that isn't an object couldn't take the fields set below, so a new one is started.
  if (!record.is_object()) record = core::json::Json::object();
  // Comes before the checks on what was typed, so a copy without an intake address says so first.
  const std::string address = TAMLIX_TRY(address_or_check_only(data_dir, record));
  const std::string email(core::trim_text(email_in));
  if (!usable_email(email)) return fail("type your developer email");
  if (password.empty() || password.size() > 1024) return fail("type your password");
  core::json::Json body = core::json::Json::object();
  body["email"] = email;
  body["password"] = std::string(password);
  const IntakeAnswer answer = TAMLIX_TRY(intake_curl(address, "POST", "sign-in", std::nullopt, body));
  // A 200 without a text token is no sign-in. It matches none of the cases below and ends in the
  // general error text.
  if (answer.status == 200 && member(answer.body, "token").is_string()) {
    record["token"] = answer.body["token"];
    // Without a text expiry null is saved, and renew_sign_in then leaves this sign-in alone.
    record["expires"] = member(answer.body, "expires").is_string() ? answer.body["expires"] : core::json::Json();
    record["developer"] = member(answer.body, "developer");
    // The token has to be saved before local apps are claimed. The claim's result is dropped, so a
    // failed claim doesn't undo the sign-in.
    TAMLIX_TRY(write_developer(data_dir, record));
    (void)claim_local_apps(data_dir);
    return read_developer(data_dir);
  }
  if (answer.status == 401) return fail("that email and password don't match a developer account at the App Store");
  // The intake uses 403 for more than one case, and the "error" word tells them apart. An unknown
  // word gets the general error text.
  if (answer.status == 403 && member(answer.body, "error") == "pending")
    return fail("your developer account is waiting for the App Store to approve it: you can sign in once it does");
  if (answer.status == 403 && member(answer.body, "error") == "refused") {
    const std::string m = member_text(answer.body, "message");
    return fail(fmt::format("the App Store didn't approve your developer account{}",
                            note_suffix(m.empty() ? std::nullopt : std::optional(m)).value_or("")));
  }
  return fail(intake_error_text(answer.status, answer.body));
}

// True means a new token was saved. False means no request was made: nothing to renew, not due
// yet, no address, or a recent failed try. An error means the renewal or its save failed.
Result<bool> renew_sign_in(const fs::path& data_dir) {
  std::lock_guard hold(developer_lock());
  core::json::Json record = read_developer(data_dir);
  const core::json::Json token = member(record, "token");
  const core::json::Json expires = member(record, "expires");
  if (!token.is_string() || !expires.is_string()) return false;
  const auto ends_ms = core::parse_rfc3339_ms(core::trim_text(expires.get_ref<const std::string&>()));
  if (!ends_ms) return false;
  // With 20 days left, 1,728,000 seconds, nothing happens; with 14 days, 1,209,600, it renews. A
  // time already past gives a negative number, so an expired token is tried too.
  if (*ends_ms / 1000 - core::unix_now_secs() >= kRenewWithin) return false;
  auto address = intake_address_for(data_dir, intake_store(), record);
  if (!address) return false;
  const std::string t = token.get<std::string>();
  if (tried_lately(t)) return false;
  auto answer = intake_curl(*address, "POST", "session", t, std::nullopt);
  if (!answer) {
    // Noting the failure makes calls within the next hour return false without asking the intake
    // again.
    note_renewal_try(t);
    return fail(answer.error());
  }
  const core::json::Json fresh = member(answer->body, "token");
  // An empty token is not accepted, as saving it would overwrite the one in use.
  if (answer->status == 200 && fresh.is_string() && !fresh.get_ref<const std::string&>().empty()) {
    record["token"] = fresh;
    record["expires"] = member(answer->body, "expires").is_string() ? answer->body["expires"] : core::json::Json();
    // The saved developer details stay when the answer brings none.
    if (member(answer->body, "developer").is_object()) record["developer"] = answer->body["developer"];
    TAMLIX_TRY(write_developer(data_dir, record));
    core::debug_line(fmt::format("submit: developer sign-in renewed, now until {}",
                                 record["expires"].is_string() ? record["expires"].get<std::string>() : "?"));
    return true;
  }
  // The intake no longer accepts this token, so the sign-in is forgotten and the person has to
  // sign in again. Other failures below keep it.
  if (answer->status == 401) {
    forget_sign_in(data_dir);
    return fail(kSignedOut);
  }
  note_renewal_try(t);
  if (answer->status == 404 || answer->status == 405) return fail("this App Store intake can't renew a sign-in yet");
  return fail(intake_error_text(answer->status, answer->body));
}

// Recognizes such messages by their wording, so rewording one of them means changing these phrases
// too. The text is lowered first, so the phrases have to be lower-case.
bool needs_sign_in(std::string_view sentence) {
  const std::string lower = core::lower_text(sentence);
  return lower.find("sign in to the app store") != std::string::npos ||
         lower.find("signed you out") != std::string::npos || lower.find("sign in again") != std::string::npos;
}

// Runs of other characters become one dash, and none at the ends: "Blue & Co." gives "blue-co".
// Letters outside ASCII count as gaps, so "Café 9" gives "caf-9", and a name without any ASCII
// letter or digit gives an empty slug, which sign_up refuses.
std::string publisher_slug(std::string_view name) {
  const std::string lower = core::ascii_lower(core::trim_text(name));
  std::string out;
  bool gap = false;
  for (char c : lower) {
    if (core::is_ascii_alnum(c)) {
      if (gap && !out.empty()) out += '-';
      out += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  std::string_view cut = core::drop_trailing(core::drop_leading(out, "-"), "-");
  // The cut at 64 can fall right after a dash, so the ends are trimmed once more.
  cut = cut.substr(0, 64);
  return std::string(core::drop_trailing(core::drop_leading(cut, "-"), "-"));
}

bool is_agreement_version(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  for (char c : text)
    if (!core::is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// These words are shown under kAgreementVersion, so text and version have to change together.
core::json::Json built_in_terms() {
  return core::json::Json::array({
      "Every app I send is mine to publish: I wrote it or hold the rights to everything in it.",
      "One app, not a store: my apps don't install, sell, list or carry other apps.",
      "What my app's listing says is true: its permissions, the servers it talks to, its privacy label and its age "
      "rating.",
      "No ads: my apps show no advertising: no ad network, ad SDK, sponsored placement or paid promotion of other "
      "products.",
      "No selling what my apps collect: what they learn about the people who use them is for the app's job and those "
      "people. I never sell, rent or trade it, or give it to anyone else for their own use.",
      "The App Store's owner reviews every app and may ask for changes, turn it down, or take it out of the store "
      "later.",
      "My developer account is mine alone; the App Store may close it if these terms are broken.",
  });
}

// Has the same fields as a fetched agreement, so a caller can read either. "live" tells them
// apart.
core::json::Json built_in_agreement() {
  core::json::Json a = core::json::Json::object();
  a["version"] = kAgreementVersion;
  a["title"] = "Developer Agreement";
  a["effective"] = kAgreementVersion;
  a["draft"] = "Draft pending attorney review";
  a["terms"] = built_in_terms();
  a["url"] = std::string(kDevelopersPortal) + "legal/developer-agreement";
  a["also"] = core::json::Json::array();
  a["live"] = false;
  return a;
}

// A failed request, a malformed version or no usable terms gives the whole built-in agreement.
// Version and terms thus come from the same source, and nobody agrees to one text under the
// other's version.
core::json::Json fetch_agreement(const fs::path& data_dir) {
  const Route route = intake_store();
  auto address = intake_address_for(data_dir, route, read_developer(data_dir));
  if (!address) return built_in_agreement();
  auto answer = intake_curl(*address, "GET", "agreement", std::nullopt, std::nullopt);
  if (!answer || answer->status != 200) return built_in_agreement();
  const core::json::Json& b = answer->body;
  const core::json::Json version = member(b, "version");
  if (!version.is_string() || !is_agreement_version(core::trim_text(version.get_ref<const std::string&>())))
    return built_in_agreement();
  const core::json::Json terms_in = member(b, "terms");
  if (!terms_in.is_array()) return built_in_agreement();
  core::json::Json terms = core::json::Json::array();
  for (const core::json::Json& t : terms_in) {
    // Counts the terms kept, not those received: entries that clean to nothing are skipped and
    // don't use up the 40.
    if (terms.size() == 40) break;
    if (auto c = clean_text(t, 1000)) terms.push_back(*c);
  }
  if (terms.empty()) return built_in_agreement();
  core::json::Json also = core::json::Json::array();
  if (member(b, "also").is_array())
    for (const core::json::Json& link : b["also"]) {
      if (also.size() == 10) break;
      auto title = clean_text(member(link, "title"), 120);
      auto url = https_address(member(link, "url"));
      // A link needs both a title and an https address; half a link is left out.
      if (title && url) also.push_back(core::json::Json{{"title", *title}, {"url", *url}});
    }
  core::json::Json a = core::json::Json::object();
  a["version"] = std::string(core::trim_text(version.get_ref<const std::string&>()));
  a["title"] = clean_text(member(b, "title"), 120).value_or("Developer Agreement");
  a["effective"] = or_null(clean_text(member(b, "effective"), 40));
  a["draft"] = or_null(clean_text(member(b, "draft"), 200));
  a["terms"] = terms;
  a["url"] = or_null(https_address(member(b, "url")));
  a["also"] = also;
  a["live"] = true;
  return a;
}

std::string agreement_changed_text(const fs::path& data_dir, std::string_view sent) {
  const core::json::Json a = fetch_agreement(data_dir);
  // If no live agreement came, or it has the very version just refused, reading it again here
  // can't help, so the person is sent to the portal. Otherwise the newer version can be agreed to
  // on this page.
  if (a["live"] == false || a["version"] == std::string(sent))
    return fmt::format(
        "the App Store's developer agreement changed since this Tamlix was made: sign up at {}sign-up instead, then "
        "sign in here",
        kDevelopersPortal);
  return fmt::format(
      "the App Store's developer agreement is now version {}: read it again above and tick the box to agree to it",
      a["version"].get<std::string>());
}

// Everything typed is checked before the lock is taken or a request sent, and the first problem
// found is the one reported. An account made here is followed by a sign-in with the same email and
// password.
Result<core::json::Json> sign_up(const fs::path& data_dir, std::string_view email_in, std::string_view name_in,
                     std::string_view publisher_in, std::string_view password, bool agreed,
                     const std::optional<std::string>& agreement) {
  if (!agreed) return fail("tick the box to agree to the developer agreement");
  std::string version = agreement ? std::string(core::trim_text(*agreement)) : std::string();
  // No version given means the person saw the built-in agreement.
  if (version.empty()) version = kAgreementVersion;
  if (!is_agreement_version(version))
    return fail("the developer agreement's version isn't one the App Store writes: close this and open it again");
  const std::string email(core::trim_text(email_in));
  if (!usable_email(email)) return fail("type your email");
  const std::string name(core::trim_text(name_in));
  if (name.empty() || core::char_count(name) > 80 || has_control(name)) return fail("type your name");
  std::string publisher(core::trim_text(publisher_in));
  // The person's name then has to meet the shorter limit of 60 characters as well.
  if (publisher.empty()) publisher = name;
  if (core::char_count(publisher) > 60 || has_control(publisher))
    return fail("the name your apps go under is 1 to 60 characters");
  const std::string slug = publisher_slug(publisher);
  if (slug.empty()) return fail("the name your apps go under needs a letter or a digit");
  // The minimum counts characters and the maximum bytes, so letters outside ASCII use up the 200
  // faster.
  if (core::char_count(password) < 12 || password.size() > 200)
    return fail("pick a password of at least 12 characters");

  // Declared outside the block so that it outlasts the lock.
  IntakeAnswer answer;
  {
    std::lock_guard hold(developer_lock());
    const core::json::Json record = read_developer(data_dir);
    const Route route = intake_store();
    // Checked before the address, so a copy tied to a company gets this explanation first.
    if (route.kind == "company")
      return fail(fmt::format("this Tamlix sends apps only to {}: its developer accounts come from your company",
                              route.store));
    const std::string address = TAMLIX_TRY(address_or_check_only(data_dir, record));
    core::json::Json body = core::json::Json::object();
    body["email"] = email;
    body["name"] = name;
    body["publisher"] = core::json::Json{{"id", slug}, {"name", publisher}};
    body["password"] = std::string(password);
    // Sends the version agreed to, not a plain yes, so the intake can refuse an outdated one.
    body["agree"] = version;
    answer = TAMLIX_TRY(intake_curl(address, "POST", "sign-up", std::nullopt, body));
  }
  if (answer.status == 200 || answer.status == 201) {
    // The lock is free again here, and developer_sign_in takes it itself. The account exists by
    // now, so a failed sign-in gets its own wording.
    return sign_up_refusal_words(developer_sign_in(data_dir, email, password));
  }
  if (answer.status == 422) {
    const core::json::Json problems = member(answer.body, "problems");
    const auto list = core::json_string_list(problems.is_array() ? &problems : nullptr);
    // A problem with the agreement goes before the others, as its answer fetches the current
    // version. That request runs without the developer lock.
    for (const std::string& p : list)
      if (p.starts_with("agree")) return fail(agreement_changed_text(data_dir, version));
    // A 422 without listed problems goes on to the general error text.
    if (!list.empty()) return fail(fmt::format("{}", fmt::join(list, "; ")));
  }
  return fail(intake_error_text(answer.status, answer.body));
}

}  // namespace tamlix::submission
