#include "platform/login_password.hpp"

#include <dlfcn.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace tamlix::platform {
namespace {

using StartFn = int (*)(const char*, const char*, const struct pam_conv*, pam_handle_t**);
using AuthFn = int (*)(pam_handle_t*, int);
using EndFn = int (*)(pam_handle_t*, int);

// Answers the password prompt with the password, and any other prompt with nothing.
int converse(int count, const struct pam_message** messages, struct pam_response** out, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  const auto* password = static_cast<const std::string*>(data);
  for (int i = 0; i < count; ++i)
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) replies[i].resp = strdup(password->c_str());
  *out = replies;
  return PAM_SUCCESS;
}

std::string user_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

}  // namespace

Result<bool> check_login_password(const std::string& password, const PamPlace& place) {
  void* lib = dlopen(place.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return fail("this computer has no PAM to check the login password with");
  auto start = reinterpret_cast<StartFn>(dlsym(lib, "pam_start"));
  auto authenticate = reinterpret_cast<AuthFn>(dlsym(lib, "pam_authenticate"));
  auto end = reinterpret_cast<EndFn>(dlsym(lib, "pam_end"));
  const std::string user = user_name();
  Result<bool> out = fail("this computer's PAM can't check the login password");
  if (start && authenticate && end && !user.empty()) {
    const pam_conv conversation{converse, const_cast<std::string*>(&password)};
    pam_handle_t* handle = nullptr;
    int status = start(place.service.c_str(), user.c_str(), &conversation, &handle);
    if (status == PAM_SUCCESS) {
      status = authenticate(handle, PAM_SILENT);
      out = status == PAM_SUCCESS;
      end(handle, status);
    }
  }
  dlclose(lib);
  return out;
}

}  // namespace tamlix::platform
