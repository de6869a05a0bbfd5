/*
 * Decides whether a page's download may start, where it is saved and what the main window hears of
 * it. A request gets a free path and passes the per-tab rate; then it starts at once or waits in a
 * list until the owner's decision takes it out. The view's answer callback carries the outcome, a
 * path or none. The shared records sit behind one lock, which is let go before a callback runs or
 * an event is sent. The key given with the request links it to the later finish.
 */
#include "browser/downloads.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser/navigation.hpp"
#include "browser/tab_views.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;
using core::json::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Counted in UTF-8 bytes with the ending included. unique_download_path adds its number
// afterwards, so " (12)" makes a name five bytes longer than what was cut here.
constexpr std::size_t kNameBytes = 200;
constexpr std::size_t kPerMinute = 5;

// `ask` is what the page is shown, and its id is what the page answers with; `key` is the view's
// own name for the same download. `answer` is kept so the view can be told later.
struct Waiting {
  DownloadAsk ask;
  std::uint64_t key = 0;
  fs::path path;
  DownloadAnswer answer;
};

struct Records {
  std::mutex lock;
  std::map<std::uint64_t, fs::path> pending;  // by download, never by address
  std::map<std::uint32_t, std::deque<Clock::time_point>> started;  // per tab, the last minute
  std::vector<Waiting> waiting;
};
// Made on first use and never freed, so a thread still busy while the program exits finds no
// destroyed lock or map.
Records& records() {
  static auto* r = new Records();
  return *r;
}

// Atomic because ids are taken outside the records' lock.
std::atomic<std::uint64_t> next_ask{1};

// Whether the tab may start one more download this minute (counted when it may).
bool within_rate(std::uint32_t tab) {
  auto& r = records();
  std::lock_guard lock(r.lock);
  // Times are in order, so only the front needs checking for age. With starts at 0, 10, 20, 30 and
  // 40 seconds, a sixth at 50 is refused; at 60 the first drops out and one more fits.
  auto& times = r.started[tab];
  const auto now = Clock::now();
  while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) times.pop_front();
  // A refused try is not recorded, so repeated tries do not lengthen the wait.
  if (times.size() >= kPerMinute) return false;
  times.push_back(now);
  return true;
}

void start(std::uint64_t key, std::string_view source, const std::string& site, const fs::path& path,
           const DownloadAnswer& answer) {
  core::debug_linef("browser: {}: downloading from {} to Downloads/{}", source, site, core::file_name_text(path));
  {
    auto& r = records();
    std::lock_guard lock(r.lock);
    // Stored before the view is answered, so a download that ends at once still finds its path.
    // The lock is released before `answer` runs: a callback that led straight into
    // download_finished would otherwise block on it.
    r.pending[key] = path;
  }
  answer(path);
}

}  // namespace

std::pair<std::string, std::string> split_file_name(std::string_view name) {
  // The lowered copy serves only the comparison; the parts are cut from the original, so
  // "A.TAR.GZ" gives "A" and ".TAR.GZ". The size test keeps a bare ".tar.gz" from having an empty
  // stem: it falls through to the last dot and gives ".tar" and ".gz".
  const std::string lower = core::ascii_lower(name);
  for (std::string_view ending : {".tar.gz", ".tar.bz2", ".tar.xz"})
    if (lower.ends_with(ending) && name.size() > ending.size())
      return {std::string(name.substr(0, name.size() - ending.size())), std::string(name.substr(name.size() - ending.size()))};
  const std::size_t dot = name.rfind('.');
  // A lone leading dot is no ending: ".profile" is all stem.
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// An address without a host is named by its scheme, so the owner is still shown something.
std::string download_site(const core::WebUrl& url) { return url.host.empty() ? url.scheme : url.host; }

std::string safe_download_name(std::string_view suggested) {
  std::string name = core::lossy_utf8(suggested);
  // Both kinds of slash count, so no folder part survives: "../x\a:b.pdf" becomes "a:b.pdf", and
  // the loop below makes it "a_b.pdf".
  if (std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  std::string cleaned;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(name, i);
    // The test for c < 0x80 must come before the cast: U+012A cut down to one byte would be 0x2A,
    // the asterisk, and a harmless letter would be replaced.
    const bool bad = c < 32 || (c >= 127 && c <= 159) || (c < 0x80 && std::string_view("\"*:<>?|").find(static_cast<char>(c)) != std::string_view::npos);
    if (bad) cleaned += '_';
    else cleaned.append(name.substr(start, i - start));
  }
  std::string_view t = core::trim_text(cleaned);
  while (t.starts_with('.')) t.remove_prefix(1);
  while (t.ends_with('.') || t.ends_with(' ')) t.remove_suffix(1);
  // A name of nothing but dots and spaces, such as "..", is empty by now.
  std::string out = t.empty() ? std::string("download") : std::string(t);
  if (out.size() > kNameBytes) {
    auto [stem, ext] = split_file_name(out);
    const std::size_t room = ext.size() >= kNameBytes ? 0 : kNameBytes - ext.size();
    // The stem is shortened and the ending kept: with ".pdf" 196 bytes remain. The loop then steps
    // back from a UTF-8 continuation byte, so no character is cut in half.
    std::size_t cut = std::min(room, stem.size());
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    out = stem.substr(0, cut) + ext;
  }
  return out;
}

// Only looks and reserves nothing, so the answer holds for the moment of the call. With
// "backup.tar.gz" taken, the next try is "backup (1).tar.gz".
fs::path unique_download_path(const fs::path& folder, std::string_view name) {
  const fs::path plain = folder / std::string(name);
  if (!core::exists_no_follow(plain)) return plain;
  auto [stem, ext] = split_file_name(name);
  for (int n = 1; n <= 9999; ++n) {
    const fs::path numbered = folder / fmt::format("{} ({}){}", stem, n, ext);
    if (!core::exists_no_follow(numbered)) return numbered;
  }
  return folder / fmt::format("{} ({}){}", stem, ::getpid(), ext);
}

std::optional<fs::path> downloads_folder() {
  const fs::path home = core::home_dir();
  if (home.empty()) return std::nullopt;
  const fs::path folder = core::downloads_dir(home);
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

void download_requested(std::uint64_t key, std::string_view source, std::string_view address, std::string_view suggested,
                        DownloadAnswer answer) {
  const auto url = core::parse_web_url(address);
  const std::string site = url ? download_site(*url) : std::string(address);
  const auto tab = core::tab_id_of_label(source);
  bool owner_opened = false;
  if (tab) {
    const BrowserState s = browser_snapshot();
    const Tab* t = find_tab(s, *tab);
    // browser_show stores the same parsed text in `owner_url`, so both sides are in one form. A
    // file at any other address, even one linked from that page, needs a click or his answer.
    owner_opened = t && !t->owner_url.empty() && url && t->owner_url == url->text();
    // Done before the checks below, so a tab that never finished a page is closed even when its
    // download is refused or has to wait.
    if (!t || !t->loaded)
      if (auto started = core::start_detached("", [id = *tab] { close_download_tab(id); }); !started)
        core::debug_linef("browser: {}: {}", source, started.error());
  }
  auto folder = downloads_folder();
  if (!folder) {
    core::debug_linef("browser: {}: a download from {} refused: no Downloads folder", source, site);
    return answer(std::nullopt);
  }
  const fs::path path = unique_download_path(*folder, safe_download_name(suggested));
  // Sources that are not tabs, such as pop-ups, share key 0 and so one rate between them.
  const std::uint32_t click_key = tab.value_or(0);
  // Counted before the owner is asked, so a download he later refuses has used one of the five
  // places too.
  if (!within_rate(click_key)) {
    core::debug_linef("browser: {}: a download from {} refused: too many downloads this minute", source, site);
    return answer(std::nullopt);
  }
  if (owner_opened || clicked_within(click_key, 5000)) return start(key, source, site, path, answer);
  // Nothing of his started it: he says whether it may go ahead.
  DownloadAsk ask{next_ask.fetch_add(1), click_key, site, core::file_name_text(path)};
  {
    auto& r = records();
    std::lock_guard lock(r.lock);
    r.waiting.push_back({ask, key, path, std::move(answer)});
  }
  core::debug_linef("browser: {}: a download from {} with no click of his; asking him", source, site);
  (void)core::emit("dovrin://browser-download-ask", core::json::to_value(ask), core::EventTarget::main_window);
}

Result<void> browser_download_decide(std::uint64_t id, bool allow) {
  Waiting waiting;
  {
    auto& r = records();
    std::lock_guard lock(r.lock);
    auto it = std::find_if(r.waiting.begin(), r.waiting.end(), [&](const Waiting& w) { return w.ask.id == id; });
    if (it == r.waiting.end()) return fail("that download is no longer waiting");
    // Taken out of the list under the lock and answered after it, so a second decision with the
    // same id fails and the callback runs once.
    waiting = std::move(*it);
    r.waiting.erase(it);
  }
  const std::string source = core::tab_label(waiting.ask.tab);
  if (!allow) {
    core::debug_linef("browser: {}: he refused the download from {}", source, waiting.ask.site);
    waiting.answer(std::nullopt);
    return {};
  }
  // The name was free when he was asked; take a free one again now.
  const fs::path path = unique_download_path(waiting.path.parent_path(), core::file_name_text(waiting.path));
  start(waiting.key, source, waiting.ask.site, path, waiting.answer);
  return {};
}

std::optional<DownloadAsk> download_pending() {
  auto& r = records();
  std::lock_guard lock(r.lock);
  if (r.waiting.empty()) return std::nullopt;
  // The oldest is copied and stays in the list; only a decision, the download's end or
  // forget_downloads removes it.
  return r.waiting.front().ask;
}

void download_finished(std::uint64_t key, std::string_view source, std::string_view address,
                       const std::optional<fs::path>& final_path, bool ok) {
  std::optional<fs::path> kept;
  {
    auto& r = records();
    std::lock_guard lock(r.lock);
    if (auto it = r.pending.find(key); it != r.pending.end()) {
      kept = it->second;
      r.pending.erase(it);
    }
    // A download that ends while he is still asked about it has nothing to wait for.
    std::erase_if(r.waiting, [&](const Waiting& w) { return w.key == key; });
  }
  // The view's own final path wins over the one recorded at the start; with neither, the path is
  // empty and the download counts as failed.
  const fs::path saved = final_path ? *final_path : kept.value_or(fs::path());
  std::error_code ec;
  // The view's word is not enough: a regular file must be there too. The error-code form makes a
  // failed look count as false instead of throwing.
  const bool done = ok && !saved.empty() && fs::is_regular_file(saved, ec);
  const auto url = core::parse_web_url(address);
  const std::string site = url ? download_site(*url) : std::string(address);
  core::debug_linef("browser: {}: download from {} {} ({})", source, site, done ? "saved" : "failed",
                    core::path_file_name(saved));
  Json payload = Json::object();
  payload["name"] = core::path_file_name(saved);
  payload["path"] = core::path_text(saved);
  payload["ok"] = done;
  (void)core::emit("dovrin://browser-download", payload, core::EventTarget::main_window);
}

void forget_downloads() {
  auto& r = records();
  std::lock_guard lock(r.lock);
  // `pending` is left alone, so downloads already running still find their path when they end.
  r.started.clear();
  r.waiting.clear();
}

}  // namespace tamlix::browser
