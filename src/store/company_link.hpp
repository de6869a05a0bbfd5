#pragma once
// A company's app signed in to its company's store without a page of its
// own: the app opens a link its store made for this one request, and the
// owner's session at that store confirms it on the app's behalf. Hand-overs
// that wait for the owner to sign in to the company are kept here (in
// memory, for 14 minutes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace tamlix::store {

struct LinkParts {
  std::string host;  // lower case
  std::string org;
  std::string app;
  std::string code;
};
// The parts of a company link asked for by the app `app_id`, every rule
// but the host's checked; none when the address is no such link.
std::optional<LinkParts> company_link_parts(std::string_view address, std::string_view app_id);

namespace link_outcome {
struct Handed {
  std::string email;
};
struct NeedsSignIn {
  std::string org, name, sign_in;
};
struct NotALink {};
struct Failed {
  std::string sentence;
};
struct NeedsConsent {
  std::string folder, org;
};
}  // namespace link_outcome
using LinkOutcome = std::variant<link_outcome::Handed, link_outcome::NeedsSignIn, link_outcome::NotALink,
                                 link_outcome::Failed, link_outcome::NeedsConsent>;

// Blocking: file reads and a request to the company's store.
LinkOutcome company_link_sign_in(const std::filesystem::path& data_dir, std::string_view app_id,
                                 std::string_view link);

// The waiting hand-overs: one per app, each dropped 840 s after it was queued.
void queue_waiting_link(std::string app_id, std::string link);
// Every waiting hand-over still young enough, in queue order; the list is emptied.
std::vector<std::pair<std::string, std::string>> take_waiting_links();

std::filesystem::path company_link_folders_path(const std::filesystem::path& data_dir);
// Folder copies the owner allowed: folder text to app id, in file order; empty on any failure.
core::json::Json read_company_link_folders(const std::filesystem::path& data_dir);

// The email the store signed the app in as; none unless `linked` is true.
std::optional<std::string> read_link_reply(std::string_view body);
// For an owner not signed in to the company: the way in its store suggests, or a refusal.
LinkOutcome company_sign_in_handoff(const std::filesystem::path& data_dir, std::string_view org, std::string_view app);
LinkOutcome log_handoff_failure(std::string_view org, std::string_view app, std::string sentence);

}  // namespace tamlix::store
