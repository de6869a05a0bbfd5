/*
 * Collects the links to offer with a report: pages, pictures and videos, web addresses, the App
 * Store and named apps, with the report itself in front. report_links first has try_text pull out
 * the lines around "test it yourself", because what they name goes ahead of finds from the whole
 * text. push_report_link then limits the list and drops repeats, so the order of the calls decides
 * what gets in. The front link is labelled by report_title, which falls back on the file name.
 */
#include "cards/report_links.hpp"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>
#include <glib.h>

#include "core/text.hpp"
#include "reports/report_file.hpp"
#include "runs/report_head.hpp"

namespace tamlix::cards {

namespace {

constexpr std::size_t kMaxReportLinks = 6;
// A path needs a slash or backslash and an extension of one to five letters or digits, and ends at
// white space, quotes, parentheses, commas or semicolons.
constexpr std::string_view kPathPattern = R"re([^\s()"'`,;]*[/\\][^\s()"'`,;]*\.[A-Za-z0-9]{1,5}\b)re";

core::TurnLink report_link(std::string_view kind, std::string_view label, std::string_view target,
                           std::string_view verb = "") {
  core::TurnLink link = core::link_record(kind, label, target);
  link.verb = verb;
  link.tool_id = "report";
  return link;
}

// The lines that tell him to try the work, with the line after each.
std::string try_text(std::string_view section) {
  // The line after a match is taken too, unless it is blank or a heading, as the page or address
  // may stand there. Views into section suffice, since the result is copied into out.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= section.size();) {
    std::size_t end = section.find('\n', start);
    if (end == std::string_view::npos) end = section.size();
    lines.push_back(section.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (core::lower_text(lines[k]).find("test it yourself") == std::string::npos) continue;
    out += lines[k];
    out += '\n';
    if (k + 1 < lines.size()) {
      std::string_view next = core::trim_text(lines[k + 1]);
      if (!next.empty() && !next.starts_with("#")) {
        out += lines[k + 1];
        out += '\n';
      }
    }
  }
  return out;
}

// Decodes the first character so that a multi-byte letter is raised whole.
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  const char32_t c = core::next_utf8_char(text, i);
  // GLib writes up to six bytes and no terminator, hence the explicit length below. The raised
  // text may be longer than the original letter and must be released with g_free.
  char buf[6];
  gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  gchar* upper = g_utf8_strup(buf, n);
  std::string out = std::string(upper) + std::string(text.substr(i));
  g_free(upper);
  return out;
}

}  // namespace

// First come, first kept: once six links are in, later ones are dropped silently. Two links are
// the same when kind and target agree, whatever their labels.
void push_report_link(std::vector<core::TurnLink>& links, core::TurnLink link) {
  if (links.size() >= kMaxReportLinks) return;
  if (std::any_of(links.begin(), links.end(),
                  [&](const core::TurnLink& l) { return l.kind == link.kind && l.target == link.target; }))
    return;
  links.push_back(std::move(link));
}

// Takes the last path part, removes the extension and a leading date stamp, and turns dashes and
// underscores into spaces: "notes/fix-login_page.md" gives "fix login page". A name made of
// nothing else gives an empty string, which report_title handles.
std::string readable_file_name(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  static const RE2 kExtension(R"(\.[A-Za-z0-9]{1,5}$)");
  static const RE2 kStamp(R"(^\d{8}-\d{4,6}-|^\d{4}-\d{2}-\d{2}-)");
  RE2::Replace(&name, kExtension, "");
  RE2::Replace(&name, kStamp, "");
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("-_", start);
    if (end == std::string::npos) end = name.size();
    if (end > start) {
      if (!out.empty()) out += ' ';
      out.append(name, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

// Prefers the queue line of the head, then the request, then the file name. Paths in the chosen
// line are made readable: "Check src/login-form.cpp now" becomes "Check login form now".
std::string report_title(std::string_view report_path, std::string_view text) {
  const reports::ReportHead head = reports::report_head(text);
  if (!head.queue && !head.request) {
    std::string title = upper_first(readable_file_name(report_path));
    return title.empty() ? "Report" : title;
  }
  const std::string raw = head.queue ? *head.queue : *head.request;
  std::string title = raw;
  static const RE2 kOwnerDated(R"(^(?i:owner),? \d{4}-\d{2}-\d{2}[,:]?\s*(?:about [^:]{1,60}:\s*)?)");
  static const RE2 kAnswered(R"(^Answer to d-[\w.-]+ \([^)]*\):\s*(?:asked\s+)?)");
  // The path pattern goes in as an argument, so its own braces are not read by fmt; a repeat count
  // written in this outer string would need doubled braces.
  static const RE2 kParenthesised(fmt::format(R"(\s*\((?:[A-Za-z]+\s+)?{}\))", kPathPattern));
  static const RE2 kPath(fmt::format("({})", kPathPattern));
  // This prefix goes first, because the next pattern matches at the start of the text only.
  RE2::Replace(&title, kOwnerDated, "");
  RE2::Replace(&title, kAnswered, "Answer to ");
  // Must run before the loop below, which would otherwise leave a file name standing in its
  // parentheses.
  RE2::GlobalReplace(&title, kParenthesised, "");
  std::string made;
  re2::StringPiece rest(title);
  re2::StringPiece match;
  // Copies the text between matches and moves past each path, so a name put in is not searched
  // again.
  while (RE2::PartialMatch(rest, kPath, &match) && !match.empty()) {
    const auto skipped = static_cast<std::size_t>(match.data() - rest.data());
    made.append(rest.data(), skipped);
    made += readable_file_name(std::string_view(match.data(), match.size()));
    rest.remove_prefix(skipped + match.size());
  }
  made.append(rest.data(), rest.size());
  std::string_view cleaned = core::trim_text(made);
  // If the clean-up removed everything, the line as written serves as the title.
  return cleaned.empty() ? raw : std::string(cleaned);
}

std::vector<core::TurnLink> report_links(std::string_view report_path, std::string_view text,
                                         const std::vector<AppPair>& apps) {
  const std::string_view section = reports::reply_section(text);
  const std::string tried = try_text(section);
  std::vector<core::TurnLink> links;

  // Pages from the try lines come first and so have first claim on the three places.
  std::vector<std::string> pages = path_spans(tried);
  for (std::string& p : path_spans(text))
    if (std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(std::move(p));
  std::size_t made = 0;
  for (const std::string& page : pages) {
    if (made >= 3) break;
    // A page that is not ready does not use up one of the three places.
    if (!file_ready_at(page)) continue;
    push_report_link(links, report_link("html", last_part(page), page));
    ++made;
  }

  made = 0;
  for (const std::string& path : runs::result_paths(text)) {
    if (made >= 3) break;
    auto kind = runs::result_kind(path);
    if ((kind != "picture" && kind != "video") || !file_ready_at(path)) continue;
    push_report_link(links, report_link("file", last_part(path), path, *kind));
    ++made;
  }

  std::vector<std::string> addresses = web_addresses(tried);
  // From the whole text only plain http addresses are added; others count only when the try lines
  // name them. Two are kept at most.
  for (std::string& a : web_addresses(text))
    if (a.starts_with("http://") && std::find(addresses.begin(), addresses.end(), a) == addresses.end())
      addresses.push_back(std::move(a));
  if (addresses.size() > 2) addresses.resize(2);
  for (const std::string& address : addresses) {
    std::size_t scheme = address.find("://");
    std::string_view shown = scheme == std::string::npos ? std::string_view(address) : std::string_view(address).substr(scheme + 3);
    while (shown.ends_with('/')) shown.remove_suffix(1);
    // The label loses the scheme and trailing slashes, while the target stays complete.
    push_report_link(links, report_link("web", shown, address));
  }

  if (contains_word(core::lower_text(tried), "app store")) push_report_link(links, report_link("store", "App Store", ""));
  for (const auto& [id, name] : apps)
    if (app_named(tried, name)) push_report_link(links, report_link("app", name, id));

  // Inserted directly rather than through push_report_link, so the report gets its place even when
  // six links are already there, making seven at most.
  links.insert(links.begin(), report_link("file", report_title(report_path, text), report_path, "report"));
  return links;
}

}  // namespace tamlix::cards
