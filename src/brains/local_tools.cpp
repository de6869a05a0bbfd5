#include "brains/local_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/json.hpp"

namespace tamlix::brains {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct Param {
  std::string_view name;
  std::string_view type;
  std::string_view description;  // empty: none
};

Json schema(std::initializer_list<Param> params, std::initializer_list<std::string_view> required) {
  Json properties = Json::object();
  for (const Param& p : params) {
    Json prop = {{"type", p.type}};
    if (!p.description.empty()) prop["description"] = p.description;
    properties[std::string(p.name)] = std::move(prop);
  }
  Json out = {{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    Json names = Json::array();
    for (std::string_view r : required) names.push_back(r);
    out["required"] = std::move(names);
  }
  return out;
}

Json build_tools() {
  Json tools = Json::array();
  tools.push_back(tool_definition(
      "read_file",
      "Read a text file. Returns its lines, numbered. Paths are absolute, ~/…, or relative to your working folder. "
      "Long files: pass offset (first line, 1-based) and limit.",
      schema({{"path", "string", ""}, {"offset", "integer", ""}, {"limit", "integer", ""}}, {"path"})));
  tools.push_back(tool_definition("list_dir", "List a folder: its files and folders (folders end in /).",
                                  schema({{"path", "string", "default: your working folder"}}, {})));
  tools.push_back(tool_definition(
      "find_files",
      "Find files by name under a folder (recursive). name is part of the file name, or a pattern with * (e.g. *.md).",
      schema({{"name", "string", ""}, {"path", "string", ""}}, {"name"})));
  tools.push_back(tool_definition(
      "search_files",
      "Search the text of files under a folder (recursive, case-insensitive): lines holding the text, or all of its "
      "words. Returns path:line: text for each match. glob limits it to file names like *.rs.",
      schema({{"text", "string", ""}, {"path", "string", ""}, {"glob", "string", ""}}, {"text"})));
  tools.push_back(tool_definition("write_file",
                                  "Create or replace a whole file with content. Folders on the way are made.",
                                  schema({{"path", "string", ""}, {"content", "string", ""}}, {"path", "content"})));
  tools.push_back(tool_definition(
      "edit_file",
      "Replace old_text with new_text in a file. old_text must appear exactly once (include enough around it).",
      schema({{"path", "string", ""}, {"old_text", "string", ""}, {"new_text", "string", ""}},
             {"path", "old_text", "new_text"})));
  return tools;
}

bool exists_following(const fs::path& path) { return core::sys::stat(path, true).has_value(); }

// "." dropped, ".." takes the name before it away (nothing above the root).
fs::path normal_absolute(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(s);
  }
  fs::path out("/");
  for (const std::string& n : names) out /= n;
  return out;
}

// The bytes of a file, read through one descriptor so that what was measured
// is what is read; a device or pipe neither blocks nor runs on past the cap.
Result<std::string> read_capped(const fs::path& path, std::uintmax_t cap) {
  auto read = [&]() -> Result<std::string> {
    const core::sys::Fd fd = TAMLIX_TRY(core::sys::open(path, {.flags = O_RDONLY | O_NONBLOCK}));
    // One byte past the cap tells the caller that there was more.
    return core::sys::read_all(fd, static_cast<std::size_t>(std::min<std::uintmax_t>(cap, SIZE_MAX - 1)) + 1, path);
  }();
  if (!read) return fail(fmt::format("{}: {}", core::path_text(path), core::sys::system_reason(read.error())));
  return read;
}

std::vector<std::string> words_at_space(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word.append(text.substr(at, i - at));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

Json tool_definition(std::string_view name, std::string_view description, Json parameters) {
  return Json{{"type", "function"},
              {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

const Json& local_file_tools() {
  static const Json tools = build_tools();
  return tools;
}

std::string local_tools_prompt(const fs::path& cwd, const std::vector<fs::path>& folders) {
  std::string others;
  for (const fs::path& f : folders) {
    if (core::same_path(f, cwd)) continue;
    if (!others.empty()) others += ", ";
    others += core::path_text(f);
  }
  const std::string also = others.empty() ? std::string() : fmt::format(" (you may also use {})", others);
  return fmt::format(
      "\n\n---\n\nYou can act on files on his computer with these tools: read_file, list_dir, find_files, "
      "search_files, write_file, edit_file. Your working folder is {}{}. Use the tools whenever his message needs a "
      "file read, found or changed; never claim you read or changed a file you did not. A path outside your folders, "
      "or a protected file, asks him on screen first; if he says no, do not try another way, tell him. You have no "
      "shell and cannot run commands or dispatch teams on this brain.",
      core::path_text(cwd), also);
}

ToolKind tool_kind(std::string_view name) {
  if (name == "list_dir" || name == "read_file" || name == "find_files" || name == "search_files")
    return ToolKind::read;
  if (name == "write_file" || name == "edit_file") return ToolKind::write;
  return ToolKind::unknown;
}

Result<std::optional<fs::path>> resolve_tool_path(std::string_view tool, const Json& args, const ToolPlaces& places) {
  if (tool_kind(tool) == ToolKind::unknown) return std::optional<fs::path>();
  std::string text(core::trim_text(core::json::text_of(args, "path")));
  if (text.empty()) {
    if (tool == "list_dir" || tool == "find_files" || tool == "search_files")
      return std::optional<fs::path>(places.cwd);
    return fail("path is required");
  }
  if (text.find('\0') != std::string::npos) return fail("that is not a path");
  if (text.starts_with("file://")) text.erase(0, 7);
  text = expand_tilde(text, places.home);
  const fs::path joined = text.starts_with('/') ? fs::path(text) : places.cwd / text;
  fs::path existing = normal_absolute(joined);

  std::vector<fs::path> set_aside;
  while (!exists_following(existing) && existing.has_relative_path()) {
    set_aside.push_back(existing.filename());
    existing = existing.parent_path();
  }
  fs::path out = canonical_or_same(existing);
  for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) out /= *it;
  return std::optional<fs::path>(std::move(out));
}

std::string expand_tilde(std::string_view path, const fs::path& home) {
  if (path == "~") return home.string();
  if (path.starts_with("~/")) return (home / path.substr(2)).string();
  return std::string(path);
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

ToolStreamView local_tool_args(std::string_view tool, const Json& args, const std::optional<fs::path>& path) {
  const std::string where = path ? core::path_text(*path) : std::string();
  auto arg = [&](const char* key) { return core::json::text_of(args, key); };
  if (tool == "list_dir") return {"LS", Json{{"path", where}}};
  if (tool == "read_file") return {"Read", Json{{"file_path", where}}};
  if (tool == "edit_file")
    return {"Edit", Json{{"file_path", where}, {"old_string", arg("old_text")}, {"new_string", arg("new_text")}}};
  if (tool == "write_file") return {"Write", Json{{"file_path", where}, {"content", arg("content")}}};
  if (tool == "find_files") return {"Glob", Json{{"path", where}, {"pattern", arg("name")}}};
  if (tool == "search_files") return {"Grep", Json{{"path", where}, {"pattern", arg("text")}}};
  return {"Unknown", args};
}

Result<std::string> read_file_text(const fs::path& path) {
  const auto looked = core::sys::stat(path, true);
  if (!looked) return fail(fmt::format("{}: {}", core::path_text(path), core::sys::system_reason(looked.error())));
  const struct stat& st = *looked;
  if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a folder; use list_dir", core::path_text(path)));
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > read_file_max_bytes) return fail(fmt::format("{} is {} bytes, too big to read here", core::path_text(path), size));
  std::string bytes = TAMLIX_TRY(read_capped(path, read_file_max_bytes));
  if (bytes.size() > read_file_max_bytes)
    return fail(fmt::format("{} is {} bytes, too big to read here", core::path_text(path), bytes.size()));
  if (bytes.find('\0') != std::string::npos) return fail(fmt::format("{} is not a text file", core::path_text(path)));
  return core::lossy_utf8(bytes);
}

Result<void> refuse_link(const fs::path& path) {
  if (auto st = core::sys::stat(path, false); st && S_ISLNK(st->st_mode))
    return fail(fmt::format("{} is a link; not written through", core::path_text(path)));
  return {};
}

Result<std::string> edit_once(const fs::path& path, std::string_view old_text, std::string_view new_text) {
  if (old_text.empty()) return fail("old_text is empty; use write_file to make a new file");
  TAMLIX_TRY(refuse_link(path));
  std::string text = TAMLIX_TRY(read_file_text(path));
  std::size_t count = 0;
  std::size_t first = std::string::npos;
  for (std::size_t at = text.find(old_text); at != std::string::npos; at = text.find(old_text, at + old_text.size())) {
    if (count++ == 0) first = at;
  }
  if (count == 0)
    return fail(fmt::format("old_text is not in {}; read_file it and copy the text exactly", core::path_text(path)));
  if (count > 1)
    return fail(fmt::format("old_text appears {} times in {}; include more around it so it is one", count,
                            core::path_text(path)));
  text.replace(first, old_text.size(), new_text);
  TAMLIX_TRY(core::write_file_atomic(path, text));
  return fmt::format("edited {}", core::path_text(path));
}

void search_file_lines(const fs::path& path, std::string_view query, std::vector<std::string>& lines) {
  if (lines.size() >= search_max_lines) return;
  if (auto st = core::sys::stat(path, true); !st || static_cast<std::uintmax_t>(st->st_size) > search_file_max_bytes)
    return;
  auto bytes = read_capped(path, search_file_max_bytes);
  if (!bytes || bytes->size() > search_file_max_bytes || bytes->find('\0') != std::string::npos) return;
  const std::vector<std::string> words = words_at_space(query);
  const std::string text = core::lossy_utf8(*bytes);
  const std::string where = core::path_text(path);
  std::size_t number = 0;
  for (std::string_view line : text_lines(text)) {
    ++number;
    const std::string lower = core::lower_text(line);
    bool hit = lower.find(query) != std::string::npos;
    if (!hit && words.size() >= 2)
      hit = std::ranges::all_of(words, [&](const std::string& w) { return lower.find(w) != std::string::npos; });
    if (!hit) continue;
    lines.push_back(fmt::format("{}:{}: {}", where, number, core::first_chars_view(core::trim_text(line), search_line_max_chars)));
    if (lines.size() >= search_max_lines) return;
  }
}

bool name_matches(std::string_view pattern_in, std::string_view name_in) {
  const std::string pattern = core::lower_text(pattern_in);
  const std::string name = core::lower_text(name_in);
  if (pattern.find('*') == std::string::npos) return name.find(pattern) != std::string::npos;
  std::vector<std::string_view> pieces;
  std::string_view rest = pattern;
  for (std::size_t star = rest.find('*'); star != std::string_view::npos; star = rest.find('*')) {
    pieces.push_back(rest.substr(0, star));
    rest.remove_prefix(star + 1);
  }
  pieces.push_back(rest);

  if (!name.starts_with(pieces.front())) return false;
  std::size_t pos = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t at = name.find(pieces[i], pos);
    if (at == std::string::npos) return false;
    pos = at + pieces[i].size();
  }
  const std::string_view last = pieces.back();
  return name.size() >= pos + last.size() && name.ends_with(last);
}

std::optional<fs::path> next_sub_folder(fs::directory_iterator& listing) {
  std::error_code ec;
  while (listing != fs::directory_iterator()) {
    fs::path entry = listing->path();
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    if (is_dir_path(entry)) return entry;
  }
  return std::nullopt;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (next > end && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

bool is_dir_path(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  return st && S_ISDIR(st->st_mode);
}

}  // namespace tamlix::brains
