/*
 * Decides which sites count as protected and describes the security of the page in the active tab.
 * A host is judged against the sign-in hosts, the owner's two lists and the built-in list. The
 * owner's lists live in one record behind a mutex: load_protected_sites fills it and must run
 * before browser_protected_set can save a change. Readers work on copies from
 * protected_sites_snapshot, so matching happens outside the lock. browser_security stands apart
 * from the lists and reports the flag already stored on the tab.
 */
#include "browser/browser_guard.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser_tools/page_read.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;
using core::json::Json;

// The size is written out and must follow the list: too many names don't compile, too few leave
// empty entries at the end. "bnpparibas" is a top-level domain, hence no dot.
const std::array<std::string_view, 115> kBuiltinProtected = {
    "chase.com", "bankofamerica.com", "wellsfargo.com", "citi.com", "citibank.com", "capitalone.com", "usbank.com",
    "pnc.com", "truist.com", "tdbank.com", "ally.com", "discover.com", "americanexpress.com", "synchrony.com",
    "barclaycardus.com", "navyfederal.org", "usaa.com", "regions.com", "keybank.com", "huntington.com",
    "citizensbank.com", "fifththirdbank.com", "mtb.com", "santanderbank.com", "sofi.com", "chime.com", "marcus.com",
    "goldmansachs.com", "becu.org", "penfed.org", "firstrepublic.com", "bmo.com", "bmoharris.com", "hsbc.com",
    "hsbc.co.uk", "barclays.co.uk", "lloydsbank.com", "natwest.com", "santander.co.uk", "monzo.com", "revolut.com",
    "starlingbank.com", "rbc.com", "rbcroyalbank.com", "td.com", "scotiabank.com", "cibc.com", "bnpparibas", "ing.com",
    "commbank.com.au", "westpac.com.au", "nab.com.au", "anz.com", "n26.com", "wise.com", "paypal.com", "venmo.com",
    "cash.app", "stripe.com", "squareup.com", "zellepay.com", "klarna.com", "affirm.com", "afterpay.com", "schwab.com",
    "fidelity.com", "vanguard.com", "etrade.com", "robinhood.com", "merrilledge.com", "ml.com",
    "interactivebrokers.com", "tdameritrade.com", "webull.com", "wealthfront.com", "betterment.com", "principal.com",
    "empower.com", "tiaa.org", "morganstanley.com", "edwardjones.com", "ameriprise.com", "coinbase.com", "kraken.com",
    "gemini.com", "binance.com", "binance.us", "crypto.com", "irs.gov", "ssa.gov", "treasurydirect.gov",
    "studentaid.gov", "turbotax.intuit.com", "hrblock.com", "freetaxusa.com", "taxact.com", "1password.com",
    "1password.eu", "bitwarden.com", "lastpass.com", "dashlane.com", "keepersecurity.com", "nordpass.com", "proton.me",
    "account.proton.me", "account.apple.com", "icloud.com", "myaccount.google.com", "passwords.google.com",
    "account.microsoft.com", "creditkarma.com", "experian.com", "equifax.com", "transunion.com",
    "annualcreditreport.com"};

namespace {

struct Record {
  std::mutex lock;
  std::optional<fs::path> path;  // set once start-up loaded the file
  ProtectedLists lists;
};

// Not freed, so the mutex outlives threads still running at exit.
Record& record() {
  static auto* r = new Record();
  return *r;
}

bool within_any(std::string_view host, const auto& domains) {
  return std::any_of(domains.begin(), domains.end(),
                     [&](const auto& d) { return core::host_in_domain(host, std::string_view(d)); });
}

// Takes the lists as an argument and no lock, so browser_protected_set can call it while holding
// the record's lock.
std::string reply_of(const ProtectedLists& lists) {
  Json builtin = Json::array();
  for (std::string_view site : kBuiltinProtected) builtin.push_back(std::string(site));
  Json v = Json::object();
  v["builtin"] = std::move(builtin);
  v["add"] = lists.add;
  v["remove"] = lists.remove;
  return core::json::dump_compact(v);
}

// The site part of what the owner typed: "https://www.Bank.com/x?y" is "bank.com".
std::string clean_site(std::string_view text) {
  std::string s = core::ascii_lower(core::trim_text(text));
  if (std::size_t scheme = s.rfind("://"); scheme != std::string::npos) s = s.substr(scheme + 3);
  // The colon cuts a port as well: "bank.com:8443/x" becomes "bank.com". Without a match the whole
  // text stays.
  s = s.substr(0, s.find_first_of("/?#:"));
  while (s.starts_with("www.")) s = s.substr(4);
  return std::string(core::drop_trailing(core::drop_leading(s, "."), "."));
}

bool is_site_name(std::string_view s) {
  // 253 is the longest a DNS name can be in text. Letters outside ASCII are refused, so an
  // international name has to be given in its "xn--" form.
  if (s.empty() || s.size() > 253 || s.find('.') == std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return core::is_ascii_alnum(c) || c == '-' || c == '.'; });
}

}  // namespace

bool protected_hosts(std::string_view host) {
  // The order sets which list wins: sign-in hosts are never protected, the owner's removals come
  // next and beat both additions and the built-in list.
  if (within_any(host, browser_tools::kSignInHosts)) return false;
  const ProtectedLists lists = protected_sites_snapshot();
  if (within_any(host, lists.remove)) return false;
  if (within_any(host, lists.add)) return true;
  return within_any(host, kBuiltinProtected);
}

bool is_protected_url(const core::WebUrl& url) {
  return (url.scheme == "http" || url.scheme == "https") && !url.host.empty() && protected_hosts(url.host);
}

ProtectedLists protected_sites_snapshot() {
  auto& r = record();
  std::lock_guard lock(r.lock);
  // Before loading the lists are empty, so the built-in sites are protected from the start.
  if (!r.path) return {};
  return r.lists;
}

void load_protected_sites(const fs::path& data_folder) {
  const fs::path path = data_folder / "browser-protected.json";
  ProtectedLists lists;
  // A missing, blank or unparsable file leaves both lists empty; the path is set all the same, so
  // changes can be saved. Reading is done before the lock is taken.
  if (auto text = core::read_file_or_empty(path); text && !core::trim_text(*text).empty())
    if (auto read = core::json::read_text<ProtectedLists>(*text)) lists = std::move(*read);
  auto& r = record();
  std::lock_guard lock(r.lock);
  r.path = path;
  r.lists = std::move(lists);
}

void reset_protected_sites() {
  auto& r = record();
  std::lock_guard lock(r.lock);
  r.path.reset();
  r.lists = {};
}

std::string protected_sites_reply() { return reply_of(protected_sites_snapshot()); }

Result<std::string> browser_protected_set(std::string_view given, bool protect) {
  const std::string site = clean_site(given);
  if (!is_site_name(site)) return fail("that isn't a site name (like mybank.com)");
  // Only protecting is refused here, since protected_hosts would ignore such an entry;
  // unprotecting a sign-in host goes on.
  if (protect && within_any(site, browser_tools::kSignInHosts))
    return fail(fmt::format(
        "{} is the sign-in page for other sites: it is already guarded (Dovrin asks you first, no extensions), but it "
        "stays in your ordinary tabs so signing in there reaches them",
        site));
  auto& r = record();
  // Held through the file write, so two changes at once can't overwrite each other; readers of the
  // lists wait meanwhile.
  std::lock_guard lock(r.lock);
  if (!r.path) return fail("the browser's settings aren't loaded yet");
  ProtectedLists next = r.lists;
  // Taking the site out of both lists first prevents duplicates and keeps it from standing in
  // both.
  std::erase(next.add, site);
  std::erase(next.remove, site);
  // Only differences from the built-in list are stored. Unprotecting "chase.com" adds it to
  // remove, and protecting it again just erases that entry. "mybank.com" goes into add, and
  // unprotecting it leaves no entry at all.
  if (within_any(site, kBuiltinProtected)) {
    if (!protect) next.remove.push_back(site);
  } else if (protect) {
    next.add.push_back(site);
  }
  // The list in memory changes only once the file holds it.
  TAMLIX_TRY(core::write_file_atomic(*r.path, core::json::write_pretty(next)));
  r.lists = std::move(next);
  // protected_sites_reply would lock the same mutex again and hang, so the reply is built from the
  // record directly.
  return reply_of(r.lists);
}

Result<SecurityInfo> browser_security() {
  const BrowserState s = browser_snapshot();
  // The pointer leads into the local snapshot, so it stays valid even if the tab closes during the
  // waits below.
  const Tab* t = s.active ? find_tab(s, *s.active) : nullptr;
  if (!t) return fail("nothing is open in the drawer");
  SecurityInfo info;
  const bool has_view = core::tab_view_exists(t->id);
  // The stored address is the fallback; the view's own replaces it when it answers in time with a
  // non-empty one.
  info.url = t->url;
  if (has_view)
    if (auto shown = core::tab_view_url(t->id, std::chrono::seconds(3)); shown && !shown->empty()) info.url = *shown;
  // An address that doesn't parse leaves scheme and host empty, so the page is reported as not
  // secure.
  if (auto url = core::parse_web_url(info.url)) {
    info.scheme = url->scheme;
    info.host = url->host;
  }
  info.secure = info.scheme == "https";
  info.protected_tab = t->protected_tab;
  // Without a view, or without a TLS answer within two seconds, the result is still a success,
  // just with no certificate details.
  if (!has_view) return info;
  auto tls = core::tab_view_tls(t->id, std::chrono::seconds(2));
  if (!tls || !tls->answered) return info;
  // Insecure parts count as mixed only on an https page; a plain http page is already reported as
  // not secure.
  info.mixed = tls->insecure_parts && info.secure;
  info.subject = tls->subject;
  info.issuer = tls->issuer;
  if (!tls->has_certificate && info.secure)
    info.note = "the certificate isn't available yet; it is read once the page has loaded";
  return info;
}

}  // namespace tamlix::browser
