/*
 * Builds the prompt section that tells the assistant who has which build, from files read anew on
 * each call. Release manifests are folded into one newest release per channel, and each is then
 * set against LIVE.json to tell a release that is merely staged from one its feed offers. The
 * people list, the newest bug reports and the unreleased changelog entries are added around that,
 * each with a cap on its length. Missing or malformed files don't stop the section: they drop out,
 * or the text says what isn't known. The channel map is used twice, for the list and for the
 * closing comparison with this copy's version.
 */
#include "context/builds_section.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "account/bug_inbox.hpp"
#include "context/local_time.hpp"
#include "core/files.hpp"
#include "core/hq_text.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::context {

namespace fs = std::filesystem;

namespace {

// In seconds, two days (2 * 86400). A release staged longer ago than this, with no live record,
// gets a milder sentence than a fresh one.
constexpr std::int64_t OLD_RELEASE = 172800;

// The newest release known for one channel, possibly gathered from several manifests. The version
// is kept as written beside its parsed form, for display and exact comparison; the published time
// stays empty when no manifest gives one.
struct ChannelRelease {
  core::SemVer semver;
  std::string version;
  std::string published;
  bool mac = false;
  bool windows = false;
};

// Sorted, because directory order isn't fixed and read_manifest keeps the first of two equal
// versions. A missing folder gives an empty list, so callers can loop without checking.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS" then fractions and "Z" or an offset.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) return std::nullopt;
  // The first 19 characters are parsed as if they were UTC and the offset is applied afterwards.
  // The separator is rewritten so that a small "t" or a space reaches the parser in the same form
  // as "T".
  std::string base(text.substr(0, 19));
  base[10] = 'T';
  auto t = core::parse_utc_stamp(base + "Z");
  if (!t) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    // Fractions are skipped, not rounded, but a dot without a digit after it makes the whole time
    // unreadable.
    std::size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    if (i == 1) return std::nullopt;
    rest.remove_prefix(i);
  }
  if (rest == "Z" || rest == "z") return t;
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return std::nullopt;
  auto digit = [&](std::size_t i) { return rest[i] >= '0' && rest[i] <= '9'; };
  if (!digit(1) || !digit(2) || !digit(4) || !digit(5)) return std::nullopt;
  const std::int64_t off = ((rest[1] - '0') * 10 + (rest[2] - '0')) * 3600 + ((rest[4] - '0') * 10 + (rest[5] - '0')) * 60;
  // Local time ahead of UTC means an earlier UTC time, hence the minus for "+": "12:00:00+02:00"
  // has an offset of 7200 seconds and gives 10:00 UTC.
  return rest[0] == '+' ? *t - off : *t + off;
}

// A time that can't be parsed is shown as it was written, so the reader still sees what the file
// says.
std::string local_form(std::string_view text) {
  auto t = parse_rfc3339(text);
  return t ? local_minute_stamp(*t) : std::string(text);
}

// Folds one latest.json into the map. A file that can't be read, or lacks a channel or a parseable
// version, leaves the map as it was.
void read_manifest(const fs::path& file, std::map<std::string, ChannelRelease>& map) {
  auto doc = core::read_json_file(file);
  if (!doc || !doc->is_object()) return;
  // The manifest may come wrapped, as base64 JSON under "payload"; the inner object then replaces
  // the outer one. If it can't be decoded the file is skipped, with no fallback to the outer
  // fields.
  if (auto p = doc->find("payload"); p != doc->end() && p->is_string()) {
    auto decoded = core::base64_decode(p->get<std::string>());
    if (!decoded) return;
    auto inner = core::json::parse_text(*decoded);
    if (!inner || !inner->is_object()) return;
    doc = std::move(*inner);
  }
  auto ch = doc->find("channel");
  auto ver = doc->find("version");
  if (ch == doc->end() || !ch->is_string() || ver == doc->end() || !ver->is_string()) return;
  auto semver = core::parse_semver(ver->get<std::string>());
  if (!semver) return;
  ChannelRelease rel{*semver, ver->get<std::string>(), {}, false, false};
  if (auto pub = doc->find("published"); pub != doc->end() && pub->is_string()) rel.published = pub->get<std::string>();
  if (auto plat = doc->find("platforms"); plat != doc->end() && plat->is_object())
    for (const auto& [name, value] : plat->items()) {
      if (name.starts_with("darwin")) rel.mac = true;
      if (name.starts_with("windows")) rel.windows = true;
    }
  const std::string channel = ch->get<std::string>();
  auto it = map.find(channel);
  if (it == map.end()) {
    map.emplace(channel, std::move(rel));
    return;
  }
  ChannelRelease& cur = it->second;
  // Compares number by number, so 1.10.0 is above 1.9.5. The tie holds references into its
  // argument, which must outlive the comparison.
  auto numbers = [](const core::SemVer& v) { return std::tie(v.major, v.minor, v.patch); };
  if (numbers(rel.semver) > numbers(cur.semver)) {
    // The whole record is replaced, platforms included: after 1.4.0 for Mac and Windows, a 1.5.0
    // for Mac alone shows as Mac only.
    cur = std::move(rel);
  } else if (numbers(rel.semver) == numbers(cur.semver)) {
    // Equal versions are merged, because the Mac and Windows manifests of one release can lie in
    // separate feeds. The first published time found is kept.
    cur.mac = cur.mac || rel.mac;
    cur.windows = cur.windows || rel.windows;
    if (cur.published.empty()) cur.published = rel.published;
  }
}

std::string system_name(std::string_view os) {
  if (os == "mac") return "Mac";
  if (os == "windows") return "Windows";
  if (os == "linux") return "Linux";
  return std::string(os);
}

}  // namespace

// None means the file is missing or unreadable, while an empty list means it holds no items;
// builds_context words both the same way. Lines are trimmed first, so indented "- " items count
// too. At most 40 items are taken, each clipped at 600.
std::optional<std::vector<std::string>> read_field_lines(const fs::path& hq) {
  auto text = core::read_text_or_error(core::below(hq) / "Log/Builds/FIELD.md");
  std::error_code ec;
  if (!text || !fs::exists(hq / "Log/Builds/FIELD.md", ec)) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& raw : lists::raw_lines(*text)) {
    const std::string_view line = core::trim_text(lists::line_text(raw));
    if (!line.starts_with("- ")) continue;
    std::string item = collapse_clip(core::trim_text(line.substr(2)), 600);
    // A cut item keeps its own spacing: only the clip is wanted here.
    if (item.empty()) continue;
    out.push_back(std::move(item));
    if (out.size() == 40) break;
  }
  return out;
}

std::string builds_context(const fs::path& hq, const BuildsInputs& in) {
  std::string s =
      "\n\n## who has which Tamlix build (read off disk this turn: Log/Builds/FIELD.md, the releases in Log/Builds, "
      "Log/Bugs)\n"
      "Answer who has which build from here, not from an older report or ledger passage. A copy on a channel is "
      "offered that channel's newest release and installs it only once its person clicks Download and then Restart to "
      "update, never by itself. Never tell him someone lacks a build, or that one hasn't been sent, unless this section "
      "says so: a report that said a build wasn't out yet was true only on its date.\n";

  auto people = read_field_lines(hq);
  if (people && !people->empty()) {
    s += "People and their builds:\n";
    for (const auto& p : *people) s += "- " + p + "\n";
  } else {
    s += "People: Log/Builds/FIELD.md is missing, so you don't know who has which build: say so and look in Log/Reports; "
         "never guess.\n";
  }

  std::map<std::string, ChannelRelease> channels;
  for (const auto& folder : entries(hq / "Log/Builds")) {
    const std::string name = core::path_file_name(folder);
    // Releases withdrawn or held back are marked in the folder name, in capitals as written here,
    // and must not count as a channel's newest.
    if (!name.starts_with("release-") || name.find("SUPERSEDED") != std::string::npos ||
        name.find("NOT-PUBLISHED") != std::string::npos)
      continue;
    for (const auto& entry : entries(folder))
      for (const char* feed : {"updates", "updates-windows"})
        for (const auto& item : entries(entry / feed)) read_manifest(item / "latest.json", channels);
  }

  if (!channels.empty()) {
    const auto live_doc = core::read_json_file(core::below(hq) / "Log/Builds/LIVE.json");
    s += "Newest release of each channel (a release is out only once its feed is live; staged means built, signed and "
         "waiting):\n";
    for (const auto& [channel, rel] : channels) {
      std::string platforms;
      if (rel.mac && rel.windows) platforms = " (Mac + Windows)";
      else if (rel.mac) platforms = " (Mac)";
      else if (rel.windows) platforms = " (Windows)";
      const auto published = parse_rfc3339(rel.published);
      const std::string staged = published ? "staged " + local_minute_stamp(*published) : "staged";
      // Set together or not at all: the channel's record counts only if it has a version and a
      // live time that can be parsed. Otherwise the channel is treated as having no live record.
      std::optional<std::string> live_version;
      std::optional<std::string> live_at;
      if (live_doc && live_doc->is_object())
        if (auto chs = live_doc->find("channels"); chs != live_doc->end() && chs->is_object())
          if (auto e = chs->find(channel); e != chs->end() && e->is_object()) {
            auto v = e->find("version");
            auto l = e->find("live");
            if (v != e->end() && v->is_string() && l != e->end() && l->is_string() && parse_rfc3339(l->get<std::string>())) {
              live_version = v->get<std::string>();
              live_at = l->get<std::string>();
            }
          }
      std::string state;
      // With 1.4.0 as the newest on disk, a feed at 1.4.0 is live, a feed at 1.5.0 is reported as
      // offering that, and a feed at 1.3.0 means 1.4.0 is not out yet. Equality goes by the exact
      // text, the order by the three numbers.
      if (live_version) {
        const auto lv = core::parse_semver(*live_version);
        auto numbers = [](const core::SemVer& v) { return std::tie(v.major, v.minor, v.patch); };
        if (*live_version == rel.version)
          state = "live on its feed since " + local_form(*live_at);
        else if (lv && numbers(*lv) > numbers(rel.semver))
          state = fmt::format("its feed offers {} (live since {})", *live_version, local_form(*live_at));
        else
          state = fmt::format("{}, NOT live yet: its feed still offers {} (live since {}); don't call {} out or released until it is",
                              staged, *live_version, local_form(*live_at), rel.version);
      } else if (published && *published < in.now - OLD_RELEASE) {
        // With now at 1000000 the limit is 827200, and anything published before that lands here:
        // the text admits the gap instead of saying the release isn't out.
        state = staged + "; when its feed went live is not recorded";
      } else {
        // A release without a readable published time also lands here, since its age can't be
        // judged.
        state = staged +
                "; not recorded live (Log/Builds/LIVE.json): say it is staged, not out, unless a report says its feed went live";
      }
      s += fmt::format("- {}: {}{}, {}\n", channel, rel.version, platforms, state);
    }
  }

  auto bugs = account::release_reports(hq / "Log/Bugs");
  // Newest first, so the first report met for each system and channel below is the latest one. The
  // sort is stable, so reports of the same date keep the order they came in.
  std::stable_sort(bugs.begin(), bugs.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<account::ReleaseReport> kept;
  // The pair is copied into the set before the report is moved out, so the key stays whole. At
  // most six reports are kept, the most recent ones.
  for (auto& b : bugs)
    if (seen.insert({b.from, b.channel}).second && kept.size() < 6) kept.push_back(std::move(b));
  if (!kept.empty()) {
    s += "Copies seen in the field (the newest bug report from each):\n";
    for (const auto& b : kept)
      s += fmt::format("- {} a {} copy on {} ran {}{} (Log/Bugs/{})\n", b.date, system_name(b.from), b.channel, b.version,
                       b.summary.empty() ? "" : ": \xE2\x80\x9C" + b.summary + "\xE2\x80\x9D", b.file);
  }

  s += "This Tamlix: " + in.app_version + ".\n";

  std::vector<std::string> items;
  for (const auto& raw : lists::raw_lines(in.unreleased)) {
    bool stop = false;
    // The parser raises the flag at the line where the scan should end, and that line's item is
    // not used. Lines that yield no item are passed over.
    auto item = core::field_build_entry(lists::line_text(raw), stop);
    if (stop) break;
    if (item && !item->empty()) items.push_back(*item);
  }
  if (!items.empty()) {
    s += fmt::format(
        "Installed here, in no release yet ({} on this Tamlix {} that no channel has; CHANGELOG.md \"Unreleased\"): before "
        "you say a fix is out or the builds can roll, look here: one listed here reaches the others only with the next "
        "release.\n",
        items.size(), in.app_version);
    // The heading gives the full count, but only eight entries are written out: 11 items give
    // eight lines and "and 3 more".
    for (std::size_t i = 0; i < items.size() && i < 8; ++i) s += "- " + collapse_clip(items[i], 160) + "\n";
    if (items.size() > 8) s += fmt::format("- and {} more\n", items.size() - 8);
    const auto own = core::parse_semver(in.app_version);
    // Points into the channel map, which must not change until the sentence below is written. It
    // ends at the highest release above this copy: with 1.4.0 here and channels at 1.5.0 and
    // 1.6.0, that is 1.6.0. An equal version doesn't count, and it stays null when this copy's
    // version can't be parsed.
    const ChannelRelease* newest = nullptr;
    auto numbers = [](const core::SemVer& v) { return std::tie(v.major, v.minor, v.patch); };
    if (own)
      for (const auto& [channel, rel] : channels)
        if (numbers(rel.semver) > numbers(*own) && (newest == nullptr || numbers(rel.semver) > numbers(newest->semver)))
          newest = &rel;
    if (newest != nullptr)
      s += newest->version + " is newer than this Tamlix, so some of these may be in it: its CHANGELOG.md section says which.\n";
  }
  return s;
}

}  // namespace tamlix::context
