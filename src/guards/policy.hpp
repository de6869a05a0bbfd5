#pragma once
// The company policy: a file the owner cannot change from the program that
// narrows what the brains may do. Read afresh by every consumer; a damaged
// file takes away every right it could grant.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::guards {

enum class ReportTurns { full, ask, off };
TAMLIX_WORDS(ReportTurns, {ReportTurns::full, "full"}, {ReportTurns::ask, "ask"}, {ReportTurns::off, "off"});

enum class PhonePolicy { allowed, tunnel_only, off };
TAMLIX_WORDS(PhonePolicy, {PhonePolicy::allowed, "allowed"}, {PhonePolicy::tunnel_only, "tunnel_only"},
             {PhonePolicy::off, "off"});

enum class StoreSignIn { email, google, microsoft };
TAMLIX_WORDS(StoreSignIn, {StoreSignIn::email, "email"}, {StoreSignIn::google, "google"},
             {StoreSignIn::microsoft, "microsoft"});

struct PolicyCompanyStore {
  std::string org;
  std::string name;
  std::string address;
  StoreSignIn sign_in = StoreSignIn::email;
  std::vector<std::string> store_keys;
};
TAMLIX_RECORD(PolicyCompanyStore, (org), (name), (address), (sign_in), (store_keys));

struct Policy {
  std::optional<std::string> organization;
  std::vector<std::string> deny;
  bool bare_tools = true;
  bool leave_hq = true;
  ReportTurns report_turns = ReportTurns::full;
  PhonePolicy phone = PhonePolicy::allowed;
  bool browser_agent = true;
  std::vector<PolicyCompanyStore> company_stores;
  std::optional<std::string> source;  // the policy file, none when none was found
  std::optional<std::string> error;   // what went wrong reading it
};
TAMLIX_RECORD(Policy, (organization, opt), (deny), (bare_tools), (leave_hq), (report_turns), (phone),
              (browser_agent), (company_stores), (source, opt), (error, opt));

// The managed policy's place on this system.
inline constexpr std::string_view MANAGED_POLICY_FILE = "/etc/tamlix/policy.json";

// The managed places, in order.
std::vector<std::filesystem::path> default_policy_files();

// Where a policy is looked for, in order: the managed places, then the file
// TAMLIX_POLICY_FILE names. A managed policy that exists always wins; the
// variable only counts where there is none.
std::vector<std::filesystem::path> policy_file_candidates(const std::vector<std::filesystem::path>& managed);
std::vector<std::filesystem::path> policy_file_candidates();

// The policy from the first candidate that exists; the defaults when none does.
Policy read_company_policy(const std::vector<std::filesystem::path>& candidates);
Policy read_company_policy();

// The policy read from a text (as a file of that path would give it).
Policy policy_from_text(std::string_view text, const std::filesystem::path& source);

// The policy when no file is there, and when one is there but unreadable.
Policy policy_defaults();
Policy locked_down_policy(const std::filesystem::path& source, std::string error);

struct PolicyState {
  Policy policy;
  std::vector<std::string> looked_in;
  std::vector<std::string> protected_paths;
};
TAMLIX_RECORD(PolicyState, (policy), (looked_in), (protected_paths, "protected"));

// What `policy_state` shows: the policy, where it was looked for, and the
// protected files with the home folder written "~".
PolicyState policy_state(const std::filesystem::path& data, const std::filesystem::path& home,
                         const std::vector<std::filesystem::path>& candidates);

}  // namespace tamlix::guards
