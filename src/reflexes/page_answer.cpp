#include "reflexes/page_answer.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "reflexes/words.hpp"

namespace tamlix::reflexes {

namespace {

// Taken off the front again and again by cleaned, so combinations of these need no entry of their
// own.
constexpr std::array<std::string_view, 23> kLeading = {
    "hey dovrin", "hi dovrin",     "ok dovrin",   "okay dovrin", "dovrin",          "hey",
    "hi",         "ok",            "okay",        "so",          "alright",         "can you please",
    "could you please", "can you", "could you",   "would you",   "will you",        "please",
    "go ahead and", "i want you to", "i'd like you to", "id like you to", "i need you to"};

// Tested before the page phrases, and that order is needed: "don't make a page" also contains
// "make a page", which would otherwise count as a request for one.
constexpr std::array<std::string_view, 23> kShort = {
    "quick question", "quickly",    "real quick",   "briefly",       "in brief",          "in short",
    "short answer",   "in one line", "one line",    "one sentence",  "in a sentence",     "in a word",
    "tldr",           "tl;dr",       "just tell me", "yes or no",    "in chat",           "no page",
    "not a page",     "without a page", "don't make a page", "dont make a page", "just text"};

constexpr std::array<std::string_view, 33> kPagePhrases = {
    "a page about",   "a page on",       "a page for",     "a page explaining", "a page that explains",
    "page about",     "make it a page",  "make that a page", "make this a page", "turn it into a page",
    "turn that into a page", "turn this into a page", "as a page", "into a page", "in a page",
    "make me a page", "make a page",     "build me a page", "web page about",   "webpage about",
    "make it html",   "make that html",  "one-pager",      "one pager",         "explainer",
    "deep dive",      "deep-dive",       "make it visual", "something visual",  "infographic",
    "mini site",      "mini-site",       "microsite"};

constexpr std::array<std::string_view, 11> kHtmlVerbs = {"make", "shoot",  "put",   "turn", "give", "create",
                                                         "build", "write", "do",    "into", "send"};
// When one of these follows "html", the message speaks of something related to HTML, as in "send
// me the html link", and html_rule does not count it.
constexpr std::array<std::string_view, 11> kAfterHtml = {"link",   "links",   "renderer", "rendering",
                                                         "drawer", "viewer",  "preview",  "that",
                                                         "you",    "territory", "code"};
// Both spellings are listed because page_words keeps the apostrophe inside a word, so "don't" and
// "dont" are different words.
constexpr std::array<std::string_view, 10> kNegations = {"not",     "didn't", "didnt", "don't",  "dont",
                                                         "never",   "doesn't", "doesnt", "wasn't", "wasnt"};
constexpr std::array<std::string_view, 8> kPageNouns = {"page",      "pages",     "webpage", "webpages",
                                                        "one-pager", "dashboard", "visual",  "visuals"};
constexpr std::array<std::string_view, 22> kMakingVerbs = {
    "make", "create", "build", "write", "do",    "put",      "together", "give",     "get",  "send", "shoot",
    "need", "want",   "draft", "design", "generate", "prepare", "whip",  "mock",     "turn", "into", "show"};
constexpr std::array<std::string_view, 6> kArticles = {"a", "an", "another", "new", "one", "some"};

// Compared with the first word only. Several of these verbs also ask for pages, so the page rules
// have to run first.
constexpr std::array<std::string_view, 54> kOrderVerbs = {
    "open",   "pull",   "add",      "remind",  "remember", "set",    "start",   "stop",   "cancel",
    "dispatch", "queue", "tick",    "mark",    "play",     "pause",  "resume",  "install", "build",
    "fix",    "send",   "email",    "text",    "call",     "schedule", "book",  "delete", "remove",
    "move",   "rename", "update",   "ship",    "release",  "publish", "run",    "kill",   "close",
    "make",   "create", "write",    "draft",   "reply",    "answer", "dismiss", "approve", "merge",
    "commit", "test",   "check",    "file",    "note",     "log",    "order",   "buy",    "pay"};

// Count only at the very start of the cleaned text; the phrases in the next table may stand
// anywhere in it.
constexpr std::array<std::string_view, 39> kOpeners = {
    "explain",          "teach me",            "tell me about",        "tell me everything",
    "tell me all about", "walk me through",    "help me understand",   "break down",
    "give me an overview", "give me a rundown", "give me a breakdown", "give me the history",
    "give me the story", "research",           "look into",            "dig into",
    "compare",          "what do you know about", "what can you tell me about", "how does",
    "how do",           "i'm curious about",   "im curious about",     "i am curious about",
    "curious about",    "i want to learn",     "i want to understand", "i'd like to learn",
    "id like to learn", "i'd like to understand", "i want to know more about", "i wanna learn",
    "i wanna know more about", "what's the history of", "whats the history of", "what is the history of",
    "what's the story of", "what is the story behind", "what's the story behind"};

constexpr std::array<std::string_view, 27> kSubjectPhrases = {
    "tell me about",  "everything about", "all about",       "history of",     "overview of",
    "rundown on",     "rundown of",       "breakdown of",    "pros and cons",  "the difference between",
    "how it works",   "how they work",    "what do you know about", "curious about", "learn about",
    "learn more about", "know more about", "understand how", "explain how",    "explain what",
    "explain why",    "versus",           "vs",              "vs.",            "compared to",
    "guide to",       "the story behind"};

// After "how do" or "how does", a pronoun here marks a practical question, such as "how do i bake
// bread".
constexpr std::array<std::string_view, 7> kHowToStarters = {"i", "we", "it", "you", "that", "this", "they"};
// A "how does" question needs one of these to count as a subject: "how does photosynthesis work"
// has one, "how does rust handle errors" has none.
constexpr std::array<std::string_view, 6> kProcessWords = {"work", "works", "grow", "happen", "evolve", "function"};

constexpr std::array<std::string_view, 28> kFollowUp = {
    "it",  "that", "this", "them",  "those", "these", "more", "a",    "an",  "the", "bit",  "little", "again", "please",
    "to",  "me",   "about", "like", "i'm",   "im",    "five", "one",  "same", "thing", "here", "there", "now",  "then"};

// These words tie a message to HQ's own affairs, which are answered in chat. A new entry also
// blocks general questions that use the word.
constexpr std::array<std::string_view, 64> kHqWords = {
    "queue",   "decision", "decisions", "todo",     "todos",   "status",   "running", "dispatch", "dispatched",
    "report",  "reports",  "timer",     "timers",   "reminder", "reminders", "calendar", "today",  "tonight",
    "tomorrow", "yesterday", "week",    "inbox",    "bug",     "bugs",     "broken",  "error",    "errors",
    "crash",   "crashes",  "crashing",  "failing",  "fails",   "failed",   "fix",     "build",    "builds",
    "install", "commit",   "release",   "deploy",   "pr",      "token",    "tokens",  "usage",    "cost",
    "spend",   "tamlix",   "dovrin",    "dovran",   "zorv",    "you",      "yourself", "your",    "app",
    "apps",    "feature",  "features",  "audit",    "issue",   "issues",   "phone",   "drawer",   "screen",
    "button"};

constexpr std::array<std::string_view, 28> kStopWords = {
    "a",  "an",  "the", "to",   "me",  "of",   "about", "on",  "for",   "in",   "and",  "or",      "is",   "are",
    "was", "were", "how", "what", "why", "it", "its",   "work", "works", "working", "does", "do", "i", "my"};

// Inclusive: a message of 80 words is still considered, one of 81 is not.
constexpr std::size_t kLongMessageWords = 80;

// Whether the character at byte `at` (or the one ending just before it) is a
// letter or digit; the ends of the text are not.
bool alnum_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  std::size_t i = at;
  return core::is_unicode_alnum(core::next_utf8_char(text, i));
}
bool alnum_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the character, since
  // decoding from the middle of an accented letter would misjudge it.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return alnum_at(text, start);
}

bool token_trim_char(char32_t c) {
  return c == U'`' || c == U'\'' || c == U'"' || c == U'(' || c == U')' || c == U'[' || c == U']' || c == U'{' ||
         c == U'}' || c == U'<' || c == U'>' || c == U',' || c == U';' || c == U':' || c == U'!' || c == U'?';
}

// Stops at the first byte outside ASCII, so a multi-byte character is never cut in half.
std::string_view trim_token(std::string_view token) {
  const auto strip = [](std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 && token_trim_char(s.front())) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 && token_trim_char(s.back())) s.remove_suffix(1);
    return s;
  };
  return strip(token);
}

// Lower case, curly apostrophes straight, paths and page files dropped, and
// greetings and polite openings taken off the front.
std::string cleaned(std::string_view message) {
  std::string lowered = core::replace_all(core::replace_all(core::lower_text(message), "\u2019", "'"), "\u2018", "'");
  std::string kept;
  for (std::string_view token : core::split_runs(lowered, core::is_unicode_space)) {
    // The trimmed form serves only for this test, so "(notes.html)," is recognised as a page file.
    // A token with a slash anywhere is dropped, which takes "and/or" out as well.
    const std::string_view trimmed = trim_token(token);
    if (trimmed.find('/') != std::string_view::npos || trimmed.ends_with(".html") || trimmed.ends_with(".htm"))
      continue;
    // Joining with single blanks lets phrases match across line breaks and double blanks in the
    // message.
    if (!kept.empty()) kept += ' ';
    kept += token;
  }
  std::string_view rest = kept;
  // Each round removes one phrase. "hey dovrin, can you please explain tides" loses "hey dovrin",
  // then the comma and blank, then "can you please", and leaves "explain tides".
  while (true) {
    rest = core::drop_leading(rest, " !,.");
    bool stripped = false;
    for (std::string_view phrase : kLeading) {
      // A message that is nothing but greetings ends up empty, which page_answer reports as
      // nothing to answer.
      if (rest == phrase) return {};
      // The phrase must be followed by a blank or one of these marks, so "hindi" does not lose its
      // "hi".
      if (rest.size() > phrase.size() && rest.starts_with(phrase) &&
          core::one_of(rest.substr(phrase.size(), 1), {" ", ",", ".", "!"})) {
        rest.remove_prefix(phrase.size());
        stripped = true;
        break;
      }
    }
    if (!stripped) break;
  }
  return std::string(core::trim_text(rest));
}

// Looks at the half-open range from `from` up to but not including `to`; an empty range gives
// false.
bool any_listed(std::span<const std::string> words, std::size_t from, std::size_t to, auto const& table) {
  for (std::size_t i = from; i < to; ++i)
    if (listed(table, words[i])) return true;
  return false;
}

// Stops at 0, because an unsigned subtraction would wrap around near the start of the message:
// back(2, 4) is 0.
std::size_t back(std::size_t at, std::size_t n) { return at >= n ? at - n : 0; }

// Wants a making verb among the four words before "html" and no negation among the six before it.
// "put it in html" passes, with "put" three words back. An "html" that fails does not end the
// search, as a later one may pass.
bool html_rule(std::span<const std::string> w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] != "html") continue;
    if (!any_listed(w, back(i, 4), i, kHtmlVerbs) || any_listed(w, back(i, 6), i, kNegations)) continue;
    if (i + 1 == w.size() || !listed(kAfterHtml, w[i + 1])) return true;
  }
  return false;
}

// Wants a making verb at most five words before the noun, an article between the two, and no
// negation in the seven words before the noun. In "make me a quick page" the verb is word 0, the
// article word 2 and the noun word 4, so it counts. "make the page faster" does not, since "the"
// is not in kArticles.
bool page_noun_rule(std::span<const std::string> w) {
  for (std::size_t t = 1; t < w.size(); ++t) {
    if (!listed(kPageNouns, w[t]) || any_listed(w, back(t, 7), t, kNegations)) continue;
    for (std::size_t j = back(t, 5); j < t; ++j)
      if (listed(kMakingVerbs, w[j]) && any_listed(w, j + 1, t, kArticles)) return true;
  }
  return false;
}

PageVerdict verdict(bool page, std::string_view why) { return {page, std::string(why)}; }

}  // namespace

// Text and phrases get the same padding, so only whole words match and "tl;dr" is found as " tl dr
// ". A mark inside a phrase leaves two blanks, so "no, page" does not match "no page".
bool has_phrase(std::string_view text, std::span<const std::string_view> phrases) {
  const auto padded = [](std::string_view s) {
    std::string out = " ";
    for (char c : s) out += core::one_of(std::string_view(&c, 1), {"?", "!", ",", ".", ";", ":"}) ? ' ' : c;
    return out + ' ';
  };
  const std::string in = padded(text);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
    return in.find(padded(core::trim_text(phrase))) != std::string::npos;
  });
}

// Hyphens and apostrophes stay inside a word but not at its ends: "one-pager" and "don't" remain
// whole, while "'html'" becomes "html". Runs made only of these marks are dropped. Case is left
// alone, so text must be lower-cased before its words are compared with the tables.
std::vector<std::string> page_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view run : core::split_runs(text, [](char32_t c) {
         return !(core::is_unicode_alnum(c) || c == U'-' || c == U'\'');
       })) {
    run = core::drop_trailing(core::drop_leading(run, "-'"), "-'");
    if (!run.empty()) out.emplace_back(run);
  }
  return out;
}

// The character after the opener must not be a letter or digit, so "researchers" does not count as
// "research", nor "how does" as "how do". The returned view points into the table and outlives the
// text.
std::optional<std::string_view> learning_opener(std::string_view text) {
  for (std::string_view opener : kOpeners)
    if (text.starts_with(opener) && !alnum_at(text, opener.size())) return opener;
  return std::nullopt;
}

// The earliest whole-word phrase wins, wherever it stands in the table. "vs" and "vs." can start
// at the same place; the smaller string, "vs", is then taken, so the result does not depend on
// table order.
std::optional<SubjectPhrase> first_subject_phrase(std::string_view text) {
  std::optional<SubjectPhrase> best;
  for (std::string_view phrase : kSubjectPhrases) {
    // A hit inside a longer word is passed over and the search resumes one byte further on. The
    // first whole-word hit ends it for this phrase.
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
      if (alnum_before(text, at) || alnum_at(text, at + phrase.size())) continue;
      if (!best || at < best->at || (at == best->at && phrase < best->phrase)) best = SubjectPhrase{phrase, at};
      break;
    }
  }
  return best;
}

PageVerdict page_answer(std::string_view message) {
  const std::string text = cleaned(message);
  if (text.empty()) return verdict(false, "nothing to answer");
  if (has_phrase(text, kShort)) return verdict(false, "he asked for it short");
  if (has_phrase(text, kPagePhrases)) return verdict(true, kAskedForPage);
  const std::vector<std::string> words = page_words(text);
  // An explicit wish for a page is settled before the length and order tests, so a long message or
  // one that begins with "create" can still get its page.
  if (html_rule(words) || page_noun_rule(words)) return verdict(true, kAskedForPage);
  if (words.size() > kLongMessageWords) return verdict(false, "a long message is a request or a story, not a question");
  if (!words.empty() && listed(kOrderVerbs, words.front())) return verdict(false, "an order, not a question");

  // A view into `text`, which must stay unchanged while it is in use. An opener takes precedence
  // over a phrase found later on, and only the words after the match form the subject.
  std::string_view subject;
  const std::optional<std::string_view> opener = learning_opener(text);
  if (opener) {
    subject = std::string_view(text).substr(opener->size());
  } else if (auto found = first_subject_phrase(text)) {
    subject = std::string_view(text).substr(found->at + found->phrase.size());
  } else {
    return verdict(false, "a plain question or remark");
  }
  const std::vector<std::string> about = page_words(subject);
  if (opener && (*opener == "how does" || *opener == "how do") &&
      ((!about.empty() && listed(kHowToStarters, about.front())) ||
       std::none_of(about.begin(), about.end(), [](const std::string& w) { return listed(kProcessWords, w); })))
    return verdict(false, "how to do something, not a subject");
  // Also true when no words are left, so a bare "explain" counts as a follow-up, just like
  // "explain that again".
  if (std::all_of(about.begin(), about.end(), [](const std::string& w) { return listed(kFollowUp, w); }))
    return verdict(false, "a follow-up about what was just said");
  const auto hq_word = [](const std::string& w) { return listed(kHqWords, w); };
  // With an opener the words after it are all there is to test. Otherwise the words before the
  // phrase are tested too, but "you" and its forms are let through: "do you know the history of
  // rome" still gets a page, while "explain your queue" does not.
  if (std::any_of(about.begin(), about.end(), hq_word) ||
      (!opener && std::any_of(words.begin(), words.end(), [&](const std::string& w) {
         return hq_word(w) && !core::one_of(w, {"you", "your", "yourself"});
       })))
    return verdict(false, "about HQ's own state or work");
  // One word outside kStopWords is enough to name a subject. "explain how it works" leaves "how",
  // "it" and "works", all of them in that table, so it falls through to the last verdict.
  if (std::any_of(about.begin(), about.end(), [](const std::string& w) { return !listed(kStopWords, w); }))
    return verdict(true, kLearnSubject);
  return verdict(false, "no subject named");
}

}  // namespace tamlix::reflexes
