#pragma once
// Strong passwords the keeper makes on sign-up pages, the messages the
// keeper's page scripts post, and saving a sign-in's login to the keeper.
// A password crosses to the keeper only on its standard input and comes back
// only from its `generate`; every buffer that held one is zeroed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_keeper.hpp"
#include "core/result.hpp"
#include "keeper/tessmoor_ext.hpp"

namespace tamlix::keeper {

using SaveOffer = core::TessmoorSaveOffer;

// ---- Made passwords ----

struct GenerateAnswer {
  std::string id;
  std::string password;
};
// The keeper's `generate` output (wiped once read); none when it fails the checks.
std::optional<GenerateAnswer> parse_generate_answer(std::string& output);
std::vector<std::string> generate_args(const std::string& host, const std::string& username,
                                       const std::optional<std::string>& handle);
std::vector<std::string> generated_save_args(const std::string& id, const std::string& username,
                                             const std::optional<std::string>& handle);
std::string strong_password_fill_script(const std::string& password);

struct MadeMatch {
  std::string id;
  std::optional<std::string> handle;
};
void note_made_password(std::string id, std::string host, std::string address, std::string username,
                        std::string password, std::optional<std::string> handle, std::uint32_t tab);
std::optional<MadeMatch> find_made_password(std::uint32_t tab, std::string_view host, std::string_view password);
void forget_made_password(std::string_view id);

// One entry of the keeper's list of passwords it made and nobody saved yet.
struct GeneratedItem {
  std::string id, when, sites, username, handle;
};
TAMLIX_RECORD(GeneratedItem, (id, req), (when, req), (sites, req), (username, req), (handle, req));
std::optional<GeneratedItem> parse_generated_line(std::string_view line);
// "list", "save" or "rm" (with the entry's id): the keeper's list afterwards.
Result<std::vector<GeneratedItem>> tessmoor_generated(const std::string& op, const std::optional<std::string>& id);

// ---- Messages ----

// One message of the keeper's page scripts, on a thread of its own. The
// scripts run only in the tab's main frame; `frame_host` is its page's host.
void tessmoor_card_message(std::uint32_t tab, bool main_frame, const std::string& frame_host, std::string body);

void remember_username(std::uint32_t tab, const std::string& host, const std::string& username);
std::optional<std::string> remembered_username(std::uint32_t tab, const std::string& host);

// Imports an exported passwords file through the keeper's own dialog: its summary.
Result<std::string> tessmoor_import();

// The pending save offer's card (a tab of 0 when there is none); an offer
// older than 300 s is dropped for good.
SaveOffer pending_save_card();

// ---- Answers ----

// "save", "never" or "dismiss" for the tab's offer.
Result<SaveOffer> tessmoor_save_answer(std::uint32_t tab, const std::string& choice);
// After a finished load: a password the keeper made on a page the owner left
// without sending it is offered for saving.
void offer_moved_on(std::uint32_t tab);
// The page scripts the keeper runs in a tab at each page load while its offers are on.
void keeper_page_scripts(std::uint32_t tab);

}  // namespace tamlix::keeper
