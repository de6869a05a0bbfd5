/*
 * Finds the welcome folder, picks the page in it and turns that page into a deck or a state
 * record. The folder is settled once per process, from the environment variable or an internal
 * build's resources, while the page is looked up and read again for each state or deck request.
 * read_welcome_state folds a missing or unusable page into its flags, whereas welcome_deck reports
 * the same cases as errors.
 */
#include "hq/welcome.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "hq/onboarding.hpp"
#include "hq/welcome_clean.hpp"
#include "platform/resources.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

namespace {

// Packagers of staff copies patch the channel inside this marker.
constexpr char kChannelMarker[] = "tamlix-update-channel=stable;";

// symlink_status looks at the link itself, so a link to a regular file is refused here; a failed
// lookup is not of regular type and is refused too.
bool is_regular_not_link(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool html_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  // Five characters counting the dot: "Tour.HTML" passes after lowering, "tour.htm" does not.
  if (ext.size() != 5) return false;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".html";
}

// Resources of the running program ("resources" beside it in the build tree,
// "../share/tamlix" in an installed copy).
std::optional<fs::path> program_resources() {
  if (auto dir = platform::resource_dir()) return *dir;
  return std::nullopt;
}

struct Resolved {
  std::once_flag once;
  std::optional<fs::path> dir;
};
Resolved& resolved() {
  static Resolved r;
  return r;
}

}  // namespace

bool update_channel_name_internal() {
  std::string_view marker(kChannelMarker);
  constexpr std::string_view prefix = "tamlix-update-channel=";
  // What follows the prefix up to the semicolon is the channel, so "tamlix-update-channel=stable;"
  // yields "stable" and the answer is false.
  if (!marker.starts_with(prefix)) return false;
  marker.remove_prefix(prefix.size());
  return marker.substr(0, marker.find(';')) == "internal";
}

std::optional<fs::path> welcome_page_file(const fs::path& dir) {
  // The order of the names is their priority: a folder with both welcome.html and index.html gives
  // welcome.html.
  for (const char* name : {"teammate-welcome.html", "welcome.html", "index.html"})
    if (is_regular_not_link(dir / name)) return dir / name;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> only;
  std::size_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& p = it->path();
    if (html_extension(p) && is_regular_not_link(p)) {
      ++count;
      only = p;
    }
  }
  // A failed increment can leave the iterator at its end, so the loop stops without its own check
  // seeing the error; ec is tested again here. Two candidates, say a.html and b.html, give count 2
  // and no page, since nothing tells which one is meant.
  if (ec || count != 1) return std::nullopt;
  return only;
}

std::optional<fs::path> welcome_dir_candidate(const fs::path& dir) {
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec || !welcome_page_file(canonical)) return std::nullopt;
  return canonical;
}

std::optional<fs::path> resolve_welcome_dir(const WelcomeSources& sources) {
  // An empty variable counts as unset. A set one returns from this block even when its folder has
  // no page, so the resources are not tried as a fallback.
  if (sources.env && !sources.env->empty()) {
    auto dir = welcome_dir_candidate(*sources.env);
    if (dir) core::debug_linef("welcome: employee copy, package at {}", dir->string());
    return dir;
  }
  if (!sources.internal_build) return std::nullopt;
  std::optional<fs::path> dir;
  std::string looked = "no resources folder";
  if (sources.resources) {
    looked = (*sources.resources / "welcome").string();
    dir = welcome_dir_candidate(*sources.resources / "welcome");
  }
  if (dir) core::debug_linef("welcome: employee copy, package at {}", dir->string());
  else core::debug_linef("welcome: internal build with no welcome package (looked in {})", looked);
  return dir;
}

void resolve_welcome_folder_at_start() {
  Resolved& r = resolved();
  std::call_once(r.once, [&r] {
    WelcomeSources sources;
    if (const char* env = std::getenv("TAMLIX_WELCOME_DIR")) sources.env = env;
    sources.internal_build = update_channel_name_internal();
    // The resources folder is looked up only when resolve_welcome_dir would use it, under the same
    // two conditions.
    if (sources.internal_build && !(sources.env && !sources.env->empty())) sources.resources = program_resources();
    r.dir = resolve_welcome_dir(sources);
  });
}

std::optional<fs::path> welcome_folder() {
  resolve_welcome_folder_at_start();
  return resolved().dir;
}

Result<std::string> read_welcome_page(const fs::path& file) {
  std::error_code ec;
  // A page of exactly 4 MiB is still accepted. If the size can't be had, the read below goes ahead
  // and its result decides.
  auto size = fs::file_size(file, ec);
  if (!ec && size > kWelcomePageLimit) return fail("the welcome page is too large");
  return core::read_text_or_error(file);
}

std::optional<WelcomeDeck> render_welcome_page(std::string_view page) {
  auto section = clean_welcome_section(page);
  // A setup section without an article is refused, as the deck would have no card to show.
  if (!section || section->steps == 0) return std::nullopt;
  return WelcomeDeck{clean_welcome_css(page), std::move(section->html), section->steps};
}

fs::path welcome_record_path(const fs::path& data_dir) { return data_dir / "welcome.json"; }

WelcomeState read_welcome_state(const fs::path& data_dir, const std::optional<fs::path>& folder) {
  WelcomeState state;
  auto page = folder ? welcome_page_file(*folder) : std::nullopt;
  if (page) {
    state.employee = true;
    state.page = page->string();
    auto text = read_welcome_page(*page);
    // This reads and cleans the whole page just to learn whether it gives a deck, so employee can
    // be true while has_deck is false.
    state.has_deck = text && render_welcome_page(*text).has_value();
  }
  state.done = read_stamp_file(welcome_record_path(data_dir), "toured_at");
  return state;
}

Result<WelcomeDeck> welcome_deck(const std::optional<fs::path>& folder) {
  auto page = folder ? welcome_page_file(*folder) : std::nullopt;
  if (!page) return fail("this copy has no welcome package");
  auto text = TAMLIX_TRY(read_welcome_page(*page));
  auto deck = render_welcome_page(text);
  if (!deck) return fail("the welcome page has no setup steps");
  return std::move(*deck);
}

Result<WelcomeState> welcome_done(const fs::path& data_dir, const std::optional<fs::path>& folder) {
  // The stamp is written before the state is read, so the returned state is read from the new
  // record; a failed write returns its error instead.
  TAMLIX_TRY(write_stamp_file(welcome_record_path(data_dir), "toured_at"));
  return read_welcome_state(data_dir, folder);
}

}  // namespace tamlix::hq
