#pragma once
// A page's passkey request in a drawer tab: WebKitGTK cannot finish one, so
// the request waits; the keeper may answer it on its own, else the drawer's
// passkey bar offers the keeper's passkey or a decline.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records_keeper.hpp"
#include "core/result.hpp"

namespace tamlix::keeper {


// The host rules of the passkey bar.
std::optional<std::string> normalize_host(std::string_view text);
std::string site_of_host(std::string_view host);
std::string handoff_return_address(std::string_view address);

// A tab's page asked for a passkey ("get" or "create"): on a thread of its own.
void passkey_signal(std::uint32_t tab, std::string op);
void passkey_auto_answer(std::uint32_t tab, const std::string& op);
void passkey_prompt(std::uint32_t tab, const std::string& op);
void passkey_bar_event(const core::PasskeyBar& bar);
core::PasskeyBar passkey_state();
void passkey_forget_tab(std::uint32_t tab);

// The bar's buttons: the owner declines (the page hears the passkey was not
// used), or has the keeper answer with its passkey.
Result<core::PasskeyBar> browser_passkey_dismiss();
Result<core::PasskeyBar> browser_passkey_tessmoor();

}  // namespace tamlix::keeper
