#pragma once
// One-shot modes with logic of their own: the launcher unsticker (which has
// nothing to reopen on this system), the Safari sign-in import and the phone
// link printer. `args` start with the switch
// (for the Safari import: the whole argument list after the program path).
#include <string>
#include <vector>

namespace tamlix::shell {

int unstick_dock_main(const std::vector<std::string>& args);
int safari_cookies_main(const std::vector<std::string>& args);
int phone_link_main(const std::vector<std::string>& args);

}  // namespace tamlix::shell
