/*
 * Checks how a company policy is found, parsed and reported, and which app ids and store addresses
 * are accepted. policy_file_candidates lists the places in order, and read_company_policy uses the
 * first file that exists, whole and without merging; policy_state reports the outcome. Two kinds
 * of failure are kept apart: a policy that cannot be read or parsed takes every right away, while
 * a bad deny rule or store entry is dropped and the rest still counts.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "guards/commands.hpp"
#include "guards/policy.hpp"
#include "guards/secret_guard.hpp"
#include "guards/store_rules.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;
namespace json = tamlix::core::json;
using Json = nlohmann::ordered_json;

namespace {

// The path is only a label that ends up in source; no file is opened here.
Policy from(const std::string& text) { return policy_from_text(text, "/etc/tamlix/policy.json"); }

// Describes the state after any failure. The deny list is empty as well, so the protection lies in
// the switches being off, not in rules saved from the broken text. The source stays set, which
// lets the owner see which file is at fault. The assertion on error comes before it is
// dereferenced, and when it fails it ends this helper, not the calling test.
void expect_locked_down(const Policy& p, const std::string& error_start) {
  EXPECT_FALSE(p.bare_tools);
  EXPECT_FALSE(p.leave_hq);
  EXPECT_FALSE(p.browser_agent);
  EXPECT_EQ(p.report_turns, ReportTurns::off);
  EXPECT_EQ(p.phone, PhonePolicy::off);
  EXPECT_TRUE(p.deny.empty());
  EXPECT_TRUE(p.company_stores.empty());
  EXPECT_FALSE(p.organization);
  ASSERT_TRUE(p.error);
  EXPECT_TRUE(p.error->starts_with(error_start)) << *p.error;
  EXPECT_TRUE(p.source);
}

}  // namespace

TEST(Policy, DefaultsAndTheirJson) {
  // Compares the exact text, so the order of the fields is fixed as well as their values; optional
  // fields without a value are written as null.
  EXPECT_EQ(json::write_compact(policy_defaults()),
            R"({"organization":null,"deny":[],"bare_tools":true,"leave_hq":true,"report_turns":"full",)"
            R"("phone":"allowed","browser_agent":true,"company_stores":[],"source":null,"error":null})");
  // An empty object is a valid policy that limits nothing. It differs from no policy at all in
  // having a source.
  const Policy empty = from(" {} \n");
  EXPECT_EQ(empty.source, "/etc/tamlix/policy.json");
  EXPECT_FALSE(empty.error);
  EXPECT_TRUE(empty.bare_tools && empty.leave_hq && empty.browser_agent);
}

TEST(Policy, DamagedFilesTakeEveryRightAway) {
  // A single wrong value spoils the whole policy, as does a repeated key or text after the closing
  // brace. The list form has room for eight values, from organization to company_stores, so the
  // ninth, "extra", is an error too.
  const char* not_policies[] = {
      R"j({"deny":"Bash(rm)"})j",          R"({"phone":"sometimes"})", R"({"leave_hq":false,"leave_hq":true})",
      R"({"bare_tools":"no"})",          "{} trailing",              "",
      R"(["Acme",[],true,true,"full","allowed",true,[],"extra"])",
  };
  for (const char* text : not_policies) {
    // The helper's checks fail on the same lines for every text, so the trace is what names the
    // one at fault.
    SCOPED_TRACE(text);
    expect_locked_down(from(text), "not a Tamlix policy: ");
  }
}

TEST(Policy, FieldsAsGiven) {
  // An unknown key is ignored, unlike an unknown value for a known key such as
  // "phone":"sometimes", which locks everything down.
  const Policy p = from(R"({"organization":"Acme","phone":"tunnel_only","report_turns":"ask","unknown":[1]})");
  EXPECT_EQ(p.organization, "Acme");
  EXPECT_EQ(p.phone, PhonePolicy::tunnel_only);
  EXPECT_EQ(p.report_turns, ReportTurns::ask);
  EXPECT_TRUE(p.bare_tools && p.leave_hq && p.browser_agent) << "limiting the phone leaves brains every right";

  // A policy may also be a list, read by position: organization, deny, bare_tools and so on.
  // Positions left off at the end take their defaults, so leave_hq stays on here.
  const Policy array_form = from(R"j(["Acme",["Bash(x)"],false])j");
  EXPECT_EQ(array_form.organization, "Acme");
  EXPECT_EQ(array_form.deny, (std::vector<std::string>{"Bash(x)"}));
  EXPECT_FALSE(array_form.bare_tools);
  EXPECT_TRUE(array_form.leave_hq);
}

TEST(Policy, DenyRulesAreCleaned) {
  // "Bash(" is 5 characters, the filling 394 and ")" 1, which makes exactly 400, the longest rule
  // kept. One more character and the rule is dropped, not shortened.
  const std::string at_limit = "Bash(" + std::string(394, 'x') + ")";
  const std::string too_long = at_limit + "y";
  ASSERT_EQ(at_limit.size(), 400u);
  const Json deny = {"", "   ", " Bash(rm) ", at_limit, too_long, "Read(/x)"};
  const Policy p = from(Json{{"deny", deny}}.dump());
  // Blank rules go, but the spaces around " Bash(rm) " stay: trimming decides only whether a rule
  // is empty.
  EXPECT_EQ(p.deny, (std::vector<std::string>{" Bash(rm) ", at_limit, "Read(/x)"}));
}

TEST(Policy, CompanyStoresAreReadOneByOne) {
  // Three of the twelve entries survive. The second "acme" loses to the first, since the org is
  // trimmed and lower-cased before comparing. The others fail on their own: an org with a space or
  // a leading hyphen, plain http away from this computer, an unknown sign-in, no address, a plain
  // string, and a list of six values where five is the most.
  const Json stores = Json::parse(R"([
    {"org":" ACME ","name":" Acme Store ","address":"https://Store.Example.com/apps","store_keys":[" AbC ",""],
     "sign_in":{"google":null}},
    {"org":"acme","address":"https://second.example.com"},
    {"org":"bad org","address":"https://x.example.com"},
    {"org":"-edge","address":"https://x.example.com"},
    {"org":"plain","address":"http://example.com/store"},
    {"org":"lan","address":"http://127.0.0.1:8080/store","sign_in":"microsoft"},
    {"org":"home","address":"http://192.168.1.5:8080/store"},
    {"org":"yahoo","address":"https://x.example.com","sign_in":"yahoo"},
    {"org":"noaddress"},
    ["beta","Beta","https://b.example.com"],
    "not a store",
    ["a","b","https://c.example.com","email",[],"sixth"]
  ])");
  const Policy p = from(Json{{"company_stores", stores}}.dump());
  ASSERT_FALSE(p.error) << *p.error;
  ASSERT_EQ(p.company_stores.size(), 3u);
  const PolicyCompanyStore& acme = p.company_stores[0];
  EXPECT_EQ(acme.org, "acme");
  EXPECT_EQ(acme.name, "Acme Store");
  // The address is stored in its normal form, with the host in lower case and a slash at the end.
  EXPECT_EQ(acme.address, "https://store.example.com/apps/");
  // A sign-in may be written as a name or as an object with that name as its key and null as its
  // value; both mean the same. When it is left out, as for beta, it is email.
  EXPECT_EQ(acme.sign_in, StoreSignIn::google);
  // Keys are trimmed and lower-cased, and the empty one is dropped.
  EXPECT_EQ(acme.store_keys, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(p.company_stores[1].org, "lan");
  EXPECT_EQ(p.company_stores[1].address, "http://127.0.0.1:8080/store/");
  EXPECT_EQ(p.company_stores[1].sign_in, StoreSignIn::microsoft);
  EXPECT_EQ(p.company_stores[2].org, "beta");
  EXPECT_EQ(p.company_stores[2].sign_in, StoreSignIn::email);

  // An object in place of the list is not taken as a single store.
  EXPECT_TRUE(from(R"({"company_stores":{"org":"a"}})").company_stores.empty());
  EXPECT_FALSE(from(R"({"company_stores":7})").error) << "a value that is no list counts as none";
}

TEST(Policy, WhereItIsLookedFor) {
  TempDir tmp;
  const fs::path managed = tmp / "etc/policy.json";
  const fs::path own = tmp / "own.json";
  {
    // Unsets the variable for this block only. The block ends before the next ScopedEnv sets it,
    // so the two never overlap.
    ScopedEnv env("TAMLIX_POLICY_FILE", std::nullopt);
    EXPECT_EQ(policy_file_candidates({managed}), std::vector<fs::path>{managed});
    EXPECT_EQ(default_policy_files(), std::vector<fs::path>{"/etc/tamlix/policy.json"});
    // A listed file that does not exist leaves the defaults, which is seen by the empty source.
    EXPECT_EQ(read_company_policy({managed}).source, std::nullopt);
  }
  ScopedEnv env("TAMLIX_POLICY_FILE", own.string());
  // The managed file comes first in the list, and that order alone gives it priority.
  EXPECT_EQ(policy_file_candidates({managed}), (std::vector<fs::path>{managed, own}));

  // Neither there: the defaults.
  EXPECT_FALSE(read_company_policy(policy_file_candidates({managed})).source);
  // Only the variable's file: it counts.
  write_file(own, R"({"organization":"Mine","leave_hq":false})");
  Policy p = read_company_policy(policy_file_candidates({managed}));
  EXPECT_EQ(p.organization, "Mine");
  EXPECT_EQ(p.source, own.string());
  // A managed policy that exists is never replaced by the variable.
  write_file(managed, R"({"organization":"Company"})");
  p = read_company_policy(policy_file_candidates({managed}));
  EXPECT_EQ(p.organization, "Company");
  // The variable's file says leave_hq is false, so true here shows that nothing of it is mixed
  // into the managed policy.
  EXPECT_TRUE(p.leave_hq);
  // A managed file that cannot be read locks down; later places are not looked at.
  write_file(managed, "{\"organization\":\"\xFF\"}");
  // The byte 0xFF cannot occur in UTF-8, so the failure comes at reading and not at parsing.
  // Falling through to own.json would let a broken managed file hand control to the variable.
  expect_locked_down(read_company_policy(policy_file_candidates({managed})), "could not read it: ");
  fs::remove(managed);
  // The link exists but its target does not, which must count as absent, so the search goes on to
  // the variable's file.
  fs::create_symlink(tmp / "nowhere.json", managed);
  EXPECT_EQ(read_company_policy(policy_file_candidates({managed})).organization, "Mine") << "a dangling link is no file";
  const fs::path plist = tmp / "managed.plist";
  write_file(plist, "<plist/>");
  // A property list is not read here, yet it exists, so it locks down like any other unreadable
  // managed file instead of giving the defaults.
  expect_locked_down(read_company_policy({plist}), "could not read it: ");
}

TEST(Policy, StateShowsWhatWasFound) {
  TempDir tmp;
  ScopedEnv env("TAMLIX_POLICY_FILE", std::nullopt);
  const fs::path home = tmp / "home";
  // The data folder lies below home so that the protected paths can be shown starting with "~/".
  const fs::path data = home / ".local/share/com.tamlix.app";
  const fs::path managed = tmp / "policy.json";
  write_file(managed, R"j({"organization":"Acme","deny":["Bash(curl *)"]})j");
  const PolicyState state = policy_state(data, home, {managed, tmp / "missing.json"});
  // Json is the ordered variant, which keeps keys as written; the plain nlohmann type would sort
  // them and the order check would prove nothing.
  const Json j = Json::parse(json::write_compact(state));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"policy", "looked_in", "protected"}));
  EXPECT_EQ(j["policy"]["organization"], "Acme");
  EXPECT_EQ(j["policy"]["source"], managed.string());
  // Places without a file are listed too, so the owner sees where a policy could have been.
  EXPECT_EQ(j["looked_in"], Json::array({managed.string(), (tmp / "missing.json").string()}));
  ASSERT_EQ(j["protected"].size(), policy_protected_files(data, home).size());
  EXPECT_EQ(j["protected"][0], "~/.local/share/com.tamlix.app/phone.json");
  for (const Json& p : j["protected"]) EXPECT_TRUE(p.get<std::string>().starts_with("~/")) << p;
}

TEST(Policy, TheCommandIsRegistered) {
  tamlix::core::CommandTable table;
  register_guards_commands(table, {});
  const auto* command = table.find("policy_state");
  // Must hold before the pointer is used in the next check.
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->runs, tamlix::core::Runs::pool);
}

TEST(StoreRules, AppIds) {
  // An id has 1 to 64 characters: lower-case letters, digits, and hyphens that stand neither first
  // nor last. Capitals are refused here, not lower-cased, so a caller has to do that beforehand,
  // as happens with " ACME " in a store entry.
  const std::pair<std::string, bool> cases[] = {
      {"acme", true},  {"a-1", true},   {"", false},     {"-a", false},          {"a-", false},
      {"A", false},    {"a b", false},  {"a_b", false},  {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(is_valid_app_id(id), ok) << id;
}

TEST(StoreRules, StoreAddresses) {
  const std::string not_https = "a store's address must be https (http only on this computer)";
  const std::string not_address = "that isn't a web address";
  struct Case {
    std::string given;
    std::string result;  // the normal form, or the error
  };
  // The first row shows most steps: spaces are trimmed, the host is lower-cased, the query and
  // fragment are dropped, and the final "welcome" is cut off, giving "/shop/". The cut works on
  // the text's end, so "/mywelcome" becomes "/my/", while "/welcome/" with its slash stays. Port
  // 443 disappears as the default for https; 8443 is kept.
  const Case cases[] = {
      {" https://Store.Example.COM/shop/welcome?q=1#f ", "https://store.example.com/shop/"},
      {"https://store.example.com/apps/index.html", "https://store.example.com/apps/"},
      {"https://store.example.com/apps/welcome/", "https://store.example.com/apps/welcome/"},
      {"https://store.example.com/mywelcome", "https://store.example.com/my/"},
      {"https://store.example.com", "https://store.example.com/"},
      {"https://store.example.com:443/x", "https://store.example.com/x/"},
      {"https://store.example.com:8443/x", "https://store.example.com:8443/x/"},
      {"https://store.example.com/a/../b", "https://store.example.com/b/"},
      {"http://localhost:8796/store", "http://localhost:8796/store/"},
      {"http://LocalHost/s", "http://localhost/s/"},
      {"http://127.0.0.1/s", "http://127.0.0.1/s/"},
      {"http://[::1]:8080/s", "http://[::1]:8080/s/"},
      // Plain http to the home network would let anyone on it answer for the store.
      {"http://192.168.1.20/s", not_https},
      {"http://10.0.0.7/s", not_https},
      {"http://172.32.0.1/s", not_https},
      {"http://8.8.8.8/s", not_https},
      {"http://printer.local/s", not_https},
      {"http://example.com/s", not_https},
      {"http://[fe80::1]/s", not_https},
      {"ftp://store.example.com/", "a store's address must start with https://"},
      {"file:///tmp/store/", "a store's address must start with https://"},
      {"https://user@store.example.com/", "that address has no plain host"},
      {"https://user:pw@store.example.com/", "that address has no plain host"},
      {"https://store.example.com/a b/", not_address},
      {"https://store.example.com/a\u00a0b/", not_address},
      {"", not_address},
      {"   ", not_address},
      {"store.example.com", not_address},
  };
  for (const Case& c : cases) {
    auto r = validate_store_address(c.given);
    // One column serves both outcomes, so a row that is refused with a different message fails
    // just as one that is wrongly accepted.
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.given;
  }
}
