#pragma once
// Signing a drawer tab in with one of the keeper's logins: the application
// names the login by its handle and the page by its address; the keeper asks
// the owner's approval and types through its driver in the tab. One sign-in
// runs at a time. After a page load the sign-in card is offered, and with
// exactly one fitting login the drawer signs in on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "keeper/tessmoor_ext.hpp"
#include "keeper/tessmoor_logins.hpp"

namespace tamlix::keeper {

struct SignInResult {
  std::string note;  // one sentence for the owner
  bool ok = false;
};

// The sentence and outcome for the keeper's `fill_login` answer (or its error).
SignInResult sign_in_result(const Result<core::json::Json>& answer);

Result<SignInResult> sign_in_tab(std::uint32_t tab, const std::string& handle, bool by_itself);

// The sign-in card: its script with the `show` call for these rows.
std::string sign_in_card(const std::string& host, const std::vector<CardLogin>& logins, bool auto_sign_in);
void remember_tab_offer(std::uint32_t tab, const std::string& host, std::vector<std::string> handles);
void forget_tab_offer(std::uint32_t tab);
std::optional<std::pair<std::string, std::vector<std::string>>> tab_offer(std::uint32_t tab);

void note_signed_in_tab(std::uint32_t tab);
bool signed_in_recently(std::uint32_t tab);

// Runs the script in the keeper's own script world of an unprotected tab,
// without waiting; false when nothing was run.
bool run_in_keeper_world(std::uint32_t tab, const std::string& script);

// At most once per tab and key every 600 s.
bool first_auto_sign_in(std::uint32_t tab, const std::string& key);
std::optional<Credential> auto_sign_in_pick(const std::optional<Credential>& candidate, bool auto_on,
                                            std::uint32_t tab, const std::string& host);
// The page-load offer, on a thread of its own.
void offer_sign_in(std::uint32_t tab);
void start_offer_sign_in(std::uint32_t tab);

// Ends the drawer's kept keeper (at the end of the run).
void end_drawer_keeper();

}  // namespace tamlix::keeper
