/*
 * Answers a question about the running build without outside help. The message is reduced to a
 * short normal form and looked up in a phrase table; on a match, the program file's modification
 * time taken at launch is compared with its time now to tell whether the file was replaced. The
 * commit on disk comes from a marker inside that file, or else from HQ's install record.
 * record_launch has to run before the file can be replaced, because the whole comparison rests on
 * that first reading.
 */
#include "reflexes/build_reflex.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "build_info.hpp"
#include "context/local_time.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "reflexes/words.hpp"

namespace tamlix::reflexes {

namespace fs = std::filesystem;

namespace {

// Both the file scan and running_build skip this lead by its length, so core::kBuildMarker must
// begin with exactly this text.
constexpr std::string_view kMarkerLead = "tamlix-build=";
// The closing ';' must fall within these 48 bytes, so a commit has at most 47 characters and a
// lead in unrelated bytes doesn't pull in distant data.
constexpr std::size_t kMarkerReach = 48;

// Stripped from the front only, however many there are in a row.
constexpr std::string_view kBuildLeading[] = {"hey", "hi",       "yo",  "ok",  "okay", "so",   "dovrin", "dovran", "quick",
                                         "question", "um",  "uh",  "and", "also", "just", "real",   "but"};
constexpr std::string_view kBuildTrailing[] = {"dovrin", "dovran", "right", "now", "please", "rn", "yet", "currently", "today"};
// Removed wherever they stand, so a phrase in kBuildPhrases that contains one of them could never
// match.
constexpr std::string_view kDropped[] = {"a", "of", "the", "app", "tamlix", "currently"};
// Written in the form build_question produces: "version" as "build", "latest" as "new", "running"
// as "on", and no "is" straight after "what". A new entry must follow the same form.
constexpr std::string_view kBuildPhrases[] = {
    "what build",           "what your build",        "what build am i on",      "what build are you on",
    "what build are you",   "what build is this",     "what build is this on",   "what build is on",
    "what build is installed", "what build do i have", "what build do you have", "what build do i have installed",
    "what build am i",      "check your build",       "check build",             "check what build you are on",
    "check what build i am on", "are you on new build", "you on new build",      "am i on new build",
    "is this new build",    "is that new build",      "is it new build",         "is this on new build",
    "are you new build",    "did new build install",  "did new build take",      "did new build land",
    "did new build go in",  "is new build installed", "is new build in",         "is new build live",
    "is new build on",      "did you get new build",  "do you have new build",   "do i have new build",
    "have you got new build", "are you updated",      "did you update",          "have you updated",
    "did update take",      "did update install"};

// A static inside the function is built on first use, so the lock exists however early
// record_launch is called.
std::mutex& launch_lock() {
  static std::mutex lock;
  return lock;
}
// Touch the slot only while holding launch_lock.
std::optional<LaunchRecord>& launch_slot() {
  static std::optional<LaunchRecord> slot;
  return slot;
}

// The commit of a marker that starts at `at`, when it is a valid one.
std::optional<std::string> marker_at(std::string_view bytes, std::size_t at) {
  const std::size_t start = at + kMarkerLead.size();
  const std::string_view reach = bytes.substr(start, kMarkerReach);
  const std::size_t end = reach.find(';');
  // No ';' in reach, or nothing before it, means this is not a marker; the caller searches on.
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  for (char c : reach.substr(0, end))
    if (!core::is_ascii_alnum(c)) return std::nullopt;
  return std::string(reach.substr(0, end));
}

struct InstallRecord {
  std::optional<std::string> commit;
  std::optional<std::string> extra;
};

// Reads the first line only: the second word is the commit if it is all hex digits, the third is
// extra text. A missing file gives an empty record, and a bad commit doesn't stop the third word
// from being kept.
InstallRecord read_install_record(const fs::path& hq_root) {
  InstallRecord out;
  auto text = core::read_text_or_error(core::below(hq_root) / "Log" / "Builds" / "INSTALLED");
  if (!text) return out;
  std::string_view line = *text;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto words = space_words(line);
  if (words.size() >= 2 && std::all_of(words[1].begin(), words[1].end(), core::is_hex_digit))
    out.commit = words[1];
  if (words.size() >= 3) out.extra = words[2];
  return out;
}

// An ".app" folder anywhere above the file counts, not just the last part of the path.
bool installed_copy(const fs::path& path) {
  for (const auto& part : path)
    if (part.string().ends_with(".app")) return true;
  return path.extension() == ".exe";
}

}  // namespace

void record_launch() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::lock_guard lock(launch_lock());
  // The first successful reading stays for the life of the process. A failed one leaves the slot
  // empty, so a later call can still fill it.
  if (launch_slot() || ec) return;
  launch_slot() = LaunchRecord{exe, file_modified_time(exe)};
}

std::optional<LaunchRecord> launch_record() {
  std::lock_guard lock(launch_lock());
  return launch_slot();
}

RunningBuild running_build() {
  RunningBuild out;
  out.version = core::kVersion;
  const std::string_view marker = core::kBuildMarker;
  out.commit = std::string(marker.substr(kMarkerLead.size(), marker.find(';') - kMarkerLead.size()));
  const std::string_view time = core::kCommitTime;
  // Exactly ten digits keeps std::stoll from throwing or overflowing; anything else leaves 0, and
  // the answer then omits the commit time.
  if (time.size() == 10 && std::all_of(time.begin(), time.end(), [](char c) { return c >= '0' && c <= '9'; }))
    out.commit_time = std::stoll(std::string(time));
  return out;
}

BuildFacts current_build_facts() {
  // No update feed runs in this program yet, so nothing is ever offered.
  return BuildFacts{running_build(), launch_record(), std::nullopt};
}

// "what version are u running right now?" loses "right now", then becomes "what build are you on",
// which is in the table. The whole normal form must equal a phrase, so one unknown extra word
// means no match.
bool build_question(std::string_view message) {
  // Apostrophes are deleted, not treated as breaks, so "what's" becomes "whats" and not "what" and
  // a stray "s".
  const std::string lowered = core::replace_all(core::replace_all(core::lower_text(message), "'", ""), "\u2019", "");
  std::vector<std::string> words;
  std::string word;
  // The added space flushes the last word.
  for (char c : lowered + " ") {
    if (core::is_ascii_alnum(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  std::size_t from = 0, to = words.size();
  while (from < to && listed(kBuildLeading, words[from])) ++from;
  while (to > from && listed(kBuildTrailing, words[to - 1])) --to;
  std::vector<std::string> kept;
  for (std::size_t i = from; i < to; ++i) {
    std::string w = words[i];
    // This is the last kept word after mapping, so "which is your build" also loses its "is" and
    // becomes "what your build".
    const std::string previous = kept.empty() ? "" : kept.back();
    if (listed(kDropped, w)) continue;
    if (w == "r") w = "are";
    else if (w == "u") w = "you";
    else if (w == "is" && previous == "what") continue;
    else if (w == "whats" || w == "which") w = "what";
    else if (w == "newer" || w == "newest" || w == "latest") w = "new";
    else if (w == "using" || w == "running") w = "on";
    else if (w == "version") w = "build";
    // "build version" maps to "build build"; one is enough.
    if (w == "build" && previous == "build") continue;
    kept.push_back(std::move(w));
  }
  return listed(kBuildPhrases, join_words(kept));
}

bool same_commit(std::string_view a, std::string_view b) {
  if (a.size() < 7 || b.size() < 7) return false;
  // A 7-character commit against a 40-character one compares 7 characters; two full ones compare
  // 10.
  const std::size_t n = std::min<std::size_t>(std::min(a.size(), b.size()), 10);
  for (std::size_t i = 0; i < n; ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

std::string short_commit(std::string_view commit) { return std::string(commit.substr(0, 7)); }

std::string local_time_label(std::int64_t unix_secs) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t local = unix_secs + core::local_utc_offset(unix_secs);
  // Division rounds toward zero, so times before 1970 need the shift: -1 gives day -1 and second
  // 86399, which is 11:59 PM the day before.
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t secs = local - days * 86400;
  const core::CivilDate date = core::civil_from_days(days);
  const std::int64_t hour = secs / 3600, minute = (secs % 3600) / 60;
  // Hours 0 and 12 both show as 12; 13 shows as 1.
  const std::int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{} {}, {}:{:02} {}", kMonths[date.month - 1], date.day, hour12, minute, hour < 12 ? "AM" : "PM");
}

std::optional<std::chrono::nanoseconds> file_modified_time(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  if (!st) return std::nullopt;
  // The nanoseconds are kept so that two builds within one second can still differ.
  return std::chrono::seconds(st->st_mtim.tv_sec) + std::chrono::nanoseconds(st->st_mtim.tv_nsec);
}

std::optional<std::string> app_build_marker(const fs::path& path) {
  auto bytes = core::read_bytes_or_empty(core::FileBelow{path.parent_path(), path.filename()});
  if (!bytes) return std::nullopt;
  const std::string_view all = *bytes;
  // A lead without a valid commit after it is passed over, and the search resumes one byte further
  // on.
  for (std::size_t at = all.find(kMarkerLead); at != std::string_view::npos; at = all.find(kMarkerLead, at + 1))
    if (auto commit = marker_at(all, at)) return commit;
  return std::nullopt;
}

std::optional<ReflexAnswer> build_reflex(const fs::path& hq_root, std::string_view message, const BuildFacts& facts) {
  if (!build_question(message)) return std::nullopt;
  const InstallRecord record = read_install_record(hq_root);
  const RunningBuild& running = facts.running;
  std::string described = fmt::format("Tamlix {}, commit {}", running.version, short_commit(running.commit));
  if (running.commit_time > 0) described += fmt::format(" (committed {})", local_time_label(running.commit_time));
  // None both when no launch was recorded and when the file's time couldn't be read then.
  const auto started = facts.launch ? facts.launch->modified : std::nullopt;
  if (started) described += fmt::format(", built {}", local_time_label(std::chrono::floor<std::chrono::seconds>(*started).count()));

  std::string text;
  const auto now = facts.launch ? file_modified_time(facts.launch->path) : std::nullopt;
  if (!started) {
    text = fmt::format("i'm running {}. i couldn't read my own app file, so i can't say whether another build is installed.",
                       described);
  } else if (!now) {
    // facts.launch is set here, since `started` could only come from it.
    text = fmt::format("i'm running {}. there's no app at {} right now: a new build may be going in. ask again in a minute.",
                       described, facts.launch->path.string());
  } else if (*now == *started) {
    // Any difference in time, older or newer, counts as a replaced file, so this branch needs
    // exact equality.
    text = fmt::format("you're on the newest build installed: {}.", described);
    text += installed_copy(facts.launch->path) ? " it's the same app that's on disk, so there's nothing to restart for."
                                               : " (this copy runs from a build folder, not an installed app).";
    if (record.commit && !same_commit(*record.commit, running.commit))
      text += fmt::format("\nHQ's install record names commit {}{}, which isn't this one.", short_commit(*record.commit),
                          record.extra ? fmt::format(" ({})", *record.extra) : std::string());
  } else {
    const auto on_disk = app_build_marker(facts.launch->path);
    // The marker describes the file itself, so it goes before the install record, which is only a
    // note about it.
    const auto commit = on_disk ? on_disk : record.commit;
    const std::string installed = !commit ? std::string("a different build")
                                  : same_commit(*commit, running.commit)
                                      ? fmt::format("the same commit, {}, rebuilt", short_commit(*commit))
                                      : fmt::format("commit {}", short_commit(*commit));
    text = fmt::format(
        "not yet. the app on disk was replaced after i started, so i'm still running the build from before.\nrunning: "
        "{}.\ninstalled: {}, built {}.\nquit and reopen Tamlix to switch.",
        described, installed, local_time_label(std::chrono::floor<std::chrono::seconds>(*now).count()));
  }
  if (facts.update_offer) text += fmt::format("\nthe update feed offers {}; Settings → Updates installs it.", *facts.update_offer);
  return ReflexAnswer{std::move(text), {}};
}

}  // namespace tamlix::reflexes
