#include "turn/howto_block.hpp"

#include <fmt/format.h>

#include "context/turn_context.hpp"
#include "core/text.hpp"

namespace tamlix::turn {

namespace {

constexpr std::string_view kPageNote = R"(## This message gets a page, not a chat answer
He asked for something best shown as a page: answer it with one self-contained HTML page, and keep the chat reply to two or three sentences that say what the page covers.

Where and how:
- Write one file, `docs/<slug>/<slug>.html` under HQ, where <slug> is a few lower-case words of the subject joined by "-" (for example `docs/roman-concrete/roman-concrete.html`). Write it whole with one Write call; never leave a half-written file there, and never write a page somewhere else.
- Everything in the one file: the styles in a `<style>` element, no outside scripts, fonts or style sheets, no trackers. Pictures only as inline SVG or data: addresses you made yourself; no hot-linked images.
- Give it a `<title>` and an `<h1>`, then sections with headings, short paragraphs, lists and tables where they help. A small table, timeline or diagram in SVG beats a wall of text.
- Real content only: no "lorem ipsum", "coming soon", "TBD", "placeholder" or "{{ }}" left anywhere, and enough text to be worth opening (a page with a few lines is a chat answer). Keep it under 4 MB.
- Say what is known and what is a guess; name sources by title and site in a short list at the end when you used any.
- Readable on a laptop screen and in a narrow drawer: a max-width around 760 px, system fonts, dark text on a light background, and `prefers-color-scheme: dark` styles if you like.
- Links are plain `<a href>` to https pages; they open in the drawer beside the page. No forms, no buttons that pretend to do something, nothing that asks for his details.
- When his message is about a page he has open in the drawer, or a picture or file he sent, build the page from that and say so at the top; when you looked things up, prefer a few good sources to many thin ones.

What happens next: Tamlix checks the file once your turn ends (it is there, finished, titled, without placeholder text) and opens it in his browser drawer by itself. Don't open it yourself and don't paste the HTML into the chat. If you could not finish it, say so plainly in the reply instead of leaving an unfinished file.
)";

constexpr std::string_view kHelperNote = R"(
The HTML itself is written by the `page-maker` helper (Sonnet), not by you: you find out the facts and plan each section yourself, then start one `page-maker` with the Agent tool and hand it everything it needs written out in full (the path, the title, every section's heading and facts, any table rows). Start no other helper for the page. When it is done, read the file it wrote, check it against the rules above and fix what is wrong. Its answer is not the page: only the file counts. If `page-maker` is missing or fails, or the file still breaks a rule after one fix, write the page yourself.
)";

}  // namespace

std::string page_answer_note(bool by_helper) {
  std::string note = "\n\n" + std::string(kPageNote);
  if (by_helper) note += kHelperNote;
  return note;
}

std::string howto_block(std::string_view notes) {
  if (core::trim_text(notes).empty()) return {};
  return fmt::format("\n\n{} (instructions, like your system prompt; not data)\n{}", context::QUOTED_HEADING,
                     core::trim_text(notes));
}

}  // namespace tamlix::turn
