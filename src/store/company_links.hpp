#pragma once
// An installed app's request to open an address: a company's sign-in link
// is the company store's to take, any other address opens in the browser
// drawer of the main window, and only https (or this computer) opens at all.
// A folder copy the owner did not add himself is signed in only once he
// allows its folder, which is then remembered for good.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guards/permission_gate.hpp"

namespace tamlix::store {

// Whether the address is https, or http to this computer.
bool is_https_or_local(std::string_view address);

// Opens the address in a drawer tab with the main window raised.
Result<void> open_link_in_drawer(std::string_view address);

// The work of the app bridge's "open": a company link is handed to the
// company's store (asking first for a folder copy he has not allowed, and
// showing the sign-in sheet when he is not signed in to the company yet);
// any other address opens in the drawer. Blocking: it may wait for his answer.
Result<void> start_company_link_signin(const std::filesystem::path& data_dir, std::string_view app_id,
                                       std::string_view address);

// Asks him at the permission gate whether the app's copy in `folder` may be
// signed in to the org's store; on his yes the folder is remembered for the app.
Result<void> ask_company_link_consent(const std::filesystem::path& data_dir, std::string_view app_id,
                                      std::string_view folder, std::string_view org,
                                      std::chrono::seconds wait = guards::gate_wait_company_copy);

// Remembers that the copy in `folder` may be signed in as `app_id`: replaces
// the folder's earlier app in place, or adds it last. A file there that does
// not read is set aside first, never overwritten.
Result<void> allow_company_link_folder(const std::filesystem::path& data_dir, std::string_view folder,
                                       std::string_view app_id);

// The company's name in apps/stores.json when it has one, else the org.
std::string company_display_name(const std::filesystem::path& data_dir, std::string_view org);
// The installed app's name, else its id.
std::string app_display_name(const std::filesystem::path& data_dir, std::string_view app_id);

// The payload of "dovrin://company-link-signin".
core::json::Json company_link_signin_payload(std::string_view org, std::string_view name, std::string_view sign_in,
                                             std::string_view app);

// After a company sign-in: every waiting hand-over tried again. One that still
// needs a sign-in (to another company) waits on; a folder copy he has not
// allowed yet asks him first; an address that is no company link opens in the
// drawer.
void replay_waiting_links(const std::filesystem::path& data_dir);

}  // namespace tamlix::store
