#include "shell/owner_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/sys.hpp"
#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "dispatch/phone_commands.hpp"
#include "dispatch/phone_settings.hpp"
#include "guards/focus_probe.hpp"
#include "guards/live_guard.hpp"
#include "phone/access.hpp"
#include "phone/link_print.hpp"
#include "shell/modes.hpp"

namespace tamlix::shell {

namespace {

namespace fs = std::filesystem;

// Creates the answer file new, owner-only, and writes the text whole.
bool write_new_private_file(const std::string& path, std::string_view text) {
  auto fd = core::sys::open(path, {.flags = O_WRONLY | O_CREAT | O_EXCL, .mode = 0600});
  return fd && core::sys::write_all(*fd, text, path) && fd->close(path);
}

struct SafariFiles {
  std::vector<std::string> contents;  // the files that could be read, in order
  int present = 0;                     // files that exist, readable or not
  bool refused = false;                // some read was refused for lack of permission
};

// Safari's cookie files, or the one file TAMLIX_PASSKEY_COOKIES names.
SafariFiles safari_cookie_files(const fs::path& home) {
  std::vector<fs::path> candidates;
  if (const char* only = std::getenv("TAMLIX_PASSKEY_COOKIES")) {
    candidates.emplace_back(only);
  } else {
    const fs::path library = home / "Library/Containers/com.apple.Safari/Data/Library";
    candidates.push_back(library / "Cookies/Cookies.binarycookies");
    std::error_code ec;
    for (fs::directory_iterator it(library / "WebKit/WebsiteDataStore", ec), end; !ec && it != end; it.increment(ec))
      candidates.push_back(it->path() / "Cookies/Cookies.binarycookies");
    candidates.push_back(home / "Library/Cookies/Cookies.binarycookies");
    for (const char* folder : {"Cookies", "HTTPStorages"}) {
      ec.clear();
      for (fs::directory_iterator it(library / folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".binarycookies" &&
            std::find(candidates.begin(), candidates.end(), it->path()) == candidates.end())
          candidates.push_back(it->path());
    }
  }
  SafariFiles found;
  for (const fs::path& file : candidates) {
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    ++found.present;
    if (auto bytes = guards::read_file_bytes(file, std::numeric_limits<std::size_t>::max())) {
      found.contents.push_back(std::move(*bytes));
    } else if (core::sys::access_quietly(file, R_OK) == EACCES) {
      found.refused = true;
    }
  }
  return found;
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
  core::json::Json answer = core::json::Json::object();
  auto answer_with = [&](std::string_view result, std::optional<std::string_view> why = std::nullopt) {
    answer["result"] = result;
    if (why) answer["why"] = *why;
    return write_new_private_file(output, core::json::dump_compact(answer)) ? 0 : 1;
  };
  const char* home = std::getenv("HOME");
  if (!home || !*home) return answer_with("failed", "no home folder");
  const auto found = safari_cookie_files(home);
  if (found.present == 0) return answer_with("failed", "Safari is not available on this system");
  if (found.contents.empty() && found.refused) return answer_with("no_access");
  // Cookies leave Safari only after he says so in a question of his own, and
  // no such question can be put from this mode here: the answer is his no.
  return answer_with("declined");
}

int phone_link_main(const std::vector<std::string>& args) {
  constexpr std::string_view mode_switch = "--phone-link";
  if (!std::getenv("TAMLIX_CONFIG_DIR")) {
    if (auto refusal = guards::refuse_inside_agent("print or switch on the phone link")) {
      say(*refusal + "\n");
      return 3;
    }
  }
  const std::optional<fs::path> data = core::config_dir();
  if (!data) {
    say(fmt::format("tamlix {}: can't tell where this computer keeps Tamlix's settings\n", mode_switch));
    return 2;
  }
  if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--on") != args.end()) {
    std::error_code ec;
    fs::create_directories(*data, ec);
    // The panel's own switch, with no link server in this process: the
    // window's link starts as phone.json says at its next start.
    auto on = ec ? Result<dispatch::PhoneStatus>(fail(fmt::format("{}: {}", data->string(), ec.message())))
                 : dispatch::phone_set(*data, core::home_dir(), true, {});
    if (!on) {
      say(fmt::format("tamlix {}: could not switch the phone link on: {}\n", mode_switch, on.error()));
      return 1;
    }
    print("The phone link is on. Tamlix serves it from its next start (quit and open it again).\n\n");
  }
  const dispatch::PhoneConfig config = dispatch::read_phone_config(*data);
  if (!config.enabled) {
    print(fmt::format("The phone link is off on this computer.\nTurn it on with:  tamlix {} --on\n"
                      "(or Settings → Phone on its screen).\n",
                      mode_switch));
    return 0;
  }
  print(phone::phone_link_text(config, phone::interface_addresses(), phone::lan_open_now(config), phone::phone_port()));
  return 0;
}

}  // namespace tamlix::shell
