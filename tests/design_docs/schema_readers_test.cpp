/*
 * Builds small source trees in a temporary folder, runs the Tauri and Swift package readers over
 * them and pins the nodes, edges and notes they give back. Nodes and edges come as return values,
 * while notes collect in the ReaderContext passed in, so a test keeps its context in a variable
 * and reads the notes after the call. The helpers flatten nodes and edges to strings, which lets
 * one comparison cover content and order together. The last test goes through build_schema_map,
 * which picks a reader and decides whether its result is enough to draw.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "design_docs/schema_map.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A project folder on disk that lives as long as the object. tmp is declared before root because
// root is worked out from tmp's path during construction. The path is made canonical, so a temp
// folder reached through a symlink still compares equal to resolved paths.
struct Tree {
  test::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  void put(const std::string& rel, const std::string& text) { test::write_file(root / rel, text); }
  // Gives a fresh context per call, with no notes in it, so what one run reports can't show up in
  // the expectations of the next.
  ReaderContext ctx() { return ReaderContext{root, {}, 0, false}; }
};

// Keeps the order of the nodes, so the comparisons below also pin the readers' sorted output.
Strings ids_of(const std::vector<MapNode>& nodes) {
  Strings out;
  for (const auto& n : nodes) out.push_back(n.id);
  return out;
}

Strings edges_of(const std::vector<MapEdge>& edges) {
  Strings out;
  for (const auto& e : edges)
    out.push_back(fmt::format("{}>{}:{}[{}]{{{}}}", e.from, e.to, e.kind, fmt::join(e.items, ","), fmt::join(e.evidence, ";")));
  return out;
}

// The id must be among the nodes, since the search result is dereferenced as it is. The reference
// points into the vector passed in, so that vector has to outlive it.
const MapNode& node(const std::vector<MapNode>& nodes, std::string_view id) {
  return *std::find_if(nodes.begin(), nodes.end(), [&](const MapNode& n) { return n.id == id; });
}

// One tree covers Rust module uses, frontend imports and invoke calls matched to command
// functions.
TEST(TauriReader, RustModulesFrontendAndCommands) {
  Tree t;
  // The path is resolved from src-tauri, so "../web" is the web folder beside it.
  t.put("src-tauri/tauri.conf.json", R"({"build": {"frontendDist": "../web"}})");
  t.put("src-tauri/src/main.rs", "//! The app's start\nmod db;\nfn main() { db::open(); }\n");
  t.put("src-tauri/src/lib.rs", "fn x() { db::open(); crate::db::close(); }\nuse super::{store, db};\n");
  t.put("src-tauri/src/db.rs", "pub fn open() {}\npub fn close() {}\n");
  // Four command attributes, of which two count. A doc comment and a second attribute may stand
  // between the attribute and its fn, as for save. too_far is ten lines below its attribute (11 to
  // 21) and is not taken, and hidden sits in a test module.
  t.put("src-tauri/src/store.rs",
        "#[tauri::command]\n/// Saves\n#[allow(dead_code)]\npub async fn save() {\n  crate::db::open();\n}\n"
        "#[tauri::command]\nfn local() {\n  helper();\n}\n"
        "#[tauri::command]\n\n\n\n\n\n\n\n\n\nfn too_far() {}\n"
        "#[cfg(test)]\nmod tests {\n#[tauri::command]\nfn hidden() {}\n}\n");
  // An empty mod.rs gives no node, while the empty web/util.js further down does.
  t.put("src-tauri/src/commands/mod.rs", "");
  t.put("web/index.html", "<script src=\"/app.js\"></script>\n");
  t.put("web/app.js", "import './util.js';\ninvoke('save');\ninvoke(\"local\");\ninvoke('plugin:dialog|open');\n"
                      "invoke('missing');\ninvoke(name);\ninvoke(`a${b}`);\n");
  t.put("web/util.js", "");
  auto ctx = t.ctx();
  const auto [nodes, edges] = tauri_app_map(ctx);
  EXPECT_EQ(ids_of(nodes), (Strings{"ext:tauri-plugin-dialog", "src-tauri/src/db.rs", "src-tauri/src/lib.rs",
                                    "src-tauri/src/main.rs", "src-tauri/src/store.rs", "web/app.js", "web/index.html",
                                    "web/util.js"}));
  EXPECT_EQ(node(nodes, "src-tauri/src/main.rs").label, "main.rs");
  EXPECT_EQ(node(nodes, "src-tauri/src/main.rs").kind, "entry");
  EXPECT_EQ(node(nodes, "src-tauri/src/main.rs").role, "The app's start");
  EXPECT_EQ(node(nodes, "src-tauri/src/lib.rs").label, "lib");
  // The 26 lines include the test module, though its command is not counted.
  EXPECT_EQ(node(nodes, "src-tauri/src/store.rs").detail,
            (Strings{"26 lines", "2 #[tauri::command] fn(s): save, local"}));
  EXPECT_EQ(node(nodes, "web/app.js").group, "webview (web)");
  EXPECT_EQ(node(nodes, "web/app.js").label, "app.js");
  EXPECT_EQ(node(nodes, "web/index.html").detail, Strings{"HTML page"});
  // An ipc edge ends where the command's work goes: save calls crate::db::open, so it points at
  // db.rs, while local calls no module and stays at store.rs. The evidence names both ends, the
  // invoke line and the command's fn line.
  EXPECT_EQ(edges_of(edges),
            (Strings{"src-tauri/src/lib.rs>src-tauri/src/db.rs:uses[]{src-tauri/src/lib.rs:1;src-tauri/src/lib.rs:2}",
                     "src-tauri/src/lib.rs>src-tauri/src/store.rs:uses[]{src-tauri/src/lib.rs:2}",
                     "src-tauri/src/main.rs>src-tauri/src/db.rs:uses[]{src-tauri/src/main.rs:3}",
                     "src-tauri/src/store.rs>src-tauri/src/db.rs:uses[]{src-tauri/src/store.rs:5}",
                     "web/app.js>ext:tauri-plugin-dialog:ipc[plugin:dialog|open]{web/app.js:4}",
                     "web/app.js>src-tauri/src/db.rs:ipc[save]{web/app.js:2 \u2192 src-tauri/src/store.rs:4 fn save}",
                     "web/app.js>src-tauri/src/store.rs:ipc[local]{web/app.js:3 \u2192 src-tauri/src/store.rs:8 fn local}",
                     "web/app.js>web/util.js:import[]{web/app.js:1}", "web/index.html>web/app.js:loads[]{web/index.html:1}"}));
  EXPECT_EQ(ctx.notes, Strings{"invoked from the frontend with no #[tauri::command] fn of that name in src-tauri/src: missing"});
}

// Three configs in turn over the same tree: a URL, no frontendDist, and a folder outside the
// project.
TEST(TauriReader, FrontendNotes) {
  Tree t;
  t.put("src-tauri/src/lib.rs", "");
  t.put("src-tauri/tauri.conf.json", R"({"build": {"frontendDist": "http://localhost:1420"}})");
  auto ctx = t.ctx();
  (void)tauri_app_map(ctx);
  EXPECT_EQ(ctx.notes, Strings{"frontendDist is a URL (http://localhost:1420); the frontend is not in this map"});
  t.put("src-tauri/tauri.conf.json", "{}");
  auto ctx2 = t.ctx();
  (void)tauri_app_map(ctx2);
  EXPECT_EQ(ctx2.notes, Strings{"tauri.conf.json has no build.frontendDist; the frontend is not in this map"});
  // A front end outside the project is never read.
  test::write_file(t.root.parent_path() / (t.root.filename().string() + "-outside/app.js"), "invoke('x');\n");
  // From src-tauri the first ".." is the root and the second its parent, so this names the sibling
  // folder just written.
  t.put("src-tauri/tauri.conf.json",
        fmt::format(R"({{"build": {{"frontendDist": "../../{}-outside"}}}})", t.root.filename().string()));
  auto ctx3 = t.ctx();
  const auto [nodes, edges] = tauri_app_map(ctx3);
  EXPECT_EQ(ids_of(nodes), Strings{"src-tauri/src/lib.rs"});
  // The folder lies beside the temp root, not in it, so it is removed by hand.
  fs::remove_all(t.root.parent_path() / (t.root.filename().string() + "-outside"));
}

// The line numbers in the expected edges count from the raw string's first line, so adding or
// removing a manifest line shifts them.
TEST(SwiftReader, TargetsProductsAndPackages) {
  Tree t;
  t.put("Package.swift", R"(// swift-tools-version:5.9
import PackageDescription

let package = Package(
  name: "Demo",
  products: [
    // The library others use
    .library(name: "CoreLib", targets: ["Core", "Missing"]),
  ],
  dependencies: [.package(url: "https://github.com/apple/swift-collections", from: "1.0.0")],
  targets: [
    // The app
    // itself
    .executableTarget(name: "App", dependencies: ["Core", .product(name: "Collections", package: "swift-collections")]),
    .target(name: "Core", dependencies: [.product(name: "Collections", package: "swift-collections"), .product(name: "Logging")]),

    .testTarget(name: "CoreTests", dependencies: [.target(name: "Core")]),
    .target(name: "Util", path: "Elsewhere/Util"),
  ]
)
)");
  // Five files more than the 40 names a node's detail lists.
  for (int i = 0; i < 45; ++i) t.put(fmt::format("Sources/App/f{:02}.swift", i), "");
  t.put("Sources/Core/Core.swift", "");
  auto ctx = t.ctx();
  const auto [nodes, edges] = swift_package_map(ctx);
  EXPECT_EQ(ids_of(nodes), (Strings{"ext:Logging", "ext:swift-collections", "product:CoreLib", "target:App",
                                    "target:Core", "target:CoreTests", "target:Util"}));
  const auto& app = node(nodes, "target:App");
  EXPECT_EQ(app.kind, "entry");
  // Neighbouring comment lines above a target are joined with a space into its role.
  EXPECT_EQ(app.role, "The app itself");
  EXPECT_EQ(app.source, "Sources/App");
  // Two leading lines, 40 file names and a closing line for the 5 left over.
  EXPECT_EQ(app.detail.size(), 2u + 40u + 1u);
  EXPECT_EQ(app.detail[1], "45 Swift file(s) in Sources/App");
  EXPECT_EQ(app.detail.back(), "\u2026 and 5 more");
  EXPECT_EQ(node(nodes, "target:CoreTests").group, "tests");
  // Tests/CoreTests is not on disk, so the source falls back to the manifest.
  EXPECT_EQ(node(nodes, "target:CoreTests").source, "Package.swift");
  EXPECT_EQ(node(nodes, "target:CoreTests").detail[1], "0 Swift file(s) in Tests/CoreTests");
  EXPECT_EQ(node(nodes, "target:CoreTests").role, std::nullopt);
  EXPECT_EQ(node(nodes, "target:Util").detail[1], "0 Swift file(s) in Elsewhere/Util");
  EXPECT_EQ(node(nodes, "ext:swift-collections").detail, Strings{"product Collections"});
  EXPECT_EQ(node(nodes, "product:CoreLib").detail, Strings{".library product"});
  EXPECT_EQ(node(nodes, "product:CoreLib").role, "The library others use");
  // "Missing" names no declared target and gets no edge. Logging is given without a package, so
  // its external node takes the product's name.
  EXPECT_EQ(edges_of(edges),
            (Strings{"product:CoreLib>target:Core:depends[]{Package.swift:8}",
                     "target:App>ext:swift-collections:depends[Collections]{Package.swift:14}",
                     "target:App>target:Core:depends[]{Package.swift:14}",
                     "target:Core>ext:Logging:depends[Logging]{Package.swift:15}",
                     "target:Core>ext:swift-collections:depends[Collections]{Package.swift:15}",
                     "target:CoreTests>target:Core:depends[]{Package.swift:17}"}));
}

// A call by another name is not taken for the manifest's package, even with a name argument; the
// result is an empty map and a note.
TEST(SwiftReader, ManifestWithoutPackageCall) {
  Tree t;
  t.put("Package.swift", "let p = build(name: \"Demo\")\n");
  auto ctx = t.ctx();
  const auto [nodes, edges] = swift_package_map(ctx);
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(ctx.notes, Strings{"Package.swift has no Package( \u2026 ) call"});
}

TEST(SchemaMapReply, ReaderChoiceAndThreshold) {
  Tree t;
  const RegistryPaths none = [](std::string_view) { return std::vector<std::pair<std::string, std::string>>(); };
  t.put("src-tauri/src/main.rs", "mod db;\nfn main() { db::open(); }\n");
  t.put("src-tauri/src/db.rs", "pub fn open() {}\n");
  t.put("src-tauri/tauri.conf.json", "{}");
  t.put("package.json", "{}");
  t.put("docs/x.md", "");
  // Two modules and the use between them are enough for a drawn map.
  auto map = build_schema_map(t.root.string(), {t.root}, none);
  EXPECT_EQ(map.status, "mapped");
  EXPECT_EQ(map.shape, "tauri");
  EXPECT_EQ(map.files_read, 3u);
  EXPECT_EQ(map.uncovered, Strings{"docs"});
  // Without db.rs one part and no connection remain, which is below the threshold. The nodes are
  // emptied, but the reason still tells the counts that were found.
  fs::remove(t.root / "src-tauri/src/db.rs");
  map = build_schema_map(t.root.string(), {t.root}, none);
  EXPECT_EQ(map.status, "thin");
  EXPECT_TRUE(map.nodes.empty());
  EXPECT_EQ(map.notes.size(), 1u);
  EXPECT_TRUE(map.reason->starts_with("the tauri reader found 1 part(s) and 0 connection(s), too few to draw honestly; "));
}

}  // namespace
}  // namespace tamlix::design_docs
