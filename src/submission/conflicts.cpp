/*
 * Compares the build about to be sent with the submissions already known for the same app and
 * store. check_earlier_submissions first narrows the list to that app and store, then walks it
 * three times: for the approved build, for the one still waiting, and for the last one that was
 * settled. Each walk stops at its first match, so the list must come newest first. Findings go out
 * as problems or warnings, and the submissions are left unchanged.
 */
#include "submission/conflicts.hpp"

#include <glib.h>

#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::submission {

namespace {

// A build that is missing, negative or not a number counts as 0, so it is below any real build and
// raises no build problem.
std::uint64_t build_of(const core::json::Json& s) {
  const core::json::Json b = member(member(s, "app"), "build");
  return b.is_number_unsigned() ? b.get<std::uint64_t>() : 0;
}

std::string version_of(const core::json::Json& s) { return member_text(member(s, "app"), "version"); }

// Reads both shapes of `store`: an object with a text `id`, or the id as plain text. No value
// means no particular store, which check_earlier_submissions matches with the public App Store.
std::optional<std::string> store_id_of(const core::json::Json& s) {
  const core::json::Json store = member(s, "store");
  if (store.is_object()) {
    const core::json::Json id = member(store, "id");
    return id.is_string() ? std::optional(id.get<std::string>()) : std::nullopt;
  }
  if (store.is_string()) return store.get<std::string>();
  return std::nullopt;
}

// Splits at the dots and reads each piece as a number, so "1.10" gives {1, 10} and sorts after
// "1.9" as {1, 9}. A piece that isn't wholly digits counts as 0: "1.2b.3" gives {1, 0, 3}. When
// one list begins with the whole of the other, the shorter sorts first.
std::vector<std::uint64_t> dotted(std::string_view v) {
  std::vector<std::uint64_t> parts;
  for (std::size_t at = 0;;) {
    const std::size_t dot = v.find('.', at);
    const std::string_view piece = v.substr(at, dot == std::string_view::npos ? v.npos : dot - at);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || end != piece.data() + piece.size()) n = 0;
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

// "Dec 5", in the time's own offset.
std::string sent_day(const std::string& stamp) {
  // An unreadable time gives an empty text, and the warning then leaves out its ", sent ..." part.
  if (!core::parse_rfc3339_ms(stamp)) return "";
  GDateTime* t = g_date_time_new_from_iso8601(stamp.c_str(), nullptr);
  if (!t) return "";
  // GLib counts months from 1, hence the -1 at the lookup.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string day = fmt::format("{} {}", kMonths[g_date_time_get_month(t) - 1], g_date_time_get_day_of_month(t));
  g_date_time_unref(t);
  return day;
}

bool waiting(const std::string& state) { return core::one_of(state, {"checking", "in-review", "changes-requested"}); }

}  // namespace

bool version_before(std::string_view a, std::string_view b) { return dotted(a) < dotted(b); }

void check_earlier_submissions(const std::vector<core::json::Json>& submissions, std::string_view app_id, std::string_view version,
                               std::uint64_t build, const Route& route, Findings& into) {
  // For an internal route the filter is its org; for other routes it stays empty and matches
  // submissions that name no store.
  const std::optional<std::string> filter = route.kind == "internal" ? route.org : std::nullopt;
  const std::string label = filter ? "that store" : "the App Store";
  // These point into `submissions`, which must stay unchanged while they are in use.
  std::vector<const core::json::Json*> mine;
  for (const core::json::Json& s : submissions)
    if (member_text(member(s, "app"), "id") == app_id && store_id_of(s) == filter) mine.push_back(&s);
  if (app_id.empty() || mine.empty()) return;

  // The newest approved submission sets the floor. With build 7 of 1.2 approved, sending build 7
  // of 1.2 gives both a build and a version problem, while build 8 of 1.1 gives the older-version
  // problem alone.
  for (const core::json::Json* s : mine) {
    if (member_text(*s, "state") != "approved") continue;
    const std::uint64_t theirs = build_of(*s);
    const std::string their_version = version_of(*s);
    if (theirs >= build)
      into.problems.push_back(fmt::format("Build: {} has build {} ({}), and this is build {}: raise build in "
                                          "manifest.json above {}",
                                          label, theirs, their_version, build, theirs));
    if (their_version == version)
      into.problems.push_back(fmt::format(
          "Version: {} is already approved for {}: raise version in manifest.json (it goes with the build)", version,
          label));
    else if (version_before(version, their_version))
      into.problems.push_back(fmt::format("Version: {} is older than {} that {} has", version, their_version, label));
    break;
  }
  for (const core::json::Json* s : mine) {
    if (!waiting(member_text(*s, "state"))) continue;
    const std::uint64_t theirs = build_of(*s);
    const std::string day = sent_day(member_text(*s, "submittedAt"));
    into.warnings.push_back(fmt::format("Replaces {} (build {}) still waiting for review{}: the App Store keeps only the "
                                        "newest, so the one waiting is withdrawn when this one goes.",
                                        version_of(*s), theirs, day.empty() ? "" : ", sent " + day));
    // Unlike an approved build, an equal number is accepted here: with build 7 waiting, sending 7
    // gives just the warning and sending 6 gives a problem as well.
    if (theirs > build)
      into.problems.push_back(fmt::format(
          "Build: build {} is already waiting for review, and this is build {}: raise build above {}", theirs, build,
          theirs));
    break;
  }
  // Looks at the newest submission that was neither replaced, withdrawn nor still waiting. If
  // build 4 of 1.2 was rejected, build 5 of 1.2 gets a warning, not a problem. An approved one
  // stays silent, because the first walk has already reported its version.
  for (const core::json::Json* s : mine) {
    const std::string state = member_text(*s, "state");
    if (waiting(state) || state == "superseded" || state == "withdrawn") continue;
    if (version_of(*s) == version && build_of(*s) < build && state != "approved")
      into.warnings.push_back(fmt::format(
          "Version is still {}, as build {} had: raise version in manifest.json too if this is a new release", version,
          build_of(*s)));
    break;
  }
}

core::json::Json last_submission(const std::vector<core::json::Json>& submissions, std::string_view app_id) {
  if (app_id.empty()) return core::json::Json();
  for (const core::json::Json& s : submissions)
    if (member_text(member(s, "app"), "id") == app_id) return s;
  return core::json::Json();
}

}  // namespace tamlix::submission
