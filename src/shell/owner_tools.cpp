#include "shell/owner_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/sys.hpp"
#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "guards/live_guard.hpp"
#include "shell/modes.hpp"

namespace tamlix::shell {

namespace {

void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Creates the answer file new, owner-only, and writes the text whole.
bool write_new_private_file(const std::string& path, std::string_view text) {
  auto fd = core::sys::open(path, {.flags = O_WRONLY | O_CREAT | O_EXCL, .mode = 0600});
  return fd && core::sys::write_all(*fd, text, path) && fd->close(path);
}

}  // namespace

int unstick_dock_main(const std::vector<std::string>&) {
  // No launcher of this system is taken over by a mode run that is still
  // alive, so there is never anything to reopen.
  std::fputs("Nothing is registered as Tamlix on this system, so its launcher opens it by itself. Nothing done.\n",
             stdout);
  return 0;
}

int safari_cookies_main(const std::vector<std::string>& args) {
  auto at = std::find(args.begin(), args.end(), "--safari-cookies");
  if (at == args.end() || args.end() - at < 3) return 2;
  const std::string& output = *(at + 2);
  // Safari does not exist here: the caller reads the failure from the answer file.
  core::json::Json answer = core::json::Json::object();
  answer["result"] = "failed";
  answer["why"] = "Safari is not on this system";
  return write_new_private_file(output, core::json::dump_compact(answer)) ? 0 : 1;
}

int phone_link_main(const std::vector<std::string>&) {
  if (!std::getenv("TAMLIX_CONFIG_DIR")) {
    if (auto refusal = guards::refuse_inside_agent("print or switch on the phone link")) {
      say(*refusal + "\n");
      return 3;
    }
  }
  if (!core::config_dir()) {
    say(fmt::format("tamlix {}: can't tell where this computer keeps Tamlix's settings\n", "--phone-link"));
    return 2;
  }
  return phone_link_not_built();
}

}  // namespace tamlix::shell
