/*
 * Turns the text of HQ's RECAP.md into a Recap. The file is read and checked as UTF-8 first, then
 * its trimmed lines pass through two stages that share one index: header lines fill fields until a
 * line does not fit, and everything from that line on becomes the body. The fields are optional
 * because a header may leave some out, while a recap with no prose counts as no recap at all.
 */
#include "curiosity/recap.hpp"

#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"
#include "reports/feed.hpp"

namespace tamlix::curiosity {
namespace fs = std::filesystem;

std::optional<Recap> parse_recap_text(std::string_view text, std::string path) {
  Recap r;
  r.path = std::move(path);
  std::vector<std::string_view> lines;
  for (std::string_view l : core::split_lines(text)) lines.push_back(core::trim_text(l));
  std::size_t i = 0;
  // Only the very first line gets this skip, which lets a heading stand above the header lines.
  if (!lines.empty() && (lines[0].empty() || lines[0].starts_with('#'))) i = 1;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    // The first colon ends the key, so the colon inside a time such as 06:52 stays in the value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    const std::string key = core::ascii_lower(core::trim_text(line.substr(0, colon)));
    const std::string_view value = core::trim_text(line.substr(colon + 1));
    if (key == "written") {
      r.written = core::parse_loose_stamp(value);
    } else if (key == "period") {
      std::size_t cut = value.find("..");
      std::size_t skip = 2;
      if (cut == std::string_view::npos) {
        cut = value.find(" to ");
        skip = 4;
      }
      if (cut == std::string_view::npos) {
        r.period_start = core::parse_loose_stamp(value);
        // A second period line replaces the first one whole, so an end left from the earlier line
        // must not survive.
        r.period_end.reset();
      } else {
        r.period_start = core::parse_loose_stamp(core::trim_text(value.substr(0, cut)));
        r.period_end = core::parse_loose_stamp(core::trim_text(value.substr(cut + skip)));
      }
    } else if (key == "title") {
      r.title = reports::dash_is_none(value);
    } else if (key == "by") {
      r.by = reports::dash_is_none(value);
    } else if (key == "slot") {
      const std::string slot = core::ascii_lower(value);
      r.slot = core::one_of(slot, {"overnight", "midday", "evening"}) ? std::optional(slot) : std::nullopt;
    } else if (key == "next") {
      r.next = core::parse_loose_stamp(value);
    } else {
      // The index stays on the unknown key, so a first sentence like "Note: rain later" opens the
      // body instead of being lost.
      break;
    }
  }
  std::string body;
  for (std::size_t j = i; j < lines.size(); ++j) {
    if (j > i) body += '\n';
    body += lines[j];
  }
  r.body = std::string(core::trim_text(body));
  if (r.body.empty()) return std::nullopt;
  return r;
}

Result<std::optional<Recap>> parse_recap(const fs::path& hq) {
  const fs::path file = hq / "RECAP.md";
  auto bytes = core::read_regular_file(file);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::optional<Recap>{};
  if (!core::is_valid_utf8(**bytes)) return fail(fmt::format("{} is not valid UTF-8 text", file.string()));
  return parse_recap_text(**bytes, file.string());
}

}  // namespace tamlix::curiosity
