/*
 * Checks what a package review finds out about an agent app's documents and about the chat cards
 * an app declares. Packages are built in memory from a manifest and an entry list and opened with
 * the real package code, while documents are read from a folder on disk through a fake reader.
 * Knowledge checks return either a list of documents and cards or one error sentence; card
 * declarations are refused for some mistakes and quietly corrected for others.
 */
#include "packages/agent_app.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "packages/chat_cards.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace fs = std::filesystem;

namespace {

// A stand-in for the document reader: pages split at form feeds; a name
// with "broken" in it does not read.
packages::DocumentReader fake_reader() {
  packages::DocumentReader r;
  // An empty result means the file is no document at all, which is different from a document that
  // fails to read. The second field is the unit used when counting, such as "2 slides".
  r.kind_of = [](const fs::path& f) -> std::optional<packages::DocumentKindOf> {
    const std::string ext = core::ascii_lower(f.extension().string());
    if (ext == ".pdf" || ext == ".docx") return packages::DocumentKindOf{ext.substr(1), "page"};
    if (ext == ".pptx") return packages::DocumentKindOf{"pptx", "slide"};
    if (ext == ".xlsx") return packages::DocumentKindOf{"xlsx", "sheet"};
    return std::nullopt;
  };
  r.pages = [](const fs::path& f, std::string_view) -> Result<std::vector<std::string>> {
    if (f.filename().string().find("broken") != std::string::npos) return fail("the PDF reader gave up on it");
    std::vector<std::string> pages;
    std::string text = read_all(f);
    for (std::size_t at = 0;;) {
      const std::size_t ff = text.find('\f', at);
      // On the last page ff is npos, and substr cuts the oversized length to what is left. For
      // "a\fb" the loop pushes "a", moves on to 2, pushes "b" and stops; empty text still gives
      // one empty page.
      pages.push_back(text.substr(at, ff - at));
      if (ff == std::string::npos) break;
      at = ff + 1;
    }
    return pages;
  };
  return r;
}

// An agent app folder with its documents, and the package made of it.
struct AgentApp {
  TempDir dir;
  Json manifest = minimal_manifest();
  EntryList content;
  explicit AgentApp(const std::string& card = R"({"name": "demo"})") {
    // The minimal manifest describes a web app, so its kind is changed, the web part dropped and
    // the agent's folder named.
    manifest["kind"] = "agent";
    manifest.erase("web");
    manifest["agent"] = {{"folder", "agent"}};
    content = {{"store/icon.png", "i"}, {"agent/card.json", card}, {"agent/PROMPT.md", "Answer."}};
  }
  void document(const std::string& name, const std::string& text) {
    // Each document goes into the package and onto disk, because the entry list comes from one and
    // the reader opens the other.
    content.emplace_back(name, text);
    write_file(dir / name, text);
  }
  Result<packages::AppKnowledge> knowledge(std::string_view kind = "agent") {
    // The package is built afresh on every call, so documents added earlier in the test are
    // included.
    auto pkg = packages::read_package_bytes(make_package(manifest, content));
    // The prefix keeps a package that will not open apart from a refusal by the knowledge check
    // itself.
    if (!pkg) return fail("did not open: " + pkg.error());
    return packages::agent_app_knowledge(dir.path(), *pkg, kind, fake_reader());
  }
};

// Five words are enough to count as readable text; the three words used for the scan below are
// not.
const std::string kFive = "one two three four five";

}  // namespace

TEST(AgentKnowledge, EachDocumentMustReadAsText) {
  AgentApp app;
  app.document("agent/knowledge/Plan.docx", kFive);
  app.document("agent/knowledge/deck.pptx", kFive + "\fmore words on two slides");
  app.document("agent/knowledge/sheet.xlsx", kFive);
  app.document("agent/knowledge/notes.md", "not a document kind");
  auto k = app.knowledge();
  ASSERT_TRUE(k) << k.error();
  // The markdown file passes without being counted. The form feed in the deck makes two slides,
  // which also exercises the plural.
  EXPECT_EQ(k->documents, (std::vector<std::string>{"Plan.docx (1 page)", "deck.pptx (2 slides)", "sheet.xlsx (1 sheet)"}));
  EXPECT_TRUE(k->cards.empty());

  AgentApp bad;
  // The scan is added first but reported second: problems come in name order, and both are joined
  // in one sentence instead of stopping at the first.
  bad.document("agent/knowledge/scan.pdf", "three words only");
  bad.document("agent/knowledge/broken.pdf", kFive);
  EXPECT_EQ(bad.knowledge().error(), "broken.pdf can't be read (the PDF reader gave up on it); scan.pdf has no text to "
                                     "read (a scan? it needs a copy with text in it)");
}

TEST(AgentKnowledge, TheFolderComesFromTheCardAndMustHoldSomething) {
  AgentApp empty;
  EXPECT_EQ(empty.knowledge().error(), "agent/knowledge/ is empty: copy his documents into it");
  // The slashes around the card's folder name are dropped, and it is looked up inside the agent
  // folder, giving agent/docs.
  AgentApp named(R"({"name": "demo", "knowledge": "/docs/"})");
  named.document("agent/docs/notes.md", "only notes");
  auto k = named.knowledge();
  ASSERT_TRUE(k) << k.error();
  // A folder holding only notes is not empty, so the check passes with no documents to list.
  EXPECT_TRUE(k->documents.empty());
}

TEST(AgentKnowledge, SixtyDocumentsAreReadAndTheRestCounted) {
  AgentApp app;
  // With 75 files, 60 are read and the 61st line sums up the remaining 15. Two-digit numbers keep
  // name order and number order the same.
  for (int i = 0; i < 75; ++i) app.document(fmt::format("agent/knowledge/d{:02}.pdf", i), kFive);
  auto k = app.knowledge();
  ASSERT_TRUE(k) << k.error();
  ASSERT_EQ(k->documents.size(), 61u);
  EXPECT_EQ(k->documents.back(), "and 15 more not checked");
}

TEST(AgentKnowledge, TheReviewComesFirstAndCardsAreHeldToTheirLength) {
  Json m = minimal_manifest();
  EntryList content = minimal_content();
  // The installer makes the one-app rule fail, and that sentence must come back from the knowledge
  // call even though the kind is a tool and the folder on disk is empty.
  content.emplace_back("app/setup.exe", "MZ");
  auto pkg = packages::read_package_bytes(make_package(m, content));
  ASSERT_TRUE(pkg);
  TempDir dir;
  EXPECT_EQ(packages::agent_app_knowledge(dir.path(), *pkg, "tool", fake_reader()).error(),
            "One app, not a store: app/setup.exe is a package, installer or archive; an app can't install, sell, list "
            "or hand out other apps; each of your apps gets its own listing");

  // Only the length of the instructions varies, so the two calls below pin the limit: 2400
  // characters pass and 2401 are refused.
  auto with_card = [&](std::size_t chars) {
    EntryList c = minimal_content();
    c.emplace_back("app/chat-cards.json", R"({"cards": [{"type": "recipe", "instructions": "app/recipe.md"}]})");
    c.emplace_back("app/recipe.md", std::string(chars, 'r'));
    auto p = packages::read_package_bytes(make_package(m, c));
    EXPECT_TRUE(p) << p.error();
    return packages::agent_app_knowledge(dir.path(), *p, "tool", fake_reader());
  };
  EXPECT_EQ(with_card(2400).value().cards, std::vector<std::string>{"`card recipe`"});
  EXPECT_EQ(with_card(2401).error(),
            "app/recipe.md is 2401 characters; only 2400 reach Dovrin, so cut it to the when, the fields and one example");
}

TEST(ChatCards, TheDeclarationIsCheckedWhole) {
  const std::string file = "app/chat-cards.json";
  // The instructions and the page exist in every package, so a refusal comes from the declaration
  // and not from a missing file.
  auto cards_of = [&](const std::string& text) {
    EntryList c = minimal_content();
    c.emplace_back(file, text);
    c.emplace_back("app/r.md", "instructions");
    c.emplace_back("app/card.html", "<p>card</p>");
    auto pkg = packages::read_package_bytes(make_package(minimal_manifest(), c));
    EXPECT_TRUE(pkg) << pkg.error();
    return packages::read_chat_cards(*pkg);
  };
  // Each declaration is paired with its exact sentence. A missing list and one of the wrong type
  // read the same, and the seven-word phrase is only 33 characters long, so it fails on words
  // alone.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"cards": {}})", file + ": cards must be a list"},
      {"{}", file + ": cards must be a list"},
      {R"({"cards": [{"type": "Recipe", "instructions": "app/r.md"}]})", file + ": a card type must be [a-z0-9-], 1-32"},
      {R"({"cards": [{"type": "note", "instructions": "app/r.md"}]})",
       file + ": note is Tamlix's own card type; name yours something else"},
      {R"({"cards": [{"type": "r", "instructions": "cards/r.md"}]})",
       file + ": r's instructions must be an .md file under app/ in the package"},
      {R"({"cards": [{"type": "r", "instructions": "app/r.md", "draw": "page"}]})",
       file + ": r's draw must be builtin, or page with a page"},
      {R"({"cards": [{"type": "r", "instructions": "app/r.md"}, {"type": "r", "instructions": "app/r.md"}]})",
       file + ": r appears twice"},
      {R"({"cards": [{"type": "r", "instructions": "app/r.md", "layout": "grid"}]})",
       file + ": r's layout must be one of cards, compact, list"},
      {R"({"cards": [{"type": "r", "instructions": "app/r.md", "match": ["one two three four five six seven"]}]})",
       file + ": r's match phrases must be 3-60 characters and 1-6 words"},
  };
  for (const auto& [text, sentence] : refusals) EXPECT_EQ(cards_of(text).error(), sentence) << text;
  // Everything odd here is corrected, not refused. The non-text draw counts as unset, whereas
  // "page" without a page was refused above.
  auto cards = cards_of(R"({"cards": [{"type": "recipe", "instructions": "app/r.md", "page": "app/card.html",
      "draw": "page", "match": ["Write back", "write back!", "reply to this"], "height": 10, "title": ")" +
                        std::string(50, 't') + R"("}, {"type": "b", "instructions": "app/r.md", "draw": 5, "height": 320.5}]})");
  ASSERT_TRUE(cards) << cards.error();
  ASSERT_EQ(cards->size(), 2u);
  // Phrases are lower-cased and lose their punctuation before duplicates are dropped, so the first
  // two become one.
  EXPECT_EQ((*cards)[0].match, (std::vector<std::string>{"write back", "reply to this"}));
  // A height of 10 is raised to 80, and the title of 50 letters is cut to 40.
  EXPECT_EQ((*cards)[0].height, 80u);
  EXPECT_EQ((*cards)[0].title, std::string(40, 't'));
  EXPECT_EQ((*cards)[0].draw, "page");
  EXPECT_EQ((*cards)[1].title, "b");
  // The fractional 320.5 comes out as 280; it is neither rounded nor kept.
  EXPECT_EQ((*cards)[1].height, 280u);
  // A missing title falls back to the type, a missing page is written as an empty string, and an
  // unset draw as null.
  EXPECT_EQ(core::json::write_compact((*cards)[1]),
            R"({"type":"b","title":"b","page":"","draw":null,"instructions":"app/r.md","height":280})");
}
