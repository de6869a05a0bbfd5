/*
 * Lets a run's calls to `open` be collected instead of carried out. Before the run, a script is
 * written into the run folder and the child's environment is edited so that this script is found
 * first. During the run the script appends page addresses to opens.txt, and afterwards that list
 * is read back. The opens.txt.live file is the switch between the two halves: it is made when the
 * script is laid out and deleted on reading, and without it the script hands every call to
 * xdg-open.
 */
#include "page_tools/page_opens.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::page_tools {

namespace fs = std::filesystem;

namespace {

// The live file must exist and be less than 30 minutes old, so recording also ends by itself. One
// argument that is neither a page nor a listed flag spoils the whole call: `open a.html b.txt`
// goes to xdg-open entire and nothing of it is recorded.
constexpr std::string_view kShim = R"SH(#!/bin/sh
# page_opens: the open command of one brain run.
# A web page or an .html file goes to Tamlix's browser drawer when the turn
# ends, not to the desktop's browser; nothing is opened now.
# Anything else goes to the desktop's own opener, unchanged.
log="$TAMLIX_PAGE_OPENS"
if [ -n "$log" ] && [ "$#" -gt 0 ] && [ -n "$(find "$log.live" -mmin -30 2>/dev/null)" ]; then
  spoiled=
  pages=0
  for arg in "$@"; do
    case "$arg" in
      -g|-n|-F|-W|-j) ;;
      -*) spoiled=1 ;;
      http://*|https://*|file://*|*.html|*.htm|*.HTML|*.HTM) pages=$((pages + 1)) ;;
      *) spoiled=1 ;;
    esac
  done
  if [ -z "$spoiled" ] && [ "$pages" -gt 0 ]; then
    for arg in "$@"; do
      case "$arg" in
        -*) ;;
        http://*|https://*|file://*|/*) printf '%s\n' "$arg" >>"$log" ;;
        *) printf '%s\n' "$(pwd -P)/$arg" >>"$log" ;;
      esac
    done
    exit 0
  fi
fi
# The desktop's opener may itself run $BROWSER, which is this script.
unset BROWSER
exec xdg-open "$@"
)SH";

// The PATH the child would get: the last edit of it, else this process's.
std::string child_path(const std::vector<core::EnvEdit>& environment) {
  // Searched from the back because the last edit of a name counts. An edit without a value gives
  // an empty PATH, not this process's own.
  for (auto it = environment.rbegin(); it != environment.rend(); ++it)
    if (it->name == "PATH") return it->value.value_or("");
  const char* own = std::getenv("PATH");
  return own ? own : "";
}

}  // namespace

void write_open_shim(std::vector<core::EnvEdit>& environment, const fs::path& run_folder) {
  // A relative PATH entry would be looked up from whatever folder the child is in at the time.
  if (!run_folder.is_absolute()) return;
  const fs::path bin = run_folder / "bin";
  const fs::path shim = bin / "open";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) {
    core::debug_linef("page opens: could not write {}", core::path_text(shim));
    return;
  }
  if (!core::write_file_atomic(shim, kShim, 0755)) {
    core::debug_linef("page opens: could not write {}", core::path_text(shim));
    return;
  }
  if (!core::sys::chmod(shim, 0755)) return;
  if (!core::write_file_atomic(run_folder / "opens.txt.live", "")) return;
  // The sandbox a brain runs in keeps the data folder read-only but for
  // files that exist when it starts: the shim's list must be there already.
  (void)core::sys::open(run_folder / "opens.txt", {.flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, .mode = 0644});

  std::vector<std::string> entries = {core::path_text(bin)};
  const std::string path = child_path(environment);
  // Empty entries are kept, because they stand for the current folder: "/a::/b" gives "/a", "" and
  // "/b", and a trailing ":" gives a last empty entry.
  for (std::size_t at = 0; !path.empty() && at <= path.size();) {
    const std::size_t end = std::min(path.find(':', at), path.size());
    entries.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  // An entry with a ":" cannot be written back into PATH.
  if (std::ranges::none_of(entries, [](const std::string& e) { return e.find(':') != std::string::npos; })) {
    std::string joined;
    for (const std::string& e : entries) joined += (joined.empty() ? "" : ":") + e;
    environment.push_back(core::EnvEdit{.name = "PATH", .value = joined});
  }
  // The environment is edited only after the files are written, so each early return above leaves
  // it as it was.
  environment.push_back(core::EnvEdit{.name = "BROWSER", .value = core::path_text(shim)});
  environment.push_back(core::EnvEdit{.name = "TAMLIX_PAGE_OPENS", .value = core::path_text(run_folder / "opens.txt")});
}

std::vector<std::string> read_page_opens(const fs::path& run_folder) {
  std::error_code ec;
  // Recording ends before the list is read; calls that start later go to the desktop's opener.
  fs::remove(run_folder / "opens.txt.live", ec);
  std::vector<std::string> pages;
  // The run writes this file; a link it left in its place is not followed.
  const auto text = core::read_regular_file(core::below(run_folder) / "opens.txt");
  if (!text || !*text || !core::is_valid_utf8(**text)) return pages;
  const std::string_view all = **text;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\n', at), all.size());
    const std::string page(core::trim_text(all.substr(at, end - at)));
    at = end + 1;
    // Blank and repeated lines do not use up the limit.
    if (page.empty() || std::ranges::find(pages, page) != pages.end()) continue;
    pages.push_back(page);
    if (pages.size() == kPageOpensMax) break;
  }
  return pages;
}

}  // namespace tamlix::page_tools
