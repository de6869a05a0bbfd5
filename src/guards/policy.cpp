/*
 * Finds the company policy and turns it into a Policy. read_company_policy walks the candidates in
 * order, and the first file that exists decides: policy_from_text parses it, and a file that can't
 * be read or parsed gives locked_down_policy instead. Defaults come back only when no candidate
 * exists. Parsing goes through PolicyFile, whose company_stores field has its own lenient reader,
 * so a bad store costs that store and not the policy. policy_state adds the places searched and
 * the protected files for display.
 */
#include "guards/policy.hpp"

#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "guards/secret_guard.hpp"
#include "guards/store_rules.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The company stores as given: read leniently, entry by entry, so that one
// bad store never fails the policy.
struct GivenStores {
  // A type of its own, so that the lenient Kind below applies to this field and not to every
  // vector of PolicyCompanyStore.
  std::vector<PolicyCompanyStore> list;
};

// A deny entry longer than this is dropped.
constexpr std::size_t max_deny_rule_bytes = 400;

// Takes a plain word, "google", or an object with that word as its one key and null as the value,
// {"google": null}. Other shapes and unknown words give none, which makes company_store drop the
// store.
std::optional<StoreSignIn> sign_in_word(const Json& v) {
  std::string word;
  if (v.is_string()) word = v.get<std::string>();
  else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) word = v.begin().key();
  else return std::nullopt;
  // The null pointer is not a value to read; its type picks the word table.
  for (const auto& w : tamlix_words(static_cast<const StoreSignIn*>(nullptr)))
    if (w.word == word) return w.value;
  return std::nullopt;
}

// Reads one store from an object by key or from an array by position. A short array leaves the
// later fields missing: three items give org, name and address, while six are refused.
std::optional<PolicyCompanyStore> company_store(const Json& entry) {
  // This order is both the position order of the array form and the order of the structured
  // binding below; change them together.
  static constexpr std::array<const char*, 5> keys = {"org", "name", "address", "sign_in", "store_keys"};
  std::array<const Json*, 5> given{};
  if (entry.is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (auto it = entry.find(keys[i]); it != entry.end()) given[i] = &*it;
  } else if (entry.is_array()) {
    if (entry.size() > keys.size()) return std::nullopt;
    for (std::size_t i = 0; i < entry.size(); ++i) given[i] = &entry[i];
  } else {
    return std::nullopt;
  }
  const auto [org, name, address, sign_in, store_keys] = given;
  // Only org and address are required. A null value still counts as given, so "name": null drops
  // the store where a missing name leaves it empty.
  if (!org || !org->is_string() || !address || !address->is_string()) return std::nullopt;

  PolicyCompanyStore store;
  // Trimmed and lowercased before the check, so " Acme " and "acme" are the same org when
  // company_stores_of looks for duplicates.
  store.org = core::ascii_lower(core::trim_text(org->get_ref<const std::string&>()));
  if (!is_valid_app_id(store.org)) return std::nullopt;
  if (name) {
    if (!name->is_string()) return std::nullopt;
    store.name = std::string(core::trim_text(name->get_ref<const std::string&>()));
  }
  auto checked = validate_store_address(address->get_ref<const std::string&>());
  if (!checked) return std::nullopt;
  store.address = std::move(*checked);
  if (sign_in) {
    auto word = sign_in_word(*sign_in);
    if (!word) return std::nullopt;
    store.sign_in = *word;
  }
  if (store_keys) {
    if (!store_keys->is_array()) return std::nullopt;
    for (const Json& k : *store_keys) {
      // A key that is not a string drops the whole store, but one that is blank after trimming is
      // just skipped.
      if (!k.is_string()) return std::nullopt;
      std::string key = core::ascii_lower(core::trim_text(k.get_ref<const std::string&>()));
      if (!key.empty()) store.store_keys.push_back(std::move(key));
    }
  }
  return store;
}

std::vector<PolicyCompanyStore> company_stores_of(const Json& value) {
  std::vector<PolicyCompanyStore> kept;
  if (!value.is_array()) return kept;
  std::set<std::string> orgs;
  for (const Json& entry : value) {
    auto store = company_store(entry);
    // The first valid store of an org wins. An invalid one is dropped before its org is inserted,
    // so it doesn't block a valid entry further down.
    if (!store || !orgs.insert(store->org).second) continue;
    kept.push_back(std::move(*store));
  }
  return kept;
}

// The file's own fields, in the order an array form gives them.
struct PolicyFile {
  std::optional<std::string> organization;
  std::vector<std::string> deny;
  // These defaults repeat those of Policy, and policy_from_text copies the fields over one by one;
  // a new field needs a place in both structs and in that copy.
  bool bare_tools = true;
  bool leave_hq = true;
  ReportTurns report_turns = ReportTurns::full;
  PhonePolicy phone = PhonePolicy::allowed;
  bool browser_agent = true;
  GivenStores company_stores;
};

}  // namespace
}  // namespace tamlix::guards

namespace tamlix::core::json {
// An explicit specialization has to be declared in its template's namespace and before its first
// use, hence the break in tamlix::guards and the place ahead of the PolicyFile record.
template <>
struct Kind<guards::GivenStores> {
  static constexpr bool may_refuse = false;
  static std::string_view expected() { return "a sequence"; }
  static void read(Source& s, guards::GivenStores& v) { v.list = guards::company_stores_of(s.read_any()); }
  static void write(Writer& w, const guards::GivenStores& v) { Kind<std::vector<guards::PolicyCompanyStore>>::write(w, v.list); }
  static bool empty(const guards::GivenStores& v) { return v.list.empty(); }
};
}  // namespace tamlix::core::json

namespace tamlix::guards {
namespace {

TAMLIX_RECORD_NAMED(PolicyFile, "Policy", (organization, opt), (deny), (bare_tools), (leave_hq), (report_turns),
                    (phone), (browser_agent), (company_stores));

// status follows links, so a link whose target is gone counts as no file. The error_code form
// keeps it from throwing.
bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

std::vector<fs::path> default_policy_files() { return {fs::path(std::string(MANAGED_POLICY_FILE))}; }

std::vector<fs::path> policy_file_candidates(const std::vector<fs::path>& managed) {
  std::vector<fs::path> candidates = managed;
  if (const char* file = std::getenv("TAMLIX_POLICY_FILE"); file && *file) candidates.emplace_back(file);
  return candidates;
}

std::vector<fs::path> policy_file_candidates() { return policy_file_candidates(default_policy_files()); }

Policy policy_defaults() { return Policy{}; }

// Policy{} starts with these rights on, so each is turned off by hand; a right added to Policy
// must be turned off here too.
Policy locked_down_policy(const fs::path& source, std::string error) {
  Policy p;
  p.bare_tools = false;
  p.leave_hq = false;
  p.browser_agent = false;
  p.report_turns = ReportTurns::off;
  p.phone = PhonePolicy::off;
  p.source = core::lossy_utf8(source.string());
  p.error = std::move(error);
  return p;
}

Policy policy_from_text(std::string_view text, const fs::path& source) {
  auto read = core::json::read_text<PolicyFile>(text);
  if (!read) return locked_down_policy(source, fmt::format("not a Tamlix policy: {}", read.error()));
  Policy p;
  p.organization = std::move(read->organization);
  // The size counts the untrimmed rule: 400 bytes are kept, 401 are dropped. Kept rules are stored
  // with their spaces.
  for (std::string& rule : read->deny)
    if (!core::trim_text(rule).empty() && rule.size() <= max_deny_rule_bytes) p.deny.push_back(std::move(rule));
  p.bare_tools = read->bare_tools;
  p.leave_hq = read->leave_hq;
  p.report_turns = read->report_turns;
  p.phone = read->phone;
  p.browser_agent = read->browser_agent;
  p.company_stores = std::move(read->company_stores.list);
  p.source = core::lossy_utf8(source.string());
  return p;
}

Policy read_company_policy(const std::vector<fs::path>& candidates) {
  for (const fs::path& file : candidates) {
    if (!exists_following_links(file)) continue;
    // Managed property lists are another system's; here a policy is JSON.
    if (file.extension() == ".plist")
      return locked_down_policy(file, "could not read it: property lists are not read on this system; give the "
                                      "policy as a JSON file");
    auto text = core::read_text_or_error(file);
    // A file that vanishes between the existence check and this read also ends here, locked down,
    // and not at the next candidate.
    if (!text) return locked_down_policy(file, fmt::format("could not read it: {}", text.error()));
    return policy_from_text(*text, file);
  }
  return policy_defaults();
}

Policy read_company_policy() { return read_company_policy(policy_file_candidates()); }

PolicyState policy_state(const fs::path& data, const fs::path& home, const std::vector<fs::path>& candidates) {
  PolicyState state;
  state.policy = read_company_policy(candidates);
  // Lists the full search order, including places after the file that decided.
  for (const fs::path& c : candidates) state.looked_in.push_back(core::lossy_utf8(c.string()));
  const std::string home_text = core::lossy_utf8(home.string());
  for (const auto& [path, folder] : policy_protected_files(data, home)) {
    // With home "/home/a", the path "/home/a/x.json" is shown as "~/x.json".
    state.protected_paths.push_back(core::replace_all(core::lossy_utf8(path.string()), home_text, "~"));
  }
  return state;
}

}  // namespace tamlix::guards
