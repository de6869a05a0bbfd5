#pragma once
// Small read-only views of notes and logs for the pages: a project's status
// note by its sections, the heading and first paragraph of the assistant's
// note in a project, the tail of a log, and the owner's dovrin.conf. A file
// that is missing or unreadable is null (an empty map for the configuration),
// so the page shows its calm empty state; the only errors are a path outside
// HQ and the data folder, and the bridge's refusal of bad arguments.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::reports {

struct StatusNote {
  std::string title;
  std::map<std::string, std::string> sections;  // heading to body, in byte order
};
TAMLIX_RECORD(StatusNote, (title), (sections));

struct DovrinNote {
  std::string heading;
  std::string first_paragraph;
};
TAMLIX_RECORD(DovrinNote, (heading), (first_paragraph));

struct ZorvConf {
  std::map<std::string, std::string> values;
};
TAMLIX_RECORD(ZorvConf, (values));

// The most a tail read returns, whatever the page asks for.
inline constexpr std::uint64_t kTextTailCap = 1024 * 1024;

// The note's title (its first "# " line) and its "## " sections.
StatusNote status_note_of(std::string_view text);
// The first "# " heading and the paragraph after it; none without a heading.
std::optional<DovrinNote> dovrin_note_of(std::string_view text);
// The file's last `max_bytes` (at most kTextTailCap) as text, invalid UTF-8
// as U+FFFD; none when it cannot be read. Only the tail is read.
std::optional<std::string> text_tail(const core::FileBelow& file, std::uint64_t max_bytes);

struct NotePathArgs {
  std::string path;
};
TAMLIX_ARGS(NotePathArgs, (path, req));

struct TextTailArgs {
  std::string path;
  std::uint64_t max_bytes = 0;
};
TAMLIX_ARGS(TextTailArgs, (path, req), (max_bytes, req));

// The commands, for a path within HQ or the data folder.
Result<std::optional<StatusNote>> read_status_note(const NotePathArgs& args);
Result<std::optional<DovrinNote>> read_dovrin_note(const NotePathArgs& args);
Result<std::optional<std::string>> read_text_tail(const TextTailArgs& args);
ZorvConf read_zorv_conf();

}  // namespace tamlix::reports
