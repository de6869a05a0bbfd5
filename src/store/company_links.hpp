#pragma once
// An installed app's request to open an address: a company's sign-in link
// is the company store's to take, any other address opens in the browser
// drawer of the main window, and only https (or this computer) opens at all.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::store {

// Whether the address is https, or http to this computer.
bool is_https_or_local(std::string_view address);

// Opens the address in a drawer tab with the main window raised.
Result<void> open_link_in_drawer(std::string_view address);

// The work of the app bridge's "open": this copy signs no app in through a
// company store yet, so every address the app asks for is opened as an
// ordinary link.
Result<void> start_company_link_signin(const std::filesystem::path& data_dir, std::string_view app_id,
                                       std::string_view address);

}  // namespace tamlix::store
