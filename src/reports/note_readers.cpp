/*
 * Reads small text files for pages: a status note split into sections, a note's title with its
 * first paragraph, the tail of a text, and a configuration. The read functions turn a page's path
 * into a checked file, load it and hand the text to the matching parser, which works on the text
 * alone. A path that is refused is an error, while a file that cannot be read is an empty answer.
 */
#include "reports/note_readers.hpp"

#include <algorithm>
#include <vector>

#include "core/dovrin_conf.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

// Lines split at line feeds, a carriage return before one belonging to the
// line end; a last line without a line feed counts.
std::vector<std::string_view> note_lines(std::string_view text) {
  // A line feed at the very end adds no empty line after it: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

// The whole file when it is UTF-8; none for any failure, a missing file included.
std::optional<std::string> utf8_file(const core::FileBelow& file) {
  auto bytes = core::read_regular(file);
  if (!bytes || !*bytes || !core::is_valid_utf8(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

}  // namespace

StatusNote status_note_of(std::string_view text) {
  StatusNote note;
  std::optional<std::string> heading;
  std::string body;
  // Stores the section read so far. Text before the first "## " heading belongs to none and is
  // dropped, and a heading that comes twice keeps its last body.
  auto close = [&] {
    if (heading) note.sections[*heading] = std::string(core::trim_text(body));
    body.clear();
  };
  for (std::string_view line : note_lines(text)) {
    if (line.starts_with("# ")) {
      // The first title with words wins. A "# " line inside a section is left out of the body but
      // does not end the section.
      if (note.title.empty()) note.title = std::string(core::trim_text(line.substr(2)));
    } else if (line.starts_with("## ")) {
      close();
      heading = std::string(core::trim_text(line.substr(3)));
    } else if (heading) {
      body += line;
      body += '\n';
    }
  }
  // The last section has no heading after it, so it is stored here.
  close();
  return note;
}

std::optional<DovrinNote> dovrin_note_of(std::string_view text) {
  const std::vector<std::string_view> lines = note_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("# ")) ++i;
  if (i == lines.size()) return std::nullopt;
  DovrinNote note{std::string(core::trim_text(lines[i].substr(2))), {}};
  ++i;
  while (i < lines.size() && core::trim_text(lines[i]).empty()) ++i;
  for (; i < lines.size(); ++i) {
    const std::string_view line = core::trim_text(lines[i]);
    // A blank line or a heading ends the paragraph, so a heading right after the title leaves it
    // empty. Wrapped lines are joined with one blank: "a" and "b" give "a b".
    if (line.empty() || line.starts_with('#')) break;
    if (!note.first_paragraph.empty()) note.first_paragraph += ' ';
    note.first_paragraph += line;
  }
  return note;
}

std::optional<std::string> text_tail(const core::FileBelow& file, std::uint64_t max_bytes) {
  // Only the tail is read: a log may be far larger than what the page shows.
  auto tail = core::read_regular_tail(file, static_cast<std::size_t>(std::min(max_bytes, kTextTailCap)));
  if (!tail || !*tail) return std::nullopt;
  // The cut is made by bytes and may fall inside a character, so the text is repaired here instead
  // of being refused as the note readers do.
  return core::lossy_utf8((*tail)->bytes);
}

Result<std::optional<StatusNote>> read_status_note(const NotePathArgs& args) {
  const core::FileBelow file = TAMLIX_TRY(core::page_file(args.path));
  auto text = utf8_file(file);
  if (!text) return std::optional<StatusNote>();
  return std::optional(status_note_of(*text));
}

Result<std::optional<DovrinNote>> read_dovrin_note(const NotePathArgs& args) {
  const core::FileBelow file = TAMLIX_TRY(core::page_file(args.path));
  auto text = utf8_file(file);
  if (!text) return std::optional<DovrinNote>();
  // None here can also mean that the file was read but has no "# " line.
  return dovrin_note_of(*text);
}

Result<std::optional<std::string>> read_text_tail(const TextTailArgs& args) {
  const core::FileBelow file = TAMLIX_TRY(core::page_file(args.path));
  return text_tail(file, args.max_bytes);
}

ZorvConf read_zorv_conf() {
  // The file the chime reads; without a known home folder, the root's.
  const fs::path file = core::dovrin_conf_location().value_or(core::dovrin_conf_path("/", std::nullopt));
  return ZorvConf{core::read_dovrin_conf(file)};
}

}  // namespace tamlix::reports
