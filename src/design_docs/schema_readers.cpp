/*
 * Builds dependency maps by scanning source text: one for a Tauri app, one for a Swift package
 * manifest. Comments are blanked at unchanged length, so an offset found in the blanked code still
 * gives the right line of the file. The small helpers split argument lists and find labels, calls
 * and module names, passing offsets along with the text for use as evidence. The Tauri reader has
 * to go through the Rust files before the frontend, because invoke calls are looked up in the
 * commands gathered there. The Swift reader likewise gathers target names before drawing edges to
 * them.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"
#include "design_docs/doc_words.hpp"
#include "design_docs/schema_map.hpp"
#include "design_docs/source_scan.hpp"

namespace tamlix::design_docs {

namespace fs = std::filesystem;

namespace {

// Bytes outside ASCII end an identifier. '$' counts because frontend command names are checked
// with this too.
bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool has(const std::vector<std::string>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Trims the front alone and leaves '\n' out, since it is given single lines from line_starts.
std::string_view left_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\v' || s.front() == '\f'))
    s.remove_prefix(1);
  return s;
}

// Gives "" when position i holds no identifier character. i may equal t.size() but not exceed it,
// as substr would throw.
std::string ident_at(std::string_view t, std::size_t i) {
  std::size_t end = i;
  while (end < t.size() && ident_char(t[end])) ++end;
  return std::string(t.substr(i, end - i));
}

// One function marked as a Tauri command: where it stands (line counted from 1) and which other
// modules its text refers to.
struct Declaration {
  std::string file;
  std::size_t line = 0;
  std::set<std::string> uses;
};

// ---- Swift manifest pieces ----

struct Item {
  // A view into the text that was split, so that text has to outlive the item.
  std::string_view text;
  // Counted from the start of the whole file, not of the split text, so that line_of can be
  // applied to it.
  std::size_t offset;
};

// Splits at commas outside brackets and strings, trims the pieces and drops empty ones, so a
// trailing comma yields nothing. Example: "a, f(b, c)," with base 10 gives "a" at 10 and "f(b, c)"
// at 13; the comma between b and c is at depth 1 and does not split.
std::vector<Item> top_items(std::string_view t, std::size_t base) {
  std::vector<Item> items;
  int depth = 0;
  std::size_t start = 0;
  const auto push = [&](std::size_t end) {
    std::size_t a = start, b = end;
    while (a < b && core::is_unicode_space(static_cast<unsigned char>(t[a]))) ++a;
    while (b > a && core::is_unicode_space(static_cast<unsigned char>(t[b - 1]))) --b;
    if (b > a) items.push_back({t.substr(a, b - a), base + a});
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // Commas and brackets inside a string must not split or change the depth. A backslash skips
    // the character after it, so an escaped quote does not end the string.
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      push(i);
      start = i + 1;
    }
  }
  // The last item has no comma after it and is pushed here.
  push(t.size());
  return items;
}

// Owns a copy of the text, so it can be kept after the item it came from is gone. For a list the
// text is what stands between the brackets.
struct Value {
  std::string text;
  std::size_t offset = 0;  // of the list's inside, for lists
  bool list = false;
};

// Finds the first top-level argument "label: value" whose value is a list or a quoted string;
// other values are passed over and the search goes on. Example: `name: "App"` with base 100 has
// its colon at 4 and its quote at 6, giving App with offset 106.
std::optional<Value> labelled(std::string_view args, std::size_t base, std::string_view label) {
  for (const auto& item : top_items(args, base)) {
    if (!item.text.starts_with(label)) continue;
    std::size_t i = label.size();
    while (i < item.text.size() && core::is_unicode_space(static_cast<unsigned char>(item.text[i]))) ++i;
    // Demanding the colon keeps the label "target" from matching an argument called "targets".
    if (i >= item.text.size() || item.text[i] != ':') continue;
    ++i;
    while (i < item.text.size() && core::is_unicode_space(static_cast<unsigned char>(item.text[i]))) ++i;
    if (i < item.text.size() && item.text[i] == '[') {
      const auto close = matching_bracket(item.text, i);
      if (!close) continue;
      return Value{std::string(item.text.substr(i + 1, *close - i - 1)), item.offset + i + 1, true};
    }
    if (auto q = quoted_at(item.text, i)) return Value{std::move(q->first), item.offset + i, false};
  }
  return std::nullopt;
}

struct Call {
  std::string name;
  std::string_view args;
  std::size_t args_offset;
};

// Reads an item of the form .name(args); what follows the closing bracket is ignored. Example:
// `.target(name: "A")` at offset 50 has its bracket at 7, so the arguments start at 58.
std::optional<Call> member_call(const Item& item) {
  if (!item.text.starts_with('.')) return std::nullopt;
  const std::string name = ident_at(item.text, 1);
  const std::size_t paren = 1 + name.size();
  if (name.empty() || paren >= item.text.size() || item.text[paren] != '(') return std::nullopt;
  const auto close = matching_bracket(item.text, paren);
  if (!close) return std::nullopt;
  return Call{name, item.text.substr(paren + 1, *close - paren - 1), item.offset + paren + 1};
}

// Joins the run of // lines directly above a declaration. The line number comes from the blanked
// text and the words from the original; this works because both have the same line feeds.
std::optional<std::string> comment_above(std::string_view blanked, std::string_view original, std::size_t offset) {
  const std::size_t line = line_of(blanked, offset) - 1;  // index of the declaration's line
  const auto lines = core::split_lines(original);
  std::vector<std::string_view> parts;
  // The test comes before the decrement, so the walk starts one line above the declaration and
  // does not run at all for one on the first line. A blank line or code ends it.
  for (std::size_t i = line; i-- > 0 && i < lines.size();) {
    const std::string_view t = core::trim_text(lines[i]);
    if (!t.starts_with("//")) break;
    parts.push_back(core::trim_text(t.substr(2)));
  }
  if (parts.empty()) return std::nullopt;
  // The lines were gathered from the bottom up.
  std::reverse(parts.begin(), parts.end());
  std::string joined;
  for (auto p : parts) joined += (joined.empty() ? "" : " ") + std::string(p);
  return cut_chars(joined, 240);
}

}  // namespace

// Finds crate::name, super::name and names grouped in braces after either, and for the entry file
// also a bare name:: path. A result is the module with its offset in t; repeated references are
// kept.
std::vector<std::pair<std::string, std::size_t>> module_refs(std::string_view t, const std::vector<std::string>& modules,
                                                             bool entry) {
  std::vector<std::pair<std::string, std::size_t>> refs;
  for (std::size_t at = t.find("::"); at != std::string_view::npos; at = t.find("::", at + 2)) {
    std::size_t start = at;
    while (start > 0 && ident_char(t[start - 1])) --start;
    const std::string_view before = t.substr(start, at - start);
    if (before == "crate" || before == "super") {
      const std::size_t after = at + 2;
      if (after < t.size() && t[after] == '{') {
        // Without a closing brace the group runs to the end of the text. The loop below includes i
        // == close, because the last name in a group has no comma after it.
        const std::size_t close = matching_bracket(t, after).value_or(t.size());
        int depth = 0;
        std::size_t piece = after + 1;
        for (std::size_t i = after + 1; i <= close && i <= t.size(); ++i) {
          const bool end = i == close || i == t.size();
          if (!end && t[i] == '{') ++depth;
          if (!end && t[i] == '}') --depth;
          // Commas in nested groups are at depth 1 or more and do not split: `crate::{a, b::{c,
          // d}}` yields the pieces a and b, not c and d.
          if (end || (t[i] == ',' && depth == 0)) {
            std::size_t j = piece;
            while (j < i && core::is_unicode_space(static_cast<unsigned char>(t[j]))) ++j;
            const std::string name = ident_at(t.substr(0, i), j);
            if (has(modules, name)) refs.emplace_back(name, piece);
            piece = i + 1;
          }
        }
      } else {
        const std::string name = ident_at(t, after);
        if (has(modules, name)) refs.emplace_back(name, start);
      }
    } else if (entry && has(modules, before) && (start == 0 || t[start - 1] != ':')) {
      // The test for a ':' in front keeps `crate::a::run` from counting a twice, and
      // `other::a::run` from counting it as a module of this crate.
      refs.emplace_back(std::string(before), start);
    }
  }
  return refs;
}

// The Rust half gives module nodes, "uses" edges and the table of commands; the frontend half
// gives pages, scripts and "ipc" edges into the Rust nodes. When the frontend cannot be located,
// the Rust half is still returned.
ReaderResult tauri_app_map(ReaderContext& ctx) {
  const fs::path& root = ctx.root;
  const fs::path src = root / "src-tauri" / "src";
  NodeMap nodes;
  EdgeMap edges;
  std::vector<fs::path> rust;
  collect_files(src, {"rs"}, rust);
  // Keeps files directly in src, because a module name is later turned back into the path
  // src/<name>.rs.
  std::erase_if(rust, [&](const fs::path& f) { return f.parent_path() != src; });
  std::error_code ec;
  // main.rs is the entry if it exists, otherwise lib. With ec passed, a file system error counts
  // as "not there" instead of throwing.
  const std::string entry_stem = fs::is_regular_file(src / "main.rs", ec) ? "main" : "lib";
  // Has to be complete before the loop below, since references in one file are checked against the
  // names of all the others.
  std::vector<std::string> modules;
  for (const auto& f : rust)
    if (const std::string stem = f.stem().string(); stem != "main" && stem != "lib") modules.push_back(stem);
  std::map<std::string, std::string> module_files;
  // Several functions may share a command name across files or build variants, so a name leads to
  // a list.
  std::map<std::string, std::vector<Declaration>> commands;

  for (const auto& file : rust) {
    const auto text = read_project_file(ctx, file);
    if (!text) continue;
    const std::string stem = file.stem().string();
    const std::string shown = display_path(root, file);
    const bool entry = stem == entry_stem;
    std::string code = strip_comments(*text, SourceMode::Rust);
    const auto lines = line_starts(code);
    // Everything from the first #[cfg(test)] line onwards is dropped, so that references made by
    // tests add no edges.
    for (const auto& [offset, line] : lines)
      if (left_trimmed(line).starts_with("#[cfg(test)]")) {
        // After this the views in lines no longer match code, so the loop stops and code_lines is
        // built afresh.
        code.resize(offset);
        break;
      }
    const auto code_lines = line_starts(code);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < code_lines.size(); ++i) {
      // The closing bracket is left out of the pattern so that the attribute with arguments
      // matches as well.
      if (!left_trimmed(code_lines[i].second).starts_with("#[tauri::command")) continue;
      std::optional<std::pair<std::string, std::size_t>> found;
      // Looks at the attribute's line and the nine after it, which leaves room for further
      // attributes. "fn " must start the line or follow a space, as in `pub async fn save`.
      for (std::size_t j = i; j < std::min(code_lines.size(), i + 10) && !found; ++j) {
        const std::string_view l = code_lines[j].second;
        const auto at = l.find("fn ");
        if (at == std::string_view::npos || (at > 0 && l[at - 1] != ' ')) continue;
        const std::string name = ident_at(l, at + 3);
        if (!name.empty()) found.emplace(name, j);
      }
      if (!found) continue;
      const std::size_t fn_line = found->second;
      // Used when no end is found below: the body then runs to the last line. code_lines cannot be
      // empty inside this loop, so the subtraction does not wrap.
      std::size_t body_end = code_lines.size() - 1;
      for (std::size_t j = fn_line; j < code_lines.size(); ++j) {
        std::string_view l = code_lines[j].second;
        while (!l.empty() && core::is_unicode_space(static_cast<unsigned char>(l.back()))) l.remove_suffix(1);
        // Just the right side was trimmed, so this matches a brace in the first column and not the
        // indented braces of inner blocks.
        if (l == "}") {
          body_end = j;
          break;
        }
        // The next command attribute also ends the body, so that its references are not credited
        // to this function.
        if (j > fn_line && left_trimmed(code_lines[j].second).starts_with("#[tauri::command")) {
          body_end = j - 1;
          break;
        }
      }
      // The range begins at the fn line, so modules named in the signature count as uses too.
      const std::size_t body_start_off = code_lines[fn_line].first;
      const std::size_t body_end_off = code_lines[body_end].first + code_lines[body_end].second.size();
      Declaration d{shown, fn_line + 1, {}};
      for (auto& [m, off] : module_refs(std::string_view(code).substr(body_start_off, body_end_off - body_start_off),
                                        modules, entry))
        if (m != stem) d.uses.insert(m);
      commands[found->first].push_back(std::move(d));
      // Variants of one function standing next to each other are listed once here, while commands
      // keeps them all.
      if (names.empty() || names.back() != found->first) names.push_back(found->first);
      // The loop's ++i then resumes on the line after the body, which may be the next attribute.
      i = body_end;
    }
    MapNode node;
    node.id = shown;
    node.label = entry ? stem + ".rs" : stem;
    node.group = "Rust (src-tauri/src)";
    node.kind = entry ? "entry" : "module";
    // Read from the original text, as the comments are blanked in code. The longer prefixes come
    // first because the first match is the one cut off.
    node.role = leading_comment(*text, {"//!", "///", "//"});
    node.source = shown;
    // Line feeds plus one for a last line without one: "a\nb" and "a\nb\n" both count as 2 lines,
    // and an empty file as 0.
    const auto feeds = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
    node.detail.push_back(fmt::format("{} lines", feeds + (!text->empty() && text->back() != '\n' ? 1 : 0)));
    if (!names.empty()) {
      std::string joined;
      for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
      node.detail.push_back(fmt::format("{} #[tauri::command] fn(s): {}", names.size(), cut_chars(joined, 600)));
    }
    nodes[shown] = std::move(node);
    module_files[stem] = shown;
    // Scans the whole file, not just the commands, and records the line of the reference as
    // evidence.
    for (const auto& [m, off] : module_refs(code, modules, entry)) {
      if (m == stem) continue;
      add_edge(edges, shown, display_path(root, src / (m + ".rs")), "uses", std::nullopt,
               fmt::format("{}:{}", shown, line_of(code, off)));
    }
  }

  // Shared by the exits below, and sees the maps as filled so far. Nodes are copied, not moved,
  // because connected_edges still needs the map.
  const auto finish = [&]() -> ReaderResult {
    std::vector<MapNode> list;
    for (auto& [id, n] : nodes) list.push_back(n);
    return {std::move(list), connected_edges(edges, nodes)};
  };
  const auto conf = read_project_file(ctx, root / "src-tauri" / "tauri.conf.json");
  std::optional<std::string> dist;
  if (conf)
    if (auto parsed = core::json::parse_text(*conf)) {
      const auto ptr = core::json::Json::json_pointer("/build/frontendDist");
      if (parsed->contains(ptr) && parsed->at(ptr).is_string()) dist = parsed->at(ptr).get<std::string>();
    }
  // Also reached when the file cannot be read or parsed, or when the value is not a string.
  if (!dist) {
    ctx.notes.emplace_back("tauri.conf.json has no build.frontendDist; the frontend is not in this map");
    return finish();
  }
  if (dist->find("://") != std::string::npos) {
    ctx.notes.push_back(fmt::format("frontendDist is a URL ({}); the frontend is not in this map", *dist));
    return finish();
  }
  // The setting is taken relative to src-tauri, so "../ui" means the folder ui in the project
  // root.
  const fs::path web = normalize_path(root / "src-tauri" / *dist);
  if (!fs::is_directory(web, ec)) return finish();
  const std::string group = fmt::format("webview ({})", display_path(root, web));
  std::vector<fs::path> files;
  collect_files(web, {"js", "mjs", "html"}, files);
  // A set, so a name invoked in many places appears once in the note.
  std::set<std::string> unknown;
  for (const auto& file : files) {
    const auto text = read_project_file(ctx, file);
    if (!text) continue;
    const std::string shown = display_path(root, file);
    if (file.extension() == ".html") {
      MapNode page = file_node(root, file, web, group, std::nullopt, "page");
      page.detail = {"HTML page"};
      nodes[shown] = std::move(page);
      for (const auto& [s, line] : script_sources(*text))
        if (auto target = resolve_script_src(s, file, web))
          add_edge(edges, shown, display_path(root, *target), "loads", std::nullopt, fmt::format("{}:{}", shown, line));
      continue;
    }
    nodes[shown] = file_node(root, file, web, group, text, "module");
    const std::string code = strip_comments(*text, SourceMode::JavaScript);
    for (const auto& [spec, line] : import_specifiers(code))
      if (auto target = resolve_module(spec, file, web))
        add_edge(edges, shown, display_path(root, *target), "import", std::nullopt, fmt::format("{}:{}", shown, line));
    // A call counts when a bracket and then a quoted name follow the word; a name held in a
    // variable is passed over.
    for (const auto at : word_positions(code, "invoke")) {
      std::size_t i = at + 6;
      while (i < code.size() && core::is_unicode_space(static_cast<unsigned char>(code[i]))) ++i;
      if (i >= code.size() || code[i] != '(') continue;
      ++i;
      while (i < code.size() && core::is_unicode_space(static_cast<unsigned char>(code[i]))) ++i;
      const auto q = quoted_at(code, i);
      // Refuses text that cannot be a plain command name, such as a template with `${x}`, whose
      // braces are not in the accepted characters.
      if (!q || q->first.empty() ||
          !std::all_of(q->first.begin(), q->first.end(), [](char c) { return ident_char(c) || c == '-' || c == '|' || c == ':'; }))
        continue;
      const std::string& name = q->first;
      const std::string from_evidence = fmt::format("{}:{}", shown, line_of(code, at));
      if (name.starts_with("plugin:")) {
        // The plugin is what stands between the 7 characters of "plugin:" and the '|':
        // "plugin:fs|read" gives fs. Without a '|' it is the rest of the name.
        const std::string plugin = name.substr(7, name.find('|') == std::string::npos ? std::string::npos : name.find('|') - 7);
        const std::string id = "ext:tauri-plugin-" + plugin;
        // Calls to one plugin share a node, whose detail names the first command seen; the edges
        // carry the other names.
        if (!nodes.contains(id))
          nodes[id] = MapNode{id, "tauri-plugin-" + plugin, "external", "external", std::nullopt, "",
                              {fmt::format("invoked as \"{}\" from the frontend", name)}};
        add_edge(edges, shown, id, "ipc", name, from_evidence);
        continue;
      }
      const auto it = commands.find(name);
      if (it == commands.end()) {
        unknown.insert(name);
        continue;
      }
      for (const auto& d : it->second) {
        const std::string evidence = fmt::format("{} \u2192 {}:{} fn {}", from_evidence, d.file, d.line, name);
        // A command that uses no other module is linked to its own file. Otherwise the edges go to
        // the modules it uses, and the declaring file shows up in the evidence alone: a command in
        // main.rs that calls crate::store is drawn as an edge to store.rs.
        if (d.uses.empty()) {
          add_edge(edges, shown, d.file, "ipc", name, evidence);
          continue;
        }
        for (const auto& m : d.uses)
          if (const auto mf = module_files.find(m); mf != module_files.end())
            add_edge(edges, shown, mf->second, "ipc", name, evidence);
      }
    }
  }
  if (!unknown.empty()) {
    std::string joined;
    for (const auto& n : unknown) joined += (joined.empty() ? "" : ", ") + n;
    ctx.notes.push_back(fmt::format("invoked from the frontend with no #[tauri::command] fn of that name in src-tauri/src: {}", joined));
  }
  return finish();
}

// Reads Package.swift in three steps: targets, then their dependencies, then products. The last
// two draw edges to targets found in the first. An unreadable manifest gives an empty result.
ReaderResult swift_package_map(ReaderContext& ctx) {
  const fs::path& root = ctx.root;
  const auto text = read_project_file(ctx, root / "Package.swift");
  if (!text) return {};
  const std::string code = strip_comments(*text, SourceMode::Swift);
  const auto open = code.find("Package(");
  if (open == std::string::npos) {
    ctx.notes.emplace_back("Package.swift has no Package( \u2026 ) call");
    return {};
  }
  // "Package" has 7 letters, so this is the position of the opening bracket.
  const std::size_t paren = open + 7;
  const auto close = matching_bracket(code, paren);
  if (!close) return {};
  // A view into code, with args_offset as its place there; the offsets derived from it therefore
  // suit line_at.
  const std::string_view args = std::string_view(code).substr(paren + 1, *close - paren - 1);
  const std::size_t args_offset = paren + 1;
  NodeMap nodes;
  EdgeMap edges;
  std::vector<std::string> known;
  // Set aside until all targets are known, since a target may depend on one declared further down.
  std::vector<std::pair<std::string, Value>> dependencies;
  const auto line_at = [&](std::size_t offset) { return fmt::format("Package.swift:{}", line_of(code, offset)); };

  // Looks at the top-level arguments of Package, so the targets list inside a product is not
  // mistaken for this one.
  if (const auto targets = labelled(args, args_offset, "targets"); targets && targets->list) {
    for (const auto& item : top_items(targets->text, targets->offset)) {
      const auto call = member_call(item);
      if (!call) continue;
      const auto name = labelled(call->args, call->args_offset, "name");
      if (!name || name->list) continue;
      const bool test = call->name == "testTarget";
      // The package manager's usual folders, used unless the target gives a path of its own, which
      // is taken from the package root.
      fs::path folder = root / (test ? "Tests" : "Sources") / name->text;
      if (const auto path = labelled(call->args, call->args_offset, "path"); path && !path->list) folder = root / path->text;
      std::error_code ec;
      const bool exists = fs::is_directory(folder, ec);
      std::vector<fs::path> swift;
      if (exists) collect_files(folder, {"swift"}, swift);
      MapNode node;
      node.id = "target:" + name->text;
      node.label = name->text;
      node.group = test ? "tests" : "targets";
      node.kind = call->name == "executableTarget" ? "entry" : test ? "test" : "target";
      node.role = comment_above(code, *text, item.offset);
      // A target whose folder is missing still gets a node, with the manifest as its source and a
      // count of 0 files.
      node.source = exists ? display_path(root, folder) : "Package.swift";
      node.detail.push_back("." + call->name);
      node.detail.push_back(fmt::format("{} Swift file(s) in {}", swift.size(), display_path(root, folder)));
      // Lists at most 40 files and sums up the rest: 45 files give 40 paths and "5 more".
      for (std::size_t i = 0; i < std::min<std::size_t>(40, swift.size()); ++i)
        node.detail.push_back(display_path(folder, swift[i]));
      if (swift.size() > 40) node.detail.push_back(fmt::format("\u2026 and {} more", swift.size() - 40));
      nodes[node.id] = std::move(node);
      known.push_back(name->text);
      if (auto deps = labelled(call->args, call->args_offset, "dependencies"); deps && deps->list)
        dependencies.emplace_back(name->text, std::move(*deps));
    }
  }
  for (const auto& [target, deps] : dependencies) {
    const std::string from = "target:" + target;
    for (const auto& item : top_items(deps.text, deps.offset)) {
      const std::string evidence = line_at(item.offset);
      // A plain string makes an edge if it names a target of this package; otherwise it is
      // skipped.
      if (auto q = quoted_at(item.text, 0)) {
        if (has(known, q->first)) add_edge(edges, from, "target:" + q->first, "depends", std::nullopt, evidence);
        continue;
      }
      const auto call = member_call(item);
      if (!call) continue;
      const auto name = labelled(call->args, call->args_offset, "name");
      if (!name || name->list) continue;
      if (call->name == "target" || call->name == "byName") {
        if (has(known, name->text)) add_edge(edges, from, "target:" + name->text, "depends", std::nullopt, evidence);
      } else if (call->name == "product") {
        const auto package = labelled(call->args, call->args_offset, "package");
        // The node stands for the package, falling back to the product's name when no package is
        // given.
        const std::string pkg = package && !package->list ? package->text : name->text;
        const std::string id = "ext:" + pkg;
        // try_emplace leaves an existing node alone, so targets using the same package share it
        // and add their product lines to it.
        auto [it, fresh] = nodes.try_emplace(id, MapNode{id, pkg, "external", "external", std::nullopt, "Package.swift", {}});
        const std::string line = "product " + name->text;
        if (!has(it->second.detail, line)) it->second.detail.push_back(line);
        add_edge(edges, from, id, "depends", name->text, evidence);
      }
    }
  }
  if (const auto products = labelled(args, args_offset, "products"); products && products->list) {
    for (const auto& item : top_items(products->text, products->offset)) {
      const auto call = member_call(item);
      if (!call) continue;
      const auto name = labelled(call->args, call->args_offset, "name");
      if (!name || name->list) continue;
      const std::string id = "product:" + name->text;
      nodes[id] = MapNode{id, name->text, "products", "product", comment_above(code, *text, item.offset), "Package.swift",
                          {fmt::format(".{} product", call->name)}};
      // The evidence is the line of the product, not that of the target name in its list.
      if (const auto targets = labelled(call->args, call->args_offset, "targets"); targets && targets->list)
        for (const auto& t : top_items(targets->text, targets->offset))
          if (auto q = quoted_at(t.text, 0); q && has(known, q->first))
            add_edge(edges, id, "target:" + q->first, "depends", std::nullopt, line_at(item.offset));
    }
  }
  std::vector<MapNode> list;
  for (auto& [id, n] : nodes) list.push_back(n);
  return {std::move(list), connected_edges(edges, nodes)};
}

}  // namespace tamlix::design_docs
