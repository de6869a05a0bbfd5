#pragma once
// The owner's login password, checked by the system's PAM stack. libpam is
// loaded only when a password is checked, so no other run pays for it.
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

struct PamPlace {
  std::string library = "libpam.so.0";
  // No file of this name in /etc/pam.d: PAM takes its "other" stack, the
  // system's default.
  std::string service = "tamlix";
};

// True when the password is this user's login password, false when PAM
// refuses it; a failure when PAM cannot be used at all.
Result<bool> check_login_password(const std::string& password, const PamPlace& place = {});

}  // namespace tamlix::platform
