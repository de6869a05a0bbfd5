#pragma once
// Which of the keeper's logins fit the page a drawer tab shows, which single
// one the drawer may use on its own, and the sign-in card's rows. Pure
// selection over the login list; nothing here changes anything.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keeper/tessmoor_ext.hpp"

namespace tamlix::keeper {

bool fits_page(const Credential& login, std::string_view address);
std::vector<Credential> logins_for_page(const std::vector<Credential>& logins, std::string_view address);
// The one login that serves "password", "get" or "create"; none for none or several.
std::optional<Credential> only_login_for(const std::vector<Credential>& logins, std::string_view operation);
// What the keeper can do for a passkey prompt: "", "use", "ready" or "make".
std::string tessmoor_passkey_offer(const std::filesystem::path& home, std::string_view address,
                                   std::string_view operation);

struct CardLogin {
  std::string handle;
  std::string label;
  std::string hint;  // "Password" or "Password and 2FA code"
};
std::vector<CardLogin> card_logins(const std::vector<Credential>& logins);

struct SavedLoginMatch {
  std::optional<std::string> handle;
  std::string kind;  // "save" or "update"
  std::string label;
};
SavedLoginMatch match_saved_login(const std::vector<Credential>& logins, std::string_view address,
                                  std::string_view username);

// The address the tab shows, when the keeper may act on it now: the drawer
// open, the tab on screen, not protected, no turn's keeper in it, http(s).
std::optional<std::string> shown_page_url(std::uint32_t tab);

}  // namespace tamlix::keeper
