/*
 * Turns the hand-editable list of possible opening lines into OpenerEntry values and back, and
 * folds a new batch into it. The sources of a line sit in a trailing HTML comment, so what
 * write_openers_md prints is the shape parse_openers_md reads. save_openers_md is the path that
 * changes the file: it takes the lock, reads the present entries, passes them through
 * merge_openers and replaces the file. merge_openers leans on content_words and reads_back to turn
 * away lines that echo the conversation.
 */
#include "curiosity/openers_md.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "curiosity/state.hpp"

namespace tamlix::curiosity {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader =
    "# Openers\n"
    "\n"
    "What Dovrin might say first when he next opens her (the popup, or her page).\n"
    "Written by Tamlix's thinking pass (`curiosity`, on the cheapest model): a\n"
    "fact she looked up about what he is doing (`learned`), a joke standing on his\n"
    "own words (`said`) or ledger records (`ledger#<id>`), or a callback to one of\n"
    "their inside jokes (`bit#<n>`, the app's `curiosity/inside-jokes.json`); never\n"
    "her own notes, never his work read back to him. The app decides when one is\n"
    "said and never says one twice; a line whose record is forgotten is dropped.\n"
    "Edit or delete freely.\n"
    "\n";

constexpr std::string_view STOP_WORDS[] = {
    "that",  "this",  "with",    "from",  "have",  "your",    "you're", "just",  "they",  "them",
    "what",  "when",  "will",    "would", "could", "should",  "into",   "than",  "then",  "there",
    "their", "about", "still",   "again", "also",  "like",    "make",   "made",  "getting", "being",
    "been",  "were",  "it's",    "its",   "only",  "every",   "some",   "more",  "most",  "other",
    "over",  "because", "which", "where", "while", "want",    "need",   "know",  "think", "really"};

// Malformed or overflowing numbers give 0. The digit test after the sign is needed because
// std::from_chars accepts a minus itself: "+-5" would otherwise read as -5.
std::int64_t signed_number(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !core::is_ascii_digit(s.front())) return 0;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return 0;
  return negative ? -n : n;
}

bool valid(const OpenerEntry& e) { return !e.text.empty() && (e.bit || !e.ids.empty() || e.said || e.learned); }

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::vector<std::string> sentences_of(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    std::string cur;
    for (char c : t) {
      if (c == '.' || c == '!' || c == '?' || c == ';' || c == '\n') {
        out.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    out.push_back(std::move(cur));
  }
  return out;
}

// Beyond equality, a shared beginning counts when both words are longer than four bytes: "build"
// matches "builds" and "building", while "moth" and "moths" stay apart.
bool words_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() > 4 && b.size() > 4) return a.starts_with(b) || b.starts_with(a);
  return false;
}

}  // namespace

std::optional<std::uint64_t> source_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

fs::path openers_md_path(const fs::path& hq) { return hq / "Team" / "Memory" / "OPENERS.md"; }

std::vector<OpenerEntry> parse_openers_md(std::string_view text) {
  std::vector<OpenerEntry> out;
  for (std::string_view line : core::split_lines(text)) {
    if (!line.starts_with("- ")) continue;
    const std::size_t open = line.find("<!--", 2);
    if (open == std::string_view::npos) continue;
    OpenerEntry e;
    e.text = std::string(core::trim_text(line.substr(2, open - 2)));
    std::string_view comment = core::trim_text(line.substr(open + 4));
    while (comment.ends_with("-->")) comment.remove_suffix(3);
    comment = core::trim_text(comment);
    for (std::string_view token : core::ascii_words(comment)) {
      if (token.size() < 3) continue;
      if (token.starts_with("at:")) {
        e.at = signed_number(token.substr(3));
      } else if (token.starts_with("sources:")) {
        // find gives npos at the last source and substr then takes the whole rest. The break must
        // come before remove_prefix, since npos + 1 wraps to 0 and the loop would never move on.
        std::string_view rest = token.substr(8);
        while (true) {
          const std::size_t comma = rest.find(',');
          std::string_view source = rest.substr(0, comma);
          if (source == "said") e.said = true;
          else if (source == "learned") e.learned = true;
          else if (source.starts_with("bit#")) {
            if (auto n = source_number(source.substr(4))) e.bit = *n;
          } else if (source.starts_with("ledger#")) {
            if (auto n = source_number(source.substr(7))) e.ids.push_back(*n);
          }
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
    }
    if (valid(e)) out.push_back(std::move(e));
  }
  return out;
}

std::vector<OpenerEntry> read_openers_md(const fs::path& hq) {
  auto text = core::read_regular_file(openers_md_path(hq));
  if (!text || !*text) return {};
  return parse_openers_md(**text);
}

std::string write_openers_md(const std::vector<OpenerEntry>& entries) {
  std::string out(kHeader);
  for (const auto& e : entries) {
    // The parser ends the text at the first comment mark and takes one entry per line, so a mark
    // or a line break inside the text would lose part of it on the next read.
    std::string text = core::replace_all(e.text, "<!--", "");
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::vector<std::string> sources;
    for (auto id : e.ids) sources.push_back(fmt::format("ledger#{}", id));
    if (e.said) sources.emplace_back("said");
    if (e.learned) sources.emplace_back("learned");
    if (e.bit) sources.push_back(fmt::format("bit#{}", *e.bit));
    out += fmt::format("- {} <!-- at:{} sources:{} -->\n", text, e.at, fmt::join(sources, ","));
  }
  return out;
}

// Reduces a text to its distinct words in order of first use. "The printer's on tour, the
// printer's fine" gives printer, tour, fine: "the" and "on" are under four characters, the
// possessive ending goes, and the second printer is a repeat.
std::vector<std::string> content_words(std::string_view text) {
  const std::string lower = core::lower_text(text);
  std::vector<std::string> out;
  std::string word;
  auto finish = [&] {
    std::string_view w = word;
    w = core::drop_leading(w, "'");
    w = core::drop_trailing(w, "'");
    // The copy must be made before word is cleared, as w is a view into word. Clearing ahead of
    // the tests lets their early returns leave a clean start for the next word.
    std::string cut(w);
    while (cut.ends_with("'s")) cut.resize(cut.size() - 2);
    word.clear();
    if (core::char_count(cut) < 4) return;
    if (core::among(STOP_WORDS, cut)) return;
    if (std::find(out.begin(), out.end(), cut) != out.end()) return;
    out.push_back(std::move(cut));
  };
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t c = core::next_utf8_char(lower, i);
    if (core::is_unicode_alnum(c) || c == U'\'') core::append_utf8(word, c);
    else if (!word.empty()) finish();
  }
  if (!word.empty()) finish();
  return out;
}

// Matches must gather in one sentence; those spread over several do not add up. The bar is three
// matches and 60 percent of the words: with 5 words, 3 pass (30 against 30); with 6, 3 fail (30
// against 36) and 4 are needed.
bool reads_back(const std::vector<std::string>& words, const std::vector<std::string>& sentences) {
  for (const auto& sentence : sentences) {
    const auto theirs = content_words(sentence);
    std::size_t count = 0;
    for (const auto& w : words)
      if (std::any_of(theirs.begin(), theirs.end(), [&](const std::string& t) { return words_match(w, t); })) ++count;
    if (count >= 3 && count * 10 >= words.size() * 6) return true;
  }
  return false;
}

std::vector<OpenerEntry> merge_openers(const std::vector<OpenerEntry>& kept, const std::vector<OpenerEntry>& fresh,
                                       const OpenerChecks& checks, const std::vector<std::string>& used,
                                       std::int64_t now) {
  std::vector<OpenerEntry> accepted;
  std::vector<std::string> sentences;
  bool sentences_made = false;
  for (const auto& o : fresh) {
    OpenerEntry e;
    e.text = o.text;
    // Ledger ids, bits and learned must be backed by checks, while said is taken as claimed. A
    // line left with no source is dropped.
    for (auto id : o.ids)
      if (contains(checks.ledger_ids, id)) e.ids.push_back(id);
    if (o.bit && contains(checks.bits, *o.bit)) e.bit = o.bit;
    e.learned = o.learned && checks.learned_ok;
    e.said = o.said;
    if (e.ids.empty() && !e.learned && !e.said && !e.bit) continue;
    // A learned fact or a callback may share his words, so the read-back test is for lines resting
    // on said or ledger ids alone. Below three content words it is skipped, as reads_back needs
    // three matches.
    if (!e.learned && !e.bit) {
      const auto words = content_words(e.text);
      if (words.size() > 2) {
        if (!sentences_made) {
          sentences = sentences_of(checks.said_texts);
          sentences_made = true;
        }
        if (reads_back(words, sentences)) {
          core::debug_linef("curiosity: dropped an opener that reads back what was said: {}",
                            nlohmann::ordered_json(e.text).dump());
          continue;
        }
      }
    }
    if (is_used_line(used, e.text)) continue;
    const std::string norm = normalise_line(e.text);
    if (std::any_of(accepted.begin(), accepted.end(),
                    [&](const OpenerEntry& a) { return normalise_line(a.text) == norm; }))
      continue;
    e.at = now;
    accepted.push_back(std::move(e));
  }
  // Learned facts and callbacks move to the front, and kept lines are appended behind the fresh
  // ones, so this order decides what the cap cuts: 8 fresh and 6 kept make 14, and the last 2 kept
  // ones go.
  std::stable_partition(accepted.begin(), accepted.end(),
                        [](const OpenerEntry& e) { return e.learned || e.bit.has_value(); });
  for (const auto& k : kept) {
    if (now - k.at > FRESH_SECS) continue;
    if (is_used_line(used, k.text)) continue;
    if (std::any_of(accepted.begin(), accepted.end(), [&](const OpenerEntry& a) { return a.text == k.text; })) continue;
    accepted.push_back(k);
  }
  if (accepted.size() > OPENERS_MD_CAP) accepted.resize(OPENERS_MD_CAP);
  return accepted;
}

Result<std::size_t> save_openers_md(const fs::path& hq, const SaveOpeners& options) {
  const fs::path path = openers_md_path(hq);
  std::error_code ec;
  if (!fs::is_directory(path.parent_path(), ec)) return fail("Team/Memory is not there");
  if (fs::is_symlink(path, ec)) return fail("OPENERS.md is a link; left alone");
  auto lock = TAMLIX_TRY(core::with_file_lock(path));
  // Read under the lock, which stays held until the function returns, so another holder of the
  // same lock cannot change the file between this read and the write. Without keep_present the
  // fresh lines replace the old ones outright.
  std::vector<OpenerEntry> kept;
  if (options.keep_present) kept = read_openers_md(hq);
  auto merged = merge_openers(kept, options.fresh, options.checks, options.used, options.now);
  TAMLIX_TRY(core::write_file_atomic(path, write_openers_md(merged)));
  (void)lock;
  return merged.size();
}

}  // namespace tamlix::curiosity
