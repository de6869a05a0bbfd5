/*
 * Covers the path from a project's source text to the map of its parts. The scanning helpers find
 * comments, imports and script tags; the walk helpers decide which files may be read and what a
 * module name points to; the Node reader joins these into nodes and edges. The reply tests then
 * check the status and reason given for each outcome, and that a schema written by hand takes the
 * place of a derived one. Files are made in temporary folders, and the exact reasons are part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "design_docs/schema_map.hpp"
#include "design_docs/source_scan.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(SourceScan, CommentsAreBlankedAndLiteralsKept) {
  // Comments turn into spaces of the same length and line breaks stay, so offsets and line numbers
  // in the result still fit the source. The slashes inside the quoted address are no comment.
  const std::string js = "const u = \"http://x\"; // note\n/* a\nb */ x";
  const std::string out = strip_comments(js, SourceMode::JavaScript);
  EXPECT_EQ(out.size(), js.size());
  EXPECT_EQ(out, "const u = \"http://x\";        \n    \n     x");
  const std::string nested = "/* a /* b */ c */x";
  // Rust's block comments nest, so the first closing mark ends only the inner one and 17
  // characters go blank. JavaScript stops at that first mark, after 12.
  EXPECT_EQ(strip_comments(nested, SourceMode::Rust), std::string(17, ' ') + "x");
  EXPECT_EQ(strip_comments(nested, SourceMode::JavaScript), std::string(12, ' ') + " c */x");
  // A raw string ends at a quote followed by its hash sign, so the inner quote doesn't close it
  // and the slashes after it are still text.
  EXPECT_EQ(strip_comments("let s = r#\"a \" // b\"#; // c", SourceMode::Rust), "let s = r#\"a \" // b\"#;     ");
  // The quote mark here starts a lifetime, not a character literal; taking it for one would
  // swallow code or hide the real comment.
  EXPECT_EQ(strip_comments("fn f<'a>(x: &'a str) {} // z", SourceMode::Rust), "fn f<'a>(x: &'a str) {}     ");
  // Swift has no strings in single quotes, so the slashes do start a comment.
  EXPECT_EQ(strip_comments("let s = 'a // b'", SourceMode::Swift), "let s = 'a      ");
}

TEST(SourceScan, WordsQuotesBracketsAndSummaries) {
  // A match has to be a whole word, and the dollar sign counts as part of a word, which rules out
  // the first and the last candidate.
  EXPECT_EQ(word_positions("imports import $import", "import"), std::vector<std::size_t>{8});
  // A line break before the closing quote means there is no string.
  EXPECT_EQ(quoted_at("'ab\ncd'", 0), std::nullopt);
  const auto q = quoted_at(R"("a\"b" rest)", 0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->first, R"(a\"b)");
  // The second value is the place just after the closing quote. The escaped quote at 3 doesn't end
  // the text, the one at 5 does, so it is 6.
  EXPECT_EQ(q->second, 6u);
  // The bracket inside the quotes is skipped and the inner pair is counted, so the partner of the
  // one at 1 is at 13.
  EXPECT_EQ(matching_bracket(R"x(f(a, ")", (b)) x)x", 1), 13u);
  // The first paragraph of the comment is the summary: its lines are joined, and the empty comment
  // line keeps the licence out.
  EXPECT_EQ(leading_comment("\n\n// One line\n// two line\n//\n// Licence: MIT\n", {"*/", "///", "//", "/**", "*"}),
            "One line two line");
  // The limit includes the ellipsis: 241 letters become 239 and the mark, 240 characters together.
  // A text of exactly 240 is left alone.
  EXPECT_EQ(cut_chars(std::string(241, 'a'), 240), std::string(239, 'a') + "\u2026");
  EXPECT_EQ(cut_chars(std::string(240, 'a'), 240), std::string(240, 'a'));
  // Re-exports, imports for effect and dynamic imports count, even with spaces around the bracket.
  // A method that happens to be called import doesn't.
  const auto imports = import_specifiers(
      "import a from './a.js';\nexport { b } from \"./b\";\nimport './c.css';\nconst d = await import ( './d.js' );\nx.import('no');");
  Strings specs;
  for (const auto& f : imports) specs.push_back(fmt::format("{}@{}", f.text, f.line));
  EXPECT_EQ(specs, (Strings{"./a.js@1", "./b@2", "./c.css@3", "./d.js@4"}));
  // Tag and attribute names match in any case, but the file name keeps its own. Inline scripts and
  // sources without quotes give nothing.
  const auto scripts = script_sources("<p>\n<SCRIPT SRC='App.JS'></SCRIPT>\n<script>inline()</script><script src=bare.js>");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].text, "App.JS");
  EXPECT_EQ(scripts[0].line, 2u);
}

// A project folder one level below the temporary folder, so a test can also place files outside
// the root. The temporary path is made canonical first, because it may itself run through a link
// and would then not match resolved paths.
struct Project {
  test::TempDir tmp;
  fs::path root;
  Project() : root(fs::canonical(tmp.path()) / "app") { fs::create_directories(root); }
  void put(const std::string& rel, const std::string& text) { test::write_file(root / rel, text); }
  // Each call starts a fresh context with no notes and no files read, so a test that checks the
  // counters has to keep one context throughout.
  ReaderContext ctx() { return ReaderContext{root, {}, 0, false}; }
};

TEST(SchemaWalk, ProjectFilesKeepTheirLimitsAndSecrets) {
  Project p;
  // Names that usually hold keys or passwords are refused by name or folder, whatever is in them.
  for (const char* name : {".env.production", "server.key", "id.p8", "store.p12", "id_rsa", "id_ed25519",
                           "secrets/plain.txt"})
    p.put(name, "secret");
  // 512 KiB is 524,288 bytes. A file of exactly that size is read, and one byte more is refused
  // with a note.
  p.put("exact.txt", std::string(524'288, 'a'));
  p.put("big.txt", std::string(524'289, 'a'));
  // These two bytes aren't valid UTF-8, so the file can't be passed on as text.
  p.put("bad.txt", "\xff\xfe");
  test::write_file(p.tmp / "outside.txt", "out");
  // The link's own path is inside the root but its target isn't, so the check has to look at the
  // resolved path.
  fs::create_symlink(p.tmp / "outside.txt", p.root / "link.txt");
  auto ctx = p.ctx();
  for (const char* name : {".env.production", "server.key", "id.p8", "store.p12", "id_rsa", "id_ed25519",
                           "secrets/plain.txt", "bad.txt", "link.txt", "../outside.txt"})
    EXPECT_EQ(read_project_file(ctx, p.root / name), std::nullopt) << name;
  EXPECT_TRUE(read_project_file(ctx, p.root / "exact.txt"));
  EXPECT_FALSE(read_project_file(ctx, p.root / "big.txt"));
  // Only exact.txt was read. Refused files don't use up the file limit, and of them just the
  // oversized one leaves a note.
  EXPECT_EQ(ctx.files_read, 1u);
  EXPECT_EQ(ctx.notes, Strings{"big.txt skipped: larger than 512 KiB"});

  for (int i = 0; i < 450; ++i) p.put(fmt::format("many/f{}.txt", i), "x");
  std::vector<fs::path> files;
  collect_files(p.root / "many", {"txt"}, files);
  ASSERT_EQ(files.size(), 450u);
  // One file was read before, so 399 of these 450 fit under the limit of 400. The other 51 are
  // refused but share a single note.
  for (const auto& f : files) (void)read_project_file(ctx, f);
  EXPECT_EQ(ctx.files_read, 400u);
  EXPECT_EQ(test::times_in(fmt::format("{}", fmt::join(ctx.notes, "\n")), "stopped reading at 400 files"), 1u);
}

TEST(SchemaWalk, CollectFilesSkipsAndSurvivesLinkCycles) {
  Project p;
  p.put("src/a.rs", "");
  p.put("src/b.rs", "");
  p.put("node_modules/x.rs", "");
  p.put(".github/y.rs", "");
  p.put("library/z.rs", "");
  p.put("Library/w.rs", "");
  // The link points back to its own parent folder. Following it would list the same files again
  // and again.
  fs::create_directory_symlink(p.root / "src", p.root / "src/again");
  std::vector<fs::path> files;
  collect_files(p.root, {"rs"}, files);
  Strings shown;
  for (const auto& f : files) shown.push_back(display_path(p.root, f));
  // The skipped folder names depend on case: "Library" is left out while "library" is kept. Hidden
  // and package folders are skipped too, and the result is sorted.
  EXPECT_EQ(shown, (Strings{"library/z.rs", "src/a.rs", "src/b.rs"}));
}

TEST(SchemaWalk, PathsModulesAndEdges) {
  Project p;
  EXPECT_EQ(normalize_path("/a/./b/../c"), fs::path("/a/c"));
  EXPECT_EQ(display_path(p.root, p.root / "src/x.js"), "src/x.js");
  EXPECT_EQ(display_path(p.root, p.root), "");
  p.put("src/util.js", "");
  p.put("src/util.mjs", "");
  p.put("src/lib/index.js", "");
  p.put("src/lib.min.ts", "");
  // Two files fit "./util", and .js is tried before .mjs. For "./lib" the folder's index file is
  // the answer, as lib.min.ts isn't that module.
  EXPECT_EQ(resolve_module("./util", p.root / "src/app.js", p.root), p.root / "src/util.js");
  EXPECT_EQ(resolve_module("./lib", p.root / "src/app.js", p.root), p.root / "src/lib/index.js");
  // A name without a leading dot is a package or a Node built-in, not a file of the project.
  EXPECT_EQ(resolve_module("react", p.root / "src/app.js", p.root), std::nullopt);
  EXPECT_EQ(resolve_module("node:path", p.root / "src/app.js", p.root), std::nullopt);
  // Addresses on another host, with or without a scheme, have no file here. For a local source the
  // query is cut off before the file is looked for.
  EXPECT_EQ(resolve_script_src("https://cdn/x.js", p.root / "index.html", p.root), std::nullopt);
  EXPECT_EQ(resolve_script_src("//cdn/x.js", p.root / "index.html", p.root), std::nullopt);
  EXPECT_EQ(resolve_script_src("src/util.js?v=3", p.root / "index.html", p.root), p.root / "src/util.js");

  EdgeMap edges;
  // Eight equal edges merge into one with a count of 8, but it keeps six places as evidence so the
  // reply stays short. The edge from "a" to itself doesn't come out.
  for (int i = 0; i < 8; ++i) add_edge(edges, "a", "b", "import", std::nullopt, fmt::format("a:{}", i));
  add_edge(edges, "a", "a", "import", std::nullopt, "self");
  NodeMap nodes{{"a", {}}, {"b", {}}};
  const auto kept = connected_edges(edges, nodes);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].count, 8u);
  EXPECT_EQ(kept[0].evidence.size(), 6u);
}

TEST(NodeReader, FollowsEntriesAndImports) {
  Project p;
  // The main path has to be normalised to index.js to meet the real file. The start script leads
  // to server.js past its option, while the build script names no file of the project and gets no
  // node.
  p.put("package.json", R"({
  "main": "./lib/../index.js",
  "dependencies": {"react": "^18.2.0", "@scope/kit": "1.0.0"},
  "scripts": {
    "start": "node --max-old-space-size=4096 server.js",
    "build": "vite build"
  }
})");
  p.put("index.html", "<html>\n<script type=\"module\" src=\"./src/main.js?v=3\"></script>\n</html>\n");
  p.put("index.js", "// The library's face\nexport * from './src/util.js';\n");
  p.put("server.js", "import http from 'node:http';\nimport fs from 'fs';\nimport { x } from './src/util.js';\n");
  p.put("src/main.js", "import React from 'react';\nimport k from '@scope/kit/sub';\nimport './style.css';\n"
                       "import u from './util.js';\n// import gone from './gone.js';\nimport u2 from './util.js';\n"
                       "import away from '../../outside.js';\n");
  p.put("src/util.js", "export const x = 1;\n");
  p.put("src/style.css", "a{}\nb{}\n");
  test::write_file(p.tmp / "outside.js", "export const secret = 1;\n");
  p.put("docs/readme.txt", "");
  p.put("scripts/tool.sh", "");

  auto ctx = p.ctx();
  const auto [nodes, edges] = node_app_map(ctx);
  Strings ids;
  for (const auto& n : nodes) ids.push_back(n.id);
  // A subpath import such as "@scope/kit/sub" belongs to its package, so the scope and name make
  // one external node.
  EXPECT_EQ(ids, (Strings{"ext:@scope/kit", "ext:react", "index.html", "index.js", "script:start", "server.js",
                          "src/main.js", "src/style.css", "src/util.js"}));
  // Ask only for ids in the list above: the search result is used without checking that anything
  // was found.
  const auto find = [&](std::string_view id) {
    return *std::find_if(nodes.begin(), nodes.end(), [&](const MapNode& n) { return n.id == id; });
  };
  EXPECT_EQ(find("ext:react").detail, Strings{"dependencies: ^18.2.0"});
  EXPECT_EQ(find("src/style.css").detail, Strings{"2 lines"});
  EXPECT_EQ(find("src/main.js").group, "src/");
  EXPECT_EQ(find("index.js").role, "The library's face");
  EXPECT_EQ(find("script:start").detail, Strings{"\"start\": \"node --max-old-space-size=4096 server.js\""});
  Strings shown;
  for (const auto& e : edges) shown.push_back(fmt::format("{}>{}:{}:{}:{}", e.from, e.to, e.kind, e.count, fmt::join(e.evidence, ",")));
  // Edges are sorted by their ends, and each piece of evidence is a file and a line. The two
  // imports of util.js share one edge with count 2.
  EXPECT_EQ(shown, (Strings{"index.html>src/main.js:loads:1:index.html:2", "index.js>src/util.js:import:1:index.js:2",
                            "script:start>server.js:loads:1:package.json:5",
                            "server.js>src/util.js:import:1:server.js:3",
                            "src/main.js>ext:@scope/kit:import:1:src/main.js:2",
                            "src/main.js>ext:react:import:1:src/main.js:1",
                            "src/main.js>src/style.css:import:1:src/main.js:3",
                            "src/main.js>src/util.js:import:2:src/main.js:4,src/main.js:6"}));
  // The import written as "node:http" is known to be built in and needs no note. The plain "fs"
  // looks like an undeclared package, so it is reported.
  EXPECT_EQ(ctx.notes, Strings{"imported but not declared in package.json (Node built-ins included), left out: fs"});
  // The folder src isn't listed because it has nodes; docs and scripts have none, so the reader of
  // the map is told about them.
  EXPECT_EQ(uncovered_folders(p.root, nodes), (Strings{"docs", "scripts"}));
}

// Makes the registry file and returns the schema folder beside it. That folder comes into being
// only when a test writes into it.
fs::path write_registry(const fs::path& hq) {
  test::write_file(hq / "Teams/REGISTRY.md", "registry\n");
  return hq / "Teams/schema";
}

TEST(SchemaMapReply, DerivedStatuses) {
  Project p;
  const fs::path hq = p.tmp / "HQ";
  fs::create_directories(hq);
  const RegistryPaths none = [](std::string_view) { return std::vector<std::pair<std::string, std::string>>(); };
  auto map = build_schema_map((p.tmp / "gone").string(), {hq, p.tmp.path()}, none);
  EXPECT_EQ(map.status, "missing");
  EXPECT_EQ(map.reason, "the registry path does not exist on disk");

  // The registry file doesn't exist yet at this point, which is why the reason says it could not
  // be read. Calling write_registry earlier would change the text.
  map = build_schema_map(p.root.string(), {hq}, none);
  EXPECT_EQ(map.status, "outside-roots");
  EXPECT_TRUE(map.reason->ends_with("(the HQ registry could not be read to find one), and a project below the schema "
                                    "threshold has none by design"))
      << *map.reason;

  write_registry(hq);
  // The project is now inside a root and the registry can be read, but there is no manifest and no
  // row for the path. The result is thin, with the files looked for listed as checked.
  map = build_schema_map(p.root.string(), {hq, p.tmp.path()}, none);
  EXPECT_EQ(map.status, "thin");
  EXPECT_EQ(*map.reason, "no recognised manifest: none of the files below exists in the project folder; no authored "
                         "schema exists for it either (no registry row has this path, so there is no slug to look one "
                         "up by), and a project below the schema threshold has none by design");
  EXPECT_EQ(map.checked.size(), 3u);

  p.put("package.json", "{}");
  // Both rows name this project, since a slash at the end makes no difference. The same schema
  // file is therefore named twice in the reason below.
  const RegistryPaths row = [&](std::string_view) {
    return std::vector<std::pair<std::string, std::string>>{{"app", p.root.string() + "/"}, {"app", p.root.string()}};
  };
  map = build_schema_map(p.root.string(), {hq, p.tmp.path()}, row);
  EXPECT_EQ(map.shape, "esm");
  const std::string candidate = (hq / "Teams/schema/app.json").string();
  EXPECT_TRUE(map.reason->starts_with("the esm reader found 0 part(s) and 0 connection(s), too few to draw honestly"));
  EXPECT_NE(map.reason->find(fmt::format("(nothing at {} or {})", candidate, candidate)), std::string::npos);
  const auto json = core::json::to_value(map);
  Strings keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // The order of the keys is checked along with their names, and database is written as null
  // instead of being left out.
  EXPECT_EQ(keys, (Strings{"status", "origin", "authored_modified", "shape", "project", "reason", "checked", "nodes",
                           "edges", "uncovered", "notes", "files_read", "database"}));
  EXPECT_TRUE(json["database"].is_null());
}

TEST(SchemaMapReply, AuthoredFiles) {
  test::TempDir tmp;
  const fs::path hq = tmp / "HQ";
  const fs::path schema = write_registry(hq);
  // The first three slugs can't serve as file names for a schema and are passed over. The last
  // path has a doubled slash and one at the end, yet still means the same project.
  const RegistryPaths rows = [](std::string_view) {
    return std::vector<std::pair<std::string, std::string>>{{"", "/gone/p"}, {".x", "/gone/p"}, {"a b", "/gone/p"},
                                                            {"one", "/gone/p"}, {"two", "/gone//p/"}};
  };
  // The blank label falls back to the id, the blank role becomes no role, and an edge without a
  // count gets 1. The column's ref has to name a table and column of this same file.
  test::write_file(schema / "one.json", R"({"v": 2, "nodes": [{"id": "a", "label": " ", "group": "g", "kind": "k", "role": "  "},
    {"id": "b", "label": "B", "group": "g", "kind": "k", "source": "src"}],
    "edges": [{"from": "a", "to": "b", "kind": "calls"}],
    "database": {"tables": [{"name": "users", "columns": [{"name": "id", "pk": true}]},
                            {"name": "posts", "columns": [{"name": "owner", "ref": "users.id"}]}]}})");
  test::write_file(schema / "two.json", "{}");
  // The project folder doesn't exist and lies outside the root, yet the status is mapped: an
  // authored schema is enough by itself. The first usable row wins, and the second file is
  // mentioned in a note.
  auto map = build_schema_map("/gone/p", {hq}, rows);
  ASSERT_EQ(map.status, "mapped") << map.reason.value_or("");
  EXPECT_EQ(map.origin, "authored");
  EXPECT_TRUE(map.authored_modified);
  EXPECT_EQ(map.nodes[0].label, "a");
  EXPECT_EQ(map.nodes[0].role, std::nullopt);
  EXPECT_EQ(map.nodes[0].source, "");
  EXPECT_EQ(map.edges[0].count, 1u);
  ASSERT_EQ(map.notes.size(), 2u);
  EXPECT_TRUE(map.notes[1].starts_with((schema / "two.json").string() + " also exists for this path"));

  const std::string node = R"({"id": "a", "label": "A", "group": "g", "kind": "k"})";
  // Each text breaks one rule, and the reason names the first thing that is wrong. Nodes and edges
  // are counted from 1 in these messages, so a person can find them in the file.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"nodes": [], "edges": []})", "it has no nodes"},
      {R"({"nodes": [{"id": " ", "label": "", "group": "", "kind": ""}], "edges": []})", "node 1 has an empty id"},
      {"{\"nodes\": [" + node + "," + node + "], \"edges\": []}", "the node id \"a\" appears more than once"},
      {"{\"nodes\": [" + node + "], \"edges\": [{\"from\": \"x\", \"to\": \"y\", \"kind\": \"k\"}]}",
       "edge 1 (\"x\" to \"y\") names \"x\", which is not one of its nodes"},
      {"{\"nodes\": [" + node + "], \"edges\": [{\"from\": \"a\", \"to\": \"a\", \"kind\": \"k\"}]}",
       "edge 1 runs from \"a\" to itself"},
      {"{\"nodes\": [" + node + "], \"edges\": [], \"database\": {\"tables\": []}}", "its database has no tables"},
      {"{\"nodes\": [" + node + "], \"edges\": [], \"database\": {\"tables\": [{\"name\": \"t\", \"columns\": "
       "[{\"name\": \"c\", \"ref\": \"t.\"}]}]}}",
       "the column \"t.c\" refers to \"t.\", which is not in its database"},
  };
  for (const auto& [text, clause] : bad) {
    test::write_file(schema / "one.json", text);
    map = read_authored_schema("/gone/p", schema / "one.json", {});
    EXPECT_EQ(map.status, "invalid");
    EXPECT_EQ(*map.reason, fmt::format("{} is not a usable schema: {}", (schema / "one.json").string(), clause));
    // An invalid file must not give half a map, so no nodes come back with the reason.
    EXPECT_TRUE(map.nodes.empty());
  }
  std::string nodes = "[";
  // The labels are blank, which is allowed, so the count of 201 is the one thing wrong here.
  for (int i = 0; i < 201; ++i) nodes += fmt::format("{}{{\"id\": \"n{}\", \"label\": \"\", \"group\": \"\", \"kind\": \"\"}}", i ? "," : "", i);
  test::write_file(schema / "one.json", "{\"nodes\": " + nodes + "], \"edges\": []}");
  EXPECT_TRUE(read_authored_schema("/p", schema / "one.json", {}).reason->ends_with("it has 201 nodes, more than the 200 a schema may have"));

  // A repeated field is an error; quietly keeping one of the two lists could hide half of a
  // schema.
  test::write_file(schema / "one.json", R"({"nodes": [], "nodes": [], "edges": []})");
  EXPECT_NE(read_authored_schema("/p", schema / "one.json", {}).reason->find("it is not valid schema JSON (duplicate field `nodes`"),
            std::string::npos);
  // One byte over 512 KiB. The file is nothing but spaces, so the reason shows that its size is
  // judged before its JSON.
  test::write_file(schema / "big.json", std::string(524'289, ' '));
  EXPECT_TRUE(read_authored_schema("/p", schema / "big.json", {}).reason->ends_with("it is larger than 512 KiB"));
  fs::create_directories(schema / "dir.json");
  EXPECT_TRUE(read_authored_schema("/p", schema / "dir.json", {}).reason->ends_with("it is not a file"));
  // The link sits in the schema folder, but its target doesn't. The reason gives the resolved
  // target, so the test has to compare with the canonical path.
  test::write_file(tmp / "elsewhere.json", "{}");
  fs::create_symlink(tmp / "elsewhere.json", schema / "out.json");
  EXPECT_TRUE(read_authored_schema("/p", schema / "out.json", {}).reason->ends_with(
      fmt::format("it is a link to {}, outside the schema folder", fs::canonical(tmp / "elsewhere.json").string())));
  // A link to nothing gets its own reason, apart from the one for links that lead outside. The
  // system's error text follows in the brackets, so the test stops before it.
  fs::create_symlink(tmp / "nowhere.json", schema / "dangling.json");
  EXPECT_NE(read_authored_schema("/p", schema / "dangling.json", {}).reason->find("it cannot be resolved ("),
            std::string::npos);
}

}  // namespace
}  // namespace tamlix::design_docs
