/*
 * Signs the owner in to a company's store, saves that store and later asks it what the owner may
 * do there. sign_in_company_store settles the sign-in address, posts the email and password
 * through curl and accepts only a redirect that stays under that address. open_store then fetches
 * the catalog with the new session and saves the company after that worked, and only then are
 * waiting links replayed. The later questions about rights start from the saved company and read
 * the store's me.json. Signing in, adding and opening a store all stop at once outside a work
 * build.
 */
#include "store/company_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <glib.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "guards/policy.hpp"
#include "guards/store_rules.hpp"
#include "guards/work_build.hpp"
#include "store/company_links.hpp"
#include "store/store_download.hpp"
#include "store/store_site.hpp"
#include "store/store_source.hpp"
#include "store/stores_file.hpp"
#include "store/zorv_store.hpp"
#include "store_build.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;

std::optional<std::string> company_from_path(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::nullopt;
  const std::vector<std::string_view> pieces = path_pieces(url->path);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The first piece "c" decides, and the search doesn't go on past it. The pieces "c", "acme",
    // "t" give "acme", while "c", "acme" alone give none, because that is a sign-in address
    // without a session.
    if (pieces[i] != "c") continue;
    if (i + 2 < pieces.size() && guards::is_valid_app_id(pieces[i + 1]) && pieces[i + 2] == "t")
      return std::string(pieces[i + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

// Checks the org, fetches the catalog and changes the saved stores last, so a store that doesn't
// open leaves the list as it was.
Result<void> open_store(const fs::path& data_dir, std::string_view address, std::optional<std::string_view> company,
                        std::optional<std::string_view> name, std::optional<std::string> signin,
                        std::optional<std::string> email) {
  if (guards::work_build_info().empty()) return fail(std::string(guards::REGULAR_LINE));
  std::optional<std::string> org;
  // A blank company counts as not given, and " Acme " becomes "acme". A given company wins over
  // the one in the address.
  if (company && !core::trim_text(*company).empty()) org = core::ascii_lower(core::trim_text(*company));
  if (!org) org = company_from_path(address);
  if (!org) return fail("say which company this store is for");
  if (!guards::is_valid_app_id(*org)) return fail("a company's id is lower-case letters, digits and dashes");
  const StoreSource source{StoreSource::Kind::web, std::string(address), *org, ""};
  auto catalog = fetch_store_file(data_dir, source, "catalog/catalog.json", true);
  if (!catalog) return fail(fmt::format("that store didn't open: {}", catalog.error().sentence));
  auto parsed = core::json::parse_text(*catalog);
  // Being JSON is all that is asked of the catalog here; its store name is optional and is looked
  // at below.
  if (!parsed) return fail("that address isn't a store: its catalog isn't JSON");
  TAMLIX_TRY(update_stores(data_dir, [&](Stores& stores) -> Result<void> {
    // The name comes from the caller, else from this org's saved entry, else from the catalog, and
    // otherwise stays empty. Looking it up inside the update means it is read from the same list
    // that is then changed.
    std::string chosen;
    if (name && !core::trim_text(*name).empty()) {
      chosen = std::string(*name);
    } else if (auto it = std::find_if(stores.companies.begin(), stores.companies.end(),
                                      [&](const Company& c) { return c.org == *org && !c.name.empty(); });
               it != stores.companies.end()) {
      chosen = it->name;
    } else if (parsed->is_object() && parsed->contains("store") && (*parsed)["store"].is_object() &&
               (*parsed)["store"].contains("name") && (*parsed)["store"]["name"].is_string()) {
      chosen = (*parsed)["store"]["name"].get<std::string>();
    }
    // Runs after the saved name was copied, since it removes the entry that held it. An org keeps
    // one entry, and the new one replaces it whole: the sign-in address and email become what this
    // call was given, absent ones included.
    std::erase_if(stores.companies, [&](const Company& c) { return c.org == *org; });
    stores.companies.push_back(Company{*org, chosen, std::string(address), signin, false, email});
    stores.pick = "company:" + *org;
    return {};
  }));
  return {};
}

namespace {

constexpr std::string_view kNotSignIn = "that isn't a company store's sign-in address (it ends in /c/<company>/)";

// No control character or white space, C1 controls and Unicode's spaces included.
bool plain_email(std::string_view email) {
  // The limit of 254 counts bytes, so letters outside ASCII use up more than one.
  if (email.empty() || email.size() > 254 || email.find('@') == std::string_view::npos) return false;
  // Has to come before the loop, because GLib's character macros expect valid UTF-8 and could step
  // past the end on a cut-off character. With a length given it also refuses a NUL byte.
  if (!g_utf8_validate(email.data(), static_cast<gssize>(email.size()), nullptr)) return false;
  for (const char* p = email.data(); p < email.data() + email.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c <= 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
        c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000)
      return false;
  }
  return true;
}

// Makes blank text count as absent, but hands other text back untrimmed.
std::optional<std::string_view> given(std::optional<std::string_view> text) {
  if (!text || core::trim_text(*text).empty()) return std::nullopt;
  return text;
}

// The answer's status and redirect, from curl's "-w" lines.
std::pair<std::uint16_t, std::string> status_and_location(std::string_view out) {
  // The text looks like "303", a line break and then the redirect's address, which is empty when
  // there is none.
  const std::size_t nl = out.find('\n');
  const std::string_view first = core::trim_text(out.substr(0, nl));
  std::uint16_t status = 0;
  auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), status);
  // from_chars stops at the first character that is no digit, so "30x" would pass as 30 without
  // the test for the end. Curl's "000" for no answer also comes out as 0, and the caller treats
  // both alike.
  if (first.empty() || ec != std::errc() || end != first.data() + first.size()) status = 0;
  return {status, nl == std::string_view::npos ? std::string() : std::string(core::trim_text(out.substr(nl + 1)))};
}

}  // namespace

// The sign-in address is the one typed, else the suggested store's for the org, else the one saved
// at an earlier sign-in. The email and password are checked before anything is sent, and nothing
// is saved until the store's redirect has passed its checks.
Result<void> sign_in_company_store(const fs::path& data_dir, std::optional<std::string_view> address,
                                   std::optional<std::string_view> org, std::string_view given_email,
                                   std::string_view password, std::optional<std::string_view> given_name) {
  if (guards::work_build_info().empty()) return fail(std::string(guards::REGULAR_LINE));
  // A blank address is dropped so that the org can decide; text in the address wins over the org.
  address = given(address);
  if (!address && !org) return fail("say which store");
  std::string signin;
  std::optional<std::string> name;
  if (auto n = given(given_name)) name = std::string(*n);
  if (address) {
    signin = std::string(*address);
  } else {
    // Suggestions are looked at before the saved stores, so a suggested address takes the place of
    // an older saved one.
    const auto suggested = suggested_company_stores(data_dir);
    auto s = std::find_if(suggested.begin(), suggested.end(), [&](const SuggestedStore& x) { return x.org == *org; });
    if (s != suggested.end()) {
      signin = s->address;
      if (!name) name = s->name;
    } else {
      const Stores stores = read_stores(data_dir);
      auto c = std::find_if(stores.companies.begin(), stores.companies.end(), [&](const Company& x) { return x.org == *org; });
      if (c == stores.companies.end()) return fail("no such company store");
      // A store added by its address alone has no sign-in address saved, so there is nowhere to
      // send the password.
      if (!c->signin) return fail("that store wasn't signed in to from Tamlix; paste its address again");
      signin = *c->signin;
    }
  }
  // A looked-up address goes through the same check as a typed one.
  signin = TAMLIX_TRY(guards::validate_store_address(signin));
  const auto company = company_of_address(signin);
  if (!company) return fail(std::string(kNotSignIn));
  const std::string_view email = core::trim_text(given_email);
  if (!plain_email(email)) return fail("type your work email");
  // The password isn't trimmed, since spaces may belong to it; its limit is in bytes.
  if (password.empty() || password.size() > 1024) return fail("type your password");

  // Joined without a slash, so the address has to end in one: "/c/acme/" becomes "/c/acme/login".
  const std::string url = signin + "login";
  const StoreSource source{StoreSource::Kind::web, signin, *company, name.value_or("")};
  auto token = work_build_header(source, "POST", url);
  if (!token) return fail(token.error().sentence);
  // The address and the token go in a private configuration file, the form
  // with the password on standard input: none of them on the command line.
  const fs::path folder = data_dir / "store-cache" / ".headers";
  TAMLIX_TRY(core::make_private_dir(folder));
  std::string config_name = core::path_text(folder / "k-XXXXXX");
  std::string dump_name = core::path_text(folder / "h-XXXXXX");
  // Made and closed at once: the files are written by name below.
  const bool config_made = core::sys::make_temp_file(config_name).has_value();
  const bool dump_made = core::sys::make_temp_file(dump_name).has_value();
  // Removes both files on every way out below, the early errors included. An empty name stands for
  // a file that wasn't made, and because this comes before the check that follows, one file is
  // still removed when the other couldn't be made.
  struct Gone {
    std::string a, b;
    ~Gone() {
      if (!a.empty()) (void)core::sys::remove(a);
      if (!b.empty()) (void)core::sys::remove(b);
    }
  } gone{config_made ? config_name : "", dump_made ? dump_name : ""};
  if (!config_made || !dump_made) return fail(fmt::format("couldn't reach the store ({})", core::address_host(url)));
  std::string config = fmt::format("url = {}\n", core::escape_curl_config_value(url));
  work_build_curl_args(config, *token, dump_name);
  TAMLIX_TRY(core::write_private_file(config_name, config));
  // Curl isn't told to follow redirects, so the redirect's address is printed for the checks below
  // and not visited. The protocol is held to the one the address uses.
  core::Command c = core::curl_command(
      {"-sS", "--max-time", "30", "--connect-timeout", "10", "--proto", url.starts_with("http://") ? "=http" : "=https",
       "-o", "/dev/null", "-w", "%{http_code}\n%{redirect_url}", "-H", "Content-Type: application/x-www-form-urlencoded",
       "--data-binary", "@-", "-K", config_name});
  // Both values are encoded, so an "&" or "=" in a password can't split the form.
  c.input = fmt::format("email={}&password={}", url_slug_encode(email), url_slug_encode(password));
  c.kill_group_on_exit = true;
  // Longer than curl's own 30 s, which lets curl give up and report by itself before it is stopped
  // from outside.
  auto run = core::run_command_for(c, "curl", std::chrono::seconds(45));
  if (!run) return fail(fmt::format("couldn't run curl: {}", run.error().reason));
  const auto [status, location] = status_and_location(run->out);
  switch (status) {
    case 0:
      return fail(fmt::format("couldn't reach the store ({})", core::address_host(url)));
    // Success is a redirect, so a page answered with 200 counts as a failed sign-in, just like
    // 401.
    case 200:
    case 401:
      return fail("that email and password don't match an account for this store");
    case 403:
      // The answer's body was thrown away, so the reason is drawn from the dump file, of which at
      // most 64 KiB is read. It must be read before `gone` removes the file; an unreadable one
      // counts as empty.
      return fail(refused_reason(403, core::read_file_head(dump_name, 64 * 1024).value_or(""),
                                 company_name_or_default(policy_company_name(name, *company)), core::unix_now_secs())
                      .sentence);
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      break;
    default:
      return fail(fmt::format("the store answered {}", status));
  }
  if (location.empty()) return fail(fmt::format("the store answered {}", status));
  const std::string session = TAMLIX_TRY(guards::validate_store_address(location));
  // The session must be on the same host, name the same company and lie under the sign-in address.
  // From "/c/acme/" a redirect to "/c/acme/t/abc/" passes, while "/c/other/t/abc/" or a return to
  // "/c/acme/" does not.
  if (core::url_host(session) != core::url_host(signin) || company_from_path(session) != *company ||
      !session.starts_with(signin))
    return fail("the store sent you somewhere unexpected; nothing was saved");
  core::debug_linef("store: signed in to {}'s store at {}", *company, core::address_host(signin));
  // Has to succeed before the replay, which looks the company up among the saved stores. If it
  // fails, the waiting links stay queued.
  TAMLIX_TRY(open_store(data_dir, session, *company, name, signin, std::string(email)));
  // The apps that asked for a company sign-in meanwhile get theirs now.
  replay_waiting_links(data_dir);
  return {};
}

// A given name wins, then the company policy's name for the org; blank names are skipped in both
// places.
std::optional<std::string> policy_company_name(std::optional<std::string_view> name, std::string_view org) {
  if (auto n = given(name)) return std::string(*n);
  for (const guards::PolicyCompanyStore& s : guards::read_company_policy().company_stores)
    if (s.org == org && !core::trim_text(s.name).empty()) return s.name;
  return std::nullopt;
}

std::string company_name_or_default(const std::optional<std::string>& name) {
  return name ? *name : std::string("this company's store");
}

std::optional<SignedInCompany> find_signed_in_company(const fs::path& data_dir, std::string_view org) {
  const auto orgs = list_company_stores(data_dir);
  // The org must be among the listed company stores as well as in the saved file; an entry in the
  // file alone doesn't count as signed in.
  if (std::find(orgs.begin(), orgs.end(), org) == orgs.end()) return std::nullopt;
  for (const Company& c : read_stores(data_dir).companies)
    if (c.org == org) return SignedInCompany{c.address, c.org, c.name, c};
  return std::nullopt;
}

// None means the text isn't JSON or names another org. JSON that is no object still gives an
// answer, one without email or rights.
std::optional<CompanyMe> read_company_me(std::string_view org, std::string_view body) {
  auto value = core::json::parse_text(body);
  if (!value) return std::nullopt;
  CompanyMe me{std::string(org), "", false, false};
  if (!value->is_object()) return me;
  const auto& v = *value;
  // An answer without an org is accepted; one that names a different org is refused, so its rights
  // aren't taken for this company's.
  if (auto it = v.find("org"); it != v.end() && it->is_string() && it->get_ref<const std::string&>() != org)
    return std::nullopt;
  if (auto it = v.find("email"); it != v.end() && it->is_string()) me.email = it->get<std::string>();
  const auto admin = v.find("admin");
  const auto manage = v.find("manage");
  // Both fields are needed: "admin" must be the boolean true and "manage" present and not null.
  // {"admin": true} alone leaves the owner without admin rights.
  me.admin = admin != v.end() && admin->is_boolean() && admin->get<bool>() && manage != v.end() && !manage->is_null();
  // Console access takes admin rights and this one org, so an admin of any other company doesn't
  // get it.
  me.console = me.admin && org == "tamlix";
  return me;
}

Result<CompanyMe> fetch_company_me(const fs::path& data_dir, std::string_view org) {
  const auto company = find_signed_in_company(data_dir, org);
  if (!company) return fail("you aren't signed in to that store");
  const StoreSource source{StoreSource::Kind::web, company->address, company->org, company->name};
  auto body = fetch_store_file(data_dir, source, "me.json", true);
  if (!body) return fail(body.error().sentence);
  auto me = read_company_me(org, *body);
  if (!me) return fail("the store's answer wasn't readable");
  return std::move(*me);
}

Result<std::string> company_manage_address(const fs::path& data_dir, std::string_view org) {
  const CompanyMe me = TAMLIX_TRY(fetch_company_me(data_dir, org));
  // Looked up again after the request, because the answer carries no address and the store may
  // have been removed meanwhile.
  const auto company = find_signed_in_company(data_dir, org);
  if (!me.admin || !company)
    return fail(fmt::format("only {}'s admins manage its people", company && !company->name.empty() ? company->name
                                                                                                   : std::string(org)));
  // Added straight to the saved address, which therefore has to end in a slash.
  return company->address + "manage";
}

// Goes by `console` and not `admin`: a company's admin can pass company_manage_address and still
// be refused here. The company is looked up afterwards just to name it in the refusal.
Result<void> check_console_access(const fs::path& data_dir, std::string_view org) {
  const CompanyMe me = TAMLIX_TRY(fetch_company_me(data_dir, org));
  if (me.console) return {};
  const auto company = find_signed_in_company(data_dir, org);
  return fail(fmt::format("the review console is for {}'s admins",
                          company && !company->name.empty() ? company->name : std::string(org)));
}

std::string review_console_address() { return std::string(build::kReviewConsole); }

// Tries the suggested stores, then the saved ones, then the address passed in, and cuts what it
// found down to the store's public root.
Result<std::string> company_signin_root(const fs::path& data_dir, std::optional<std::string_view> org,
                                        std::optional<std::string_view> address) {
  std::optional<std::string> found;
  if (org) {
    for (const SuggestedStore& s : suggested_company_stores(data_dir))
      if (s.org == *org) {
        found = s.address;
        break;
      }
    if (!found)
      for (const Company& c : read_stores(data_dir).companies)
        if (c.org == *org) {
          // A company saved without a sign-in address falls back to its store address.
          found = c.signin.value_or(c.address);
          break;
        }
  }
  // Used when no org was given and also when the org isn't known, so an address can still help
  // then.
  if (!found && address) {
    const std::string checked = TAMLIX_TRY(guards::validate_store_address(*address));
    // A valid address that is no company sign-in address is passed over and ends in the request to
    // paste one; an invalid one has already returned its own error.
    if (company_of_address(checked)) found = checked;
  }
  const auto root = found ? store_public_root(*found) : std::nullopt;
  if (!root) return fail("paste your company store's address first");
  return *root;
}

Result<void> add_company_store(const fs::path& data_dir, std::string_view address,
                               std::optional<std::string_view> org, std::optional<std::string_view> name) {
  if (guards::work_build_info().empty()) return fail(std::string(guards::REGULAR_LINE));
  const std::string checked = TAMLIX_TRY(guards::validate_store_address(address));
  // A sign-in address carries no session yet, so it is turned away here and left to
  // sign_in_company_store.
  if (company_of_address(checked)) return fail("that's the store's sign-in page: sign in with your work email below");
  // No sign-in address or email is saved this way, so a later sign-in by org alone needs a
  // suggested store or the address pasted again.
  return open_store(data_dir, checked, org, name, std::nullopt, std::nullopt);
}

}  // namespace tamlix::store
