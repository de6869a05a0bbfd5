#pragma once
// Handing something from the program to the desktop, each after its checks:
// a local file or folder a page names (a folder opened in the file manager,
// a document in its own program, anything else shown in the file manager, a
// file the drawer shows answered "drawer"), the drawer's page in the owner's
// own browser, and a file the drawer saved shown in the file manager. Every
// opening stays inside his own folders, away from hidden and private files
// and from links that lead elsewhere.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::browser {

struct OpenedLocal {
  std::string how;  // "drawer", "opened" or "shown"
  std::string path;
};
TAMLIX_RECORD(OpenedLocal, (how), (path));

// The decision alone (nothing is opened): for tests and for the command.
struct LocalRoots {
  std::filesystem::path hq;
  std::filesystem::path app;  // the program's own folder
  std::filesystem::path home;
};
Result<OpenedLocal> judge_local(std::string_view text, const LocalRoots& roots);

Result<OpenedLocal> open_local(std::string_view path);
Result<void> drawer_open_outside(std::string_view url);
Result<void> drawer_reveal(std::string_view path);

}  // namespace tamlix::browser
