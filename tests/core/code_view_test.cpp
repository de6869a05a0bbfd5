#include "core/code_view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamlix::core {
namespace {

TEST(MarkdownHtml, RendersTheUsualBlocks) {
  struct Case {
    std::string markdown, html;
  };
  const std::vector<Case> cases = {
      {"# Title #\n\nSome *soft* and __strong__ words.\nNext line.",
       "<h1>Title</h1>\n<p>Some <em>soft</em> and <strong>strong</strong> words.\nNext line.</p>\n"},
      {"- one\n- two with `a<b`\n  still two\n\n1. first\n2. second",
       "<ul>\n<li>one</li>\n<li>two with <code>a&lt;b</code>\nstill two</li>\n</ul>\n"
       "<ol>\n<li>first</li>\n<li>second</li>\n</ol>\n"},
      {"- outer\n  - inner\n- next", "<ul>\n<li>outer\n<ul>\n<li>inner</li>\n</ul></li>\n<li>next</li>\n</ul>\n"},
      {"```sh\nmake <all>\n```\n> quoted **bit**\n\n---\n",
       "<pre><code class=\"language-sh\">make &lt;all&gt;\n</code></pre>\n"
       "<blockquote>\n<p>quoted <strong>bit</strong></p>\n</blockquote>\n<hr>\n"},
      {"| A | B |\n|---|---|\n| `x` | y \\| z |\n", 
       "<table>\n<thead>\n<tr><th>A</th><th>B</th></tr>\n</thead>\n<tbody>\n"
       "<tr><td><code>x</code></td><td>y | z</td></tr>\n</tbody>\n</table>\n"},
      {"---\ntitle: x\n---\nBody", "<pre class=\"front-matter\">title: x\n</pre>\n<p>Body</p>\n"},
      {"snake_case_name stays", "<p>snake_case_name stays</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_html(c.markdown), c.html) << c.markdown;
}

// A document is shown inside the main window, which can call every command:
// nothing in it may become markup or a script address.
TEST(MarkdownHtml, NothingInTheTextRunsInThePage) {
  struct Case {
    std::string markdown, html;
  };
  const std::vector<Case> cases = {
      {"<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"},
      {"[click](javascript:alert(1))", "<p>click</p>\n"},
      {"[x](\"onmouseover=\"y)", "<p><a href=\"&quot;onmouseover=&quot;y\">x</a></p>\n"},
      {"![pic](https://example.org/p.png)", "<p>pic</p>\n"},
      {"<https://example.org/a>", "<p><a href=\"https://example.org/a\">https://example.org/a</a></p>\n"},
      {"[docs](./docs/a.md) and [mail](mailto:a@b.c)",
       "<p><a href=\"./docs/a.md\">docs</a> and <a href=\"mailto:a@b.c\">mail</a></p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_html(c.markdown), c.html) << c.markdown;
  EXPECT_EQ(markdown_html("# Same\ntext"), markdown_html("# Same\ntext"));
}

}  // namespace
}  // namespace tamlix::core
