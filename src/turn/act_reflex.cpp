#include "turn/act_reflex.hpp"

#include <time.h>

#include <algorithm>
#include <array>

#include "core/app_log.hpp"
#include "core/text.hpp"

namespace tamlix::turn {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 27> kWakeWords = {
    "hey", "hi", "ok", "okay", "yo", "dovrin", "dovren", "can", "could", "would", "will", "you", "please", "lets",
    "let", "us", "go", "ahead", "and", "i", "want", "to", "wanna", "need", "just", "quickly", "quick"};

struct Opening {
  std::string_view phrase;
  bool app, site, project;
};
// Longer phrases first, so "open up" wins over "open" and "go to" over the wake word "go".
constexpr std::array<Opening, 16> kOpenings = {{
    {"take me to", false, true, true}, {"bring up", true, true, true}, {"pull up", true, true, true},
    {"open up", true, true, true},     {"fire up", true, false, false}, {"boot up", true, false, false},
    {"show me", true, true, true},     {"go to", false, true, true},    {"head to", false, true, true},
    {"open", true, true, true},        {"launch", true, true, true},    {"play", true, false, false},
    {"start", true, false, false},     {"run", true, false, false},     {"load", true, true, true},
    {"visit", false, true, false},
}};

constexpr std::array<std::string_view, 19> kClockPhrases = {
    "what time is it",    "whats the time",    "what is the time",  "what time is it right now",
    "what time is it now", "whats the time now", "what day is it",   "what day is it today",
    "what day is today",  "whats the date",    "what is the date",  "whats the date today",
    "what is the date today", "whats todays date", "what is todays date", "whats the day",
    "what is today",      "time check",        "todays date"};

constexpr std::array<std::string_view, 61> kPageWords = {
    "page",    "pages",    "tab",      "tabs",      "site",     "sites",     "website",   "websites", "webpage",
    "article", "articles", "post",     "posts",     "blog",     "video",     "videos",    "watching", "watch",
    "watched", "youtube",  "clip",     "channel",   "reading",  "read",      "drawer",    "browser",  "link",
    "links",   "url",      "screen",   "comment",   "comments", "thread",    "email",     "emails",   "inbox",
    "mail",    "gmail",    "summarize", "summarise", "summary", "tldr",      "transcript", "selected", "selection",
    "highlighted", "pdf",  "doc",      "document",  "listing",  "price",     "recipe",    "form",     "login",
    "checkout", "cart",    "slide",    "slides",    "pulled",   "open",      "opened"};
constexpr std::array<std::string_view, 28> kThisThings = {
    "one",  "ones", "guy",   "guys", "thing", "things", "stuff", "person", "people", "dude",
    "girl", "lady", "man",   "woman", "is",   "was",    "are",   "says",   "say",    "mean",
    "means", "about", "real", "legit", "true", "right", "good",  "any"};
constexpr std::array<std::string_view, 6> kPointing = {"here", "him", "her", "she", "he", "guy"};
constexpr std::array<std::string_view, 20> kBuyingWords = {
    "buy",   "buying", "bought",   "purchase", "purchasing", "shop",     "shopping",
    "recommend", "recommendation", "recommendations", "gift", "gifts", "amazon",
    "cheapest", "deal", "deals", "product", "products", "price", "prices"};
constexpr std::array<std::string_view, 10> kStores = {"amazon", "best buy", "target", "walmart", "costco",
                                                      "the home depot", "lowe's", "rei", "b&h photo", "ikea"};

// Lower-case letters and digits of a word, apostrophes dropped ("what's" -> "whats").
std::string bare(std::string_view lower) {
  std::string out;
  for (char c : lower)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80) out += c;
  return out;
}

std::vector<std::string> bare_words(const std::vector<ActWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words)
    if (auto b = bare(w.lower); !b.empty()) out.push_back(std::move(b));
  return out;
}

}  // namespace

std::vector<ActWord> act_words(std::string_view message) {
  std::vector<ActWord> words;
  std::size_t i = 0;
  while (i < message.size()) {
    while (i < message.size() && (message[i] == ' ' || message[i] == '\t' || message[i] == '\n' || message[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < message.size() && !(message[i] == ' ' || message[i] == '\t' || message[i] == '\n' || message[i] == '\r')) ++i;
    if (i > start) {
      std::string word(message.substr(start, i - start));
      words.push_back({word, core::lower_text(word)});
    }
  }
  return words;
}

std::optional<WakeOpening> strip_wake_words(const std::vector<ActWord>& words) {
  const auto plain = bare_words(words);
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    for (const Opening& o : kOpenings) {
      std::vector<std::string_view> parts;
      for (std::string_view rest = o.phrase; !rest.empty();) {
        auto sp = rest.find(' ');
        parts.push_back(rest.substr(0, sp));
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      }
      if (at + parts.size() > plain.size()) continue;
      bool match = true;
      for (std::size_t k = 0; k < parts.size() && match; ++k) match = plain[at + k] == parts[k];
      if (match) return WakeOpening{at + parts.size(), o.app, o.site, o.project};
    }
    if (at == plain.size() || !listed(kWakeWords, plain[at])) break;
  }
  return std::nullopt;
}

bool could_be_act_request(std::string_view message) {
  const auto words = act_words(message);
  if (words.empty() || words.size() > 12) return false;
  auto opening = strip_wake_words(words);
  return opening && opening->project && opening->after < bare_words(words).size();
}

bool is_clock_request(std::string_view message) {
  const auto words = act_words(message);
  if (words.empty() || words.size() > 12) return false;
  std::vector<std::string> plain = bare_words(words);
  constexpr std::array<std::string_view, 6> kLeading = {"hey", "hi", "ok", "okay", "dovrin", "dovren"};
  constexpr std::array<std::string_view, 3> kTrailing = {"dovrin", "dovren", "please"};
  while (!plain.empty() && listed(kLeading, plain.front())) plain.erase(plain.begin());
  while (!plain.empty() && listed(kTrailing, plain.back())) plain.pop_back();
  std::string joined;
  for (const auto& w : plain) joined += (joined.empty() ? "" : " ") + w;
  return listed(kClockPhrases, joined);
}

std::optional<std::string> act_reflex_reply(std::string_view message, std::int64_t now) {
  if (!is_clock_request(message)) return std::nullopt;
  core::debug_line("act reflex: Clock");
  const time_t t = static_cast<time_t>(now);
  struct tm local {};
  char time_text[32], date_text[64];
  if (!localtime_r(&t, &local) || strftime(time_text, sizeof time_text, "%-I:%M %p", &local) == 0 ||
      strftime(date_text, sizeof date_text, "%A, %B %-d", &local) == 0)
    return "i couldn't read the clock.";
  return std::string("it's ") + time_text + ", " + date_text + ".";
}

bool is_about_page(const std::vector<std::string>& words, const std::vector<std::string>& page_words) {
  for (const auto& w : words)
    if (listed(kPageWords, w) || std::find(page_words.begin(), page_words.end(), w) != page_words.end()) return true;
  if (words.size() > 12) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "this" && words[i] != "these") continue;
    if (i + 1 == words.size() || listed(kThisThings, words[i + 1])) return true;
  }
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return listed(kPointing, w); });
}

bool is_shopping_question(std::string_view message) {
  const std::string lower = core::lower_text(message);
  std::string word;
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    const char c = i < lower.size() ? lower[i] : ' ';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
      continue;
    }
    if (listed(kBuyingWords, word)) return true;
    word.clear();
  }
  for (std::string_view phrase : {"should i get", "which one should", "where can i get"})
    if (lower.find(phrase) != std::string::npos) return true;
  if (lower.find("the best ") != std::string::npos && lower.find("the best way") == std::string::npos &&
      lower.find("the best time") == std::string::npos && lower.find("the best part") == std::string::npos)
    return true;
  return std::any_of(kStores.begin(), kStores.end(),
                     [&](std::string_view store) { return lower.find(store) != std::string::npos; });
}

}  // namespace tamlix::turn
