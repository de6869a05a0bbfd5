/*
 * Carries the table of file types as JSON text inside the program and turns it into a Map on first
 * use. file_type_map passes kFileTypesJson through parse_file_type_map once and then gives callers
 * a reference to that one result.
 */
#include "core/file_types.hpp"

namespace tamlix::core {

// The last line break belongs to the text, so it counts when the bytes are compared with the
// pages' copy. Each extension is listed under one type, and `other` lists none, so no extension
// leads to it directly.
const std::string_view kFileTypesJson = R"json({
  "about": "One colour per file type, the same in every view. The pages read this file; the program carries the same text and sorts files by it (which files the drawer shows as code, which local files it previews).",
  "version": 1,
  "types": [
    {"type": "page", "label": "page", "view": "page", "dark": "#7dd3c0", "light": "#1d7f6c", "exts": ["html", "htm", "xhtml"]},
    {"type": "markdown", "label": "markdown", "view": "markdown", "dark": "#9ece6a", "light": "#4b7a1c", "exts": ["md", "markdown", "mdx"]},
    {"type": "code", "label": "code", "view": "code", "dark": "#7aa2f7", "light": "#2f5ec2", "exts": ["rs", "js", "mjs", "cjs", "jsx", "ts", "tsx", "py", "swift", "kt", "kts", "java", "go", "rb", "php", "c", "h", "cc", "cpp", "hpp", "m", "mm", "cs", "lua", "vim", "sql", "css", "scss", "less", "sh", "bash", "zsh", "fish", "ps1", "gradle", "applescript", "r", "dart", "zig", "ex", "exs", "hs"]},
    {"type": "data", "label": "data", "view": "code", "dark": "#e0af68", "light": "#94650d", "exts": ["json", "jsonc", "jsonl", "yaml", "yml", "toml", "ini", "cfg", "conf", "xml", "plist", "csv", "tsv", "lock"]},
    {"type": "text", "label": "text", "view": "code", "dark": "#c8ccd4", "light": "#4a5060", "exts": ["txt", "log", "diff", "patch", "rst", "org", "tex"]},
    {"type": "pdf", "label": "pdf", "view": "native", "dark": "#f7768e", "light": "#b8304a", "exts": ["pdf"]},
    {"type": "picture", "label": "picture", "view": "native", "dark": "#bb9af7", "light": "#7445c4", "exts": ["png", "jpg", "jpeg", "gif", "webp", "avif", "svg", "heic"]},
    {"type": "media", "label": "media", "view": "native", "dark": "#ff9e64", "light": "#b85a1c", "exts": ["mp4", "m4v", "mov", "webm", "mp3", "m4a", "wav", "ogg"]},
    {"type": "other", "label": "file", "view": "none", "dark": "#9aa0a6", "light": "#5f6368", "exts": []}
  ]
}
)json";

// A text that does not parse gives an empty list without an error or a log line. A slip in the
// table above would therefore show only as files that have no type.
Map parse_file_type_map(std::string_view text) {
  auto map = core::json::read_text<Map>(text);
  return map ? std::move(*map) : Map{};
}

// The text is a constant ready before any code runs, so this may also be called while other static
// objects are being set up.
const Map& file_type_map() {
  // Concurrent first callers wait for the one parse; later ones read it without a lock.
  static const Map map = parse_file_type_map(kFileTypesJson);
  return map;
}

}  // namespace tamlix::core
