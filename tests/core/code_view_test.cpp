/*
 * Pins the exact output of the code viewer, from single tokens up to a whole HTML page. The first
 * tests split source into classed tokens and turn them into numbered rows. The Markdown tests
 * cover blocks and inline text, whose fenced code is rendered with the same kind of rows, and the
 * page test checks the parts around the content. The last two tests cover file type lookups and
 * the cleaning of path parts. Most expectations are complete strings, so a small change in markup
 * or token classes shows up here.
 */
#include "core/code_view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::core {
namespace {

// The tokens as "class:text" pieces, one per token.
std::vector<std::string> pieces(std::string_view text, Language lang) {
  std::vector<std::string> out;
  // Tokens with an empty class are left out, so plain names and most spaces don't appear in the
  // expectations. In "let x = 'a';" the x is missing for that reason.
  for (const Token& t : tokenize(text, lang))
    if (!t.cls.empty()) out.push_back(std::string(t.cls) + ":" + t.text);
  return out;
}

using P = std::vector<std::string>;

TEST(Highlighter, CodeLanguages) {
  EXPECT_EQ(pieces("let x = 'a';", Language::Rust), (P{"k:let", "p:=", "s:'a'", "p:;"}));
  // A quote in Rust opens either a character or a lifetime. With a closing quote, 'a' above is a
  // string token, while 'static here has none and is classed as a type.
  EXPECT_EQ(pieces("&'static str", Language::Rust), (P{"p:&", "t:'static"}));
  EXPECT_EQ(pieces("println!(", Language::Rust), (P{"f:println", "p:!("}));
  EXPECT_EQ(pieces("Vec::new()", Language::Rust), (P{"t:Vec", "p:::", "f:new", "p:()"}));
  EXPECT_EQ(pieces("MAX_LEN struct", Language::Rust), (P{"x:MAX_LEN", "t:struct"}));
  EXPECT_EQ(pieces("/// doc", Language::Rust), (P{"x:/// doc"}));
  EXPECT_EQ(pieces("#[derive(Debug)]", Language::Rust), (P{"k:#[derive(Debug)", "p:]"}));
  // The unquoted key of a script object gets no class, unlike the JSON key in the next case, which
  // is classed y.
  EXPECT_EQ(pieces("{ name: 1 }", Language::Script), (P{"p:{", "p::", "d:1", "p:}"}) );
  EXPECT_EQ(pieces("{\"name\": 1}", Language::Json), (P{"p:{", "y:\"name\"", "p::", "d:1", "p:}"}));
  EXPECT_EQ(pieces("key: on", Language::Yaml), (P{"y:key", "p::", "k:on"}));
  EXPECT_EQ(pieces("[server]\nport = 8", Language::Toml), (P{"t:[server]", "y:port", "p:=", "d:8"}));
  // In shell text a # opens a comment only at the start or after a space. Here it directly follows
  // the variable and joins its token, and in "a#b" below it stays plain.
  EXPECT_EQ(pieces("echo $HOME#x", Language::Shell), (P{"k:echo", "x:$HOME#"}));
  EXPECT_EQ(pieces("a #b", Language::Shell), (P{"cm:#b"}));
  EXPECT_EQ(pieces("a#b", Language::Shell), P{});
  EXPECT_EQ(pieces("#!/bin/sh", Language::Shell), (P{"cm:#!/bin/sh"}));
  EXPECT_EQ(pieces("SELECT 1", Language::Sql), (P{"k:SELECT", "d:1"}));
  EXPECT_EQ(pieces("color: red", Language::Css), (P{"y:color", "p::"}));
  // Number scanning is lenient: 3.14.15 stays one token although it is no valid number.
  EXPECT_EQ(pieces("0x1F 1e10 1_000 3.14.15", Language::CFamily), (P{"d:0x1F", "d:1e10", "d:1_000", "d:3.14.15"}));
  // The triple-quoted string must stay one token across the line break, or the second line would
  // be coloured as code.
  EXPECT_EQ(pieces("\"\"\"doc\nmore\"\"\" x", Language::Python), (P{"s:\"\"\"doc\nmore\"\"\""}));
}

TEST(Highlighter, MarkupDiffsAndMarkdownSource) {
  EXPECT_EQ(pieces("<a href=\"u\">t</a>", Language::Html), (P{"g:<a", "p: ", "a:href", "p:=", "s:\"u\"", "g:>", "g:</a>"}));
  EXPECT_EQ(pieces("<!-- c --><b>", Language::Html), (P{"cm:<!-- c -->", "g:<b>"}));
  // The "--- a/f" header also begins with a minus, so it has to be recognised before the rule for
  // removed lines.
  EXPECT_EQ(pieces("--- a/f\n-x\n+y\n@@ -1 +1 @@\n", Language::Diff),
            (P{"k:--- a/f", "de:-x", "ad:+y", "hu:@@ -1 +1 @@"}));
  EXPECT_EQ(pieces("# Head\n- item `code` **b**\n```\nx\n```\n", Language::Markdown),
            (P{"h:# Head", "x:- ", "x:`code`", "b:**b**", "x:```", "x:```"}));
  // Only the first word of the fence's info text counts, and its case doesn't matter.
  EXPECT_EQ(fence_language("Python {.class}"), Language::Python);
  EXPECT_EQ(fence_language(""), Language::Plain);
  EXPECT_EQ(fence_language("tsx"), Language::Script);
  EXPECT_EQ(language_for_ext("lock"), Language::Toml);
  EXPECT_EQ(language_for_ext("txt"), Language::Plain);
}

TEST(Highlighter, RowsAndMerging) {
  std::vector<Token> tokens;
  // Neighbouring tokens of one class are merged, and empty text adds nothing, so three pushes
  // leave the single token "ab".
  push_token(tokens, "k", "a");
  push_token(tokens, "k", "b");
  push_token(tokens, "", "");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text, "ab");
  // The final line break doesn't open a fourth row, and the blank second line holds a space in
  // place of its missing text.
  EXPECT_EQ(render_rows(tokenize("a\n\nb\n", Language::Plain)),
            "<div class=\"l\"><span class=\"n\">1</span><span class=\"c\">a</span></div>"
            "<div class=\"l\"><span class=\"n\">2</span><span class=\"c\"> </span></div>"
            "<div class=\"l\"><span class=\"n\">3</span><span class=\"c\">b</span></div>");
  EXPECT_EQ(render_rows({}), "<div class=\"l\"><span class=\"n\">1</span><span class=\"c\"> </span></div>");
  EXPECT_EQ(render_rows(tokenize("<x>", Language::Plain)),
            "<div class=\"l\"><span class=\"n\">1</span><span class=\"c\">&lt;x&gt;</span></div>");
}

TEST(Markdown, BlocksAsTheFileViewerRendersThem) {
  struct Case {
    std::string markdown, html;
  };
  // Several cases sit on either side of a rule. Seven hashes, or a hash without a space, stay a
  // paragraph. A lone "---" is a rule, but with a closing "---" it becomes front matter. "- [x]"
  // without text after it is no task, and a short table row isn't filled up with empty cells.
  const std::vector<Case> cases = {
      {"# Title ##", "<h1>Title</h1>"},
      {"####### x", "<p>####### x</p>"},
      {"#x", "<p>#x</p>"},
      {"a  \nb", "<p>a<br>\nb</p>"},
      {"- a\n  - b", "<ul><li>a<ul><li>b</li></ul></li></ul>"},
      {"1. a\n- b", "<ol><li>a</li></ol><ul><li>b</li></ul>"},
      {"- [x] done", "<ul><li class=\"task\"><input type=\"checkbox\" disabled checked>done</li></ul>"},
      {"- [x]", "<ul><li>[x]</li></ul>"},
      {"- a\n\n- b", "<ul><li>a</li><li>b</li></ul>"},
      {"- a\n\n  more", "<ul><li>a<p>more</p></li></ul>"},
      {"- a\n\tmore", "<ul><li>a more</li></ul>"},
      {"| a | b |\n|---|:-:|\n| 1 |", "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"},
      {"> q\n>> r", "<blockquote><p>q</p><blockquote><p>r</p></blockquote></blockquote>"},
      {"***\n- - -\n___", "<hr><hr><hr>"},
      {"---", "<hr>"},
      {"---\ntitle: x\n---", "<pre class=\"fm\"><code><div class=\"l\"><span class=\"n\">1</span><span class=\"c\"><span class=\"y\">title</span><span class=\"p\">:</span> x</span></div></code></pre>"},
      {"```sh\nmake <all>\n```", "<pre><code><div class=\"l\"><span class=\"n\">1</span><span class=\"c\">make <span class=\"p\">&lt;</span>all<span class=\"p\">&gt;</span></span></div></code></pre>"},
      {"text <!-- note", "<p>text</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_markdown(c.markdown), c.html) << c.markdown;
}

TEST(Markdown, InlineTextAndItsSafety) {
  struct Case {
    std::string text, html;
  };
  // Link targets decide whether a link is made: the javascript one keeps only its label. Quotes in
  // a target are escaped so they can't end the href attribute early. The full stop after a bare
  // address stays outside the link, and underscores within a word don't start emphasis.
  const std::vector<Case> cases = {
      {"[x](javascript:run)", "x"},
      {"[x](/docs/a.md) [y](#top)", "<a href=\"/docs/a.md\">x</a> <a href=\"#top\">y</a>"},
      {"[x](HTTPS://Example.com/A)", "<a href=\"HTTPS://Example.com/A\">x</a>"},
      {"![pic](img.png)", "<img src=\"img.png\" alt=\"pic\">"},
      {"see https://example.com/a.", "see <a href=\"https://example.com/a\">https://example.com/a</a>."},
      {"snake_case_name", "snake_case_name"},
      {"*a *", "*a *"},
      {"****", "****"},
      {"**b** ~~s~~ *e* _u_", "<strong>b</strong> <del>s</del> <em>e</em> <em>u</em>"},
      {"``a`b``", "<code>a`b</code>"},
      {"lone ` tick", "lone ` tick"},
      {"<b>x</b> & \"q\"", "&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot;"},
      {"[x](\"onmouseover=\"y)", "<a href=\"&quot;onmouseover=&quot;y\">x</a>"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_inline(c.text), c.html) << c.text;
  // Rendering the same text twice must give the same result, so nothing such as a heading counter
  // may carry over between calls.
  EXPECT_EQ(render_markdown("# Same\ntext"), render_markdown("# Same\ntext"));
  EXPECT_EQ(render_markdown(std::string(5000, '>') + " deep").find("<blockquote>"), 0u) << "deep nesting renders without running out of stack";
}

TEST(SourcePage, AWholeReadOnlyPage) {
  // HOME ends in a slash here, and the folder must still be shortened to ~/notes. The meta tag
  // further down keeps the full path.
  test::ScopedEnv home("HOME", std::string("/home/me/"));
  const std::string empty = render_source_page("empty.txt", "/home/me/notes", "");
  EXPECT_NE(empty.find("&quot;~/notes/empty.txt&quot; [readonly] 0L, 0B"), std::string::npos);
  EXPECT_NE(empty.find("<span class=\"pct\">All</span>"), std::string::npos);
  // The number column is 4ch wide even with no lines. At 1000 lines, with four digits, it grows to
  // 5ch.
  EXPECT_NE(empty.find("body{--nw:4ch}"), std::string::npos);
  EXPECT_NE(empty.find("<meta name=\"tamlix-source\" content=\"/home/me/notes/empty.txt\">"), std::string::npos);
  std::string lines;
  for (int i = 0; i < 61; ++i) lines += "x\n";
  // An empty file reads All, while 61 lines no longer count as fully shown and read Top.
  EXPECT_NE(render_source_page("a.txt", "", lines).find(">Top<"), std::string::npos);
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "x\n";
  EXPECT_NE(render_source_page("a.txt", "", thousand).find("--nw:5ch"), std::string::npos);
  // The upper-case extension must still select Markdown, which brings both the rendered article
  // and the label for switching to the source.
  const std::string md = render_source_page("notes.MD", "/home/meow", "# hi");
  EXPECT_NE(md.find("<label for=\"v-s\" class=\"tg tg-s\">source</label>"), std::string::npos);
  EXPECT_NE(md.find("&quot;/home/meow/notes.MD&quot;"), std::string::npos) << "a sibling of the home folder is shown in full";
  EXPECT_NE(md.find("<article class=\"md\"><h1>hi</h1></article>"), std::string::npos);
  EXPECT_EQ(render_source_page("page.html", "", "<p>").find("<label"), std::string::npos);
  const std::string odd = render_source_page("a<b&.txt", "", "x");
  EXPECT_NE(odd.find("<title>a&lt;b&amp;.txt</title>"), std::string::npos);
  // The text between the markers comes back as it stands in the page, still escaped.
  EXPECT_EQ(text_between(odd, "<meta name=\"tamlix-source\" content=\"", "\""), "a&lt;b&amp;.txt");
  EXPECT_FALSE(text_between("no meta", "<meta", "\""));
}

TEST(FileTypes, LookupsOfTheMap) {
  EXPECT_EQ(file_type_for_ext("PDF")->type, "pdf");
  EXPECT_EQ(file_type_for_ext("gz")->type, "other");
  EXPECT_FALSE(drawer_formats_path("Makefile"));
  EXPECT_FALSE(drawer_formats_path(".bashrc"));
  // Knowing a type is not enough to have it formatted: the lookup above finds pdf in either case,
  // yet the drawer declines this path.
  EXPECT_FALSE(drawer_formats_path("REPORT.PDF"));
  EXPECT_TRUE(drawer_formats_path("/x/notes.tsv"));
  EXPECT_FALSE(drawer_formats_path("a.svg"));
  EXPECT_TRUE(drawer_formats_path("/x/README.MD"));
}

// The name a packed folder's path part is told to take.
TEST(FileTypes, ASafeNameForOnePartOfAPath) {
  // Spaces and slashes become dashes, runs of dashes shrink to one, and leading dots and dashes
  // go. A dash before a dot is dropped too, so "--x-.y" ends as "x.y". Both bytes of the accented
  // letter vanish, and a name with nothing left becomes "file".
  const std::pair<const char*, const char*> cases[] = {
      {"My Photo.png", "My-Photo.png"}, {".env", "env"},         {"..", "file"},      {"a  b", "a-b"},
      {"a- b", "a-b"},                  {"caf\xc3\xa9.js", "caf.js"}, {"x!", "x"},          {"a .png", "a.png"},
      {"", "file"},                     {"keep_this-1.txt", "keep_this-1.txt"},     {"..a b/c", "a-b-c"},
      {"--x-.y", "x.y"},                {"...", "file"},         {"-lead", "lead"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_path_component(in), out) << in;
}

}  // namespace
}  // namespace tamlix::core
