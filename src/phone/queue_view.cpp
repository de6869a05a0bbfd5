/*
 * Turns queue rows into the JSON the phone draws: a flat list, cards by project and counts of four
 * groups. phone_state_queue reads the rows and hands them to phone_queue_cards, which takes a
 * row's group from phone_status_words and its card from queue_row_project, sorts the cards and
 * writes them through card_json. Groups rest largely on queue_bucket, so a change there moves rows
 * between groups and counts alike. Cards hold pointers into the caller's rows, which must outlive
 * them. Sorting comes before writing, because the limit on finished cards is spent in card order.
 */
#include "phone/queue_view.hpp"

#include "runs/queue_states.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lists/activity.hpp"
#include "lists/queue.hpp"

namespace tamlix::phone {
namespace {

constexpr std::array<std::string_view, 4> kGroupOrder = {"now", "look", "waiting", "done"};
// Limits on what is sent, not on what is counted: a card with 10 open rows sends 8 and still gives
// rows_total 10.
constexpr std::size_t kRowsSent = 8;
constexpr std::size_t kDoneSent = 6;
constexpr int kDoneCardsMax = 4;
constexpr std::size_t kDoneTextLimit = 140;
constexpr std::size_t kOpenTextLimit = 360;
constexpr std::size_t kPointsSent = 3;

// The four groups at 0, kept in the alphabetical order the counts object is written in.
using Counts = std::map<std::string, std::int64_t>;
// All four groups are present from the start: card_rank reads them with at(), which throws on a
// missing key.
Counts zero_counts() { return {{"done", 0}, {"look", 0}, {"now", 0}, {"waiting", 0}}; }

Json counts_json(const Counts& counts) {
  Json out = Json::object();
  for (const auto& [group, n] : counts) out[group] = n;
  return out;
}

struct CardRow {
  const core::QueueItem* row;
  std::string group;
};

struct Card {
  std::string key;
  std::vector<CardRow> rows;
  Counts counts = zero_counts();
  std::int64_t newest = 0;
  std::size_t index = 0;
};

// The most pressing group that has a row decides: now 0, look 1, waiting 5 gives 1. card_json uses
// the result as an index into kLead, so the two must stay in step.
int card_rank(const Counts& counts) {
  if (counts.at("now") > 0) return 0;
  if (counts.at("look") > 0) return 1;
  if (counts.at("waiting") > 0) return 2;
  return 3;
}

std::size_t group_place(std::string_view group) {
  const auto* at = std::find(kGroupOrder.begin(), kGroupOrder.end(), group);
  return static_cast<std::size_t>(at - kGroupOrder.begin());
}

Json text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  const std::string_view t = core::trim_text(*text);
  return t.empty() ? Json(nullptr) : Json(std::string(t));
}

bool is_word_char(char32_t c) { return c == U'_' || core::is_unicode_alnum(c); }

// The character that ends at byte `end` (none at the start of the text).
std::optional<char32_t> char_before(std::string_view text, std::size_t end) {
  if (end == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for the two bytes C3 A9
  // with end 2, start goes from 1 to 0.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return core::next_utf8_char(text, start);
}

std::optional<char32_t> char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  return core::next_utf8_char(text, at);
}

// A word boundary between two neighbours, either of which may be the text's edge.
bool boundary(std::optional<char32_t> left, std::optional<char32_t> right) {
  return (left && is_word_char(*left)) != (right && is_word_char(*right));
}

bool names_with_boundaries(std::string_view text, std::string_view name) {
  // Goes on past a hit inside a longer word: for "arc" in "search arc" the hit at 2 fails, as e
  // and a are both word characters, and the one at 7 passes.
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (boundary(char_before(text, at), char_at(text, at)) && boundary(char_before(text, end), char_at(text, end)))
      return true;
  }
  return false;
}

// A report's file name "YYYYMMDD-HHMM-<tag>…" names the project it was filed for.
std::optional<std::string> project_of_report(std::string_view path, const projects::ProjectIndex& index) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = core::ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.size() <= 14) return std::nullopt;
  for (std::size_t i = 0; i < 14; ++i) {
    const bool dash = i == 8 || i == 13;
    if (dash ? name[i] != '-' : !core::is_ascii_digit(name[i])) return std::nullopt;
  }
  const std::string_view rest = std::string_view(name).substr(14);
  std::optional<std::string> best;
  std::size_t best_len = 0;
  auto consider = [&](const std::string& tag) {
    const std::string lower = core::ascii_lower(tag);
    if (lower.empty()) return;
    // The tag has to end where the rest ends, at .md or at a dash, so "shop" does not claim
    // "shopping.md".
    const bool match = rest == lower || rest == lower + ".md" || rest.starts_with(lower + "-");
    // The longest tag wins: for "shop-web-notes.md" both "shop" (4) and "shop-web" (8) match and
    // the second is kept in either order. On equal length the first one seen stays.
    if (match && (!best || lower.size() > best_len)) {
      best = tag;
      best_len = lower.size();
    }
  };
  for (const auto& [tag, entry] : index.slugs) consider(tag);
  consider(index.hq_slug);
  return best;
}

std::string disk_full_why(std::string_view reason) {
  const auto words = core::ascii_words(reason);
  // Starts at 1 because the size is the word before "free": "3G" followed by "free," gives "Disk
  // full (3G free), held until there is room".
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.ends_with(',')) word.remove_suffix(1);
    if (word == "free" && words[i - 1].ends_with('G'))
      return fmt::format("Disk full ({} free), held until there is room", words[i - 1]);
  }
  return "Disk full, held until there is room";
}

Json look_why(const core::QueueItem& row) {
  const std::string bucket = queue_bucket(row);
  // A hold is quoted only in these three buckets; a failed row that carries one is explained by
  // its reason. The reason is also the fallback when the hold's texts are blank.
  if (row.hold && core::one_of(bucket, {"decision", "unchecked", "held"})) {
    const std::string_view ask = row.hold->ask_text ? core::trim_text(*row.hold->ask_text) : std::string_view{};
    if (row.hold->kind == "decision" && !ask.empty()) return fmt::format("Waiting on your decision: {}", ask);
    const std::string_view why = core::trim_text(row.hold->why);
    if (!why.empty()) return std::string(why);
  }
  if (!row.reason) return nullptr;
  const std::string_view reason = core::trim_text(*row.reason);
  if (reason.empty()) return nullptr;
  if (core::ascii_lower(reason).starts_with("disk full")) return disk_full_why(reason);
  return fmt::format("Why: {}", reason);
}

std::string card_name(const Card& card, const projects::ProjectIndex& index) {
  if (card.key.empty()) return "Other requests";
  if (card.key == index.hq_slug) return "Dovrin";
  const auto it = index.slugs.find(card.key);
  if (it == index.slugs.end()) return card.key;
  const std::string& name = it->second.name;
  // "Shop (web)" becomes "Shop"; without " (" find returns npos and substr keeps the whole name. A
  // name that is blank once cut falls back to the key.
  const std::string_view cut = core::trim_text(std::string_view(name).substr(0, name.find(" (")));
  return cut.empty() ? card.key : std::string(cut);
}

std::optional<Json> card_json(const Card& card, const projects::ProjectIndex& index, int& done_cards) {
  const int rank = card_rank(card.counts);
  // done_cards is shared by the calls for one reply: the first four finished cards pass and later
  // ones are dropped, though their rows stay in the overall counts.
  if (rank == 3 && ++done_cards > kDoneCardsMax) return std::nullopt;
  std::vector<CardRow> open, done;
  for (const CardRow& r : card.rows) (r.group == "done" ? done : open).push_back(r);
  // Stable, so rows of one group keep the order they came in.
  std::stable_sort(open.begin(), open.end(),
                   [](const CardRow& a, const CardRow& b) { return group_place(a.group) < group_place(b.group); });
  static constexpr std::array<std::string_view, 4> kLead = {"running", "blocked", "waiting", "done"};
  Json rows = Json::array(), done_rows = Json::array();
  for (std::size_t i = 0; i < open.size() && i < kRowsSent; ++i) rows.push_back(phone_queue_row(*open[i].row));
  for (std::size_t i = 0; i < done.size() && i < kDoneSent; ++i) done_rows.push_back(phone_queue_row(*done[i].row));
  Json out = Json::object();
  out["key"] = card.key;
  out["name"] = card_name(card, index);
  out["lead"] = kLead[static_cast<std::size_t>(rank)];
  out["counts"] = counts_json(card.counts);
  out["rows"] = std::move(rows);
  out["rows_total"] = open.size();
  out["done"] = std::move(done_rows);
  out["done_total"] = done.size();
  return out;
}

}  // namespace

std::optional<std::int64_t> stamp_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = core::trim_text(*text);
  if (auto at = core::parse_utc_stamp(t)) return at;
  return lists::activity_day_stamp(t);
}

std::string clip_row_text(std::string_view text, std::size_t limit) {
  const std::string_view t = core::trim_text(text);
  // Counts characters, not bytes. A cut result can hold one character more than the limit, as the
  // "…" comes on top.
  if (core::char_count(t) <= limit) return std::string(t);
  std::string_view head = core::first_chars_view(t, limit);
  std::optional<std::size_t> last_space;
  for (std::size_t i = 0; i < head.size();) {
    const std::size_t at = i;
    if (core::is_unicode_space(core::next_utf8_char(head, i))) last_space = at;
  }
  // A space too near the start would cost too much of the text: with limit 140 one at byte offset
  // 70 or less is ignored and the cut stays at 140 characters.
  if (last_space && *last_space > limit / 2) head = head.substr(0, *last_space);
  return std::string(core::trim_text_end(head)) + "…";
}

// Supersession is tested first and hides whatever the status says. Only needs-owner looks at the
// hold, and without a decision or unchecked hold it is "held". Statuses not named here, such as
// "ticked", come out as "other".
std::string queue_bucket(const core::QueueItem& row) {
  if (row.superseded) return "superseded";
  const std::string status = core::ascii_lower(core::trim_text(row.status));
  if (status.empty()) return "queued";
  if (core::one_of(status, {"done", "queued", "failed", "dismissed", "dispatched"})) return status;
  if (status == "needs-owner") {
    if (row.hold && (row.hold->kind == "decision" || row.hold->kind == "unchecked")) return row.hold->kind;
    return "held";
  }
  return "other";
}

PlainState phone_status_words(const core::QueueItem& row) {
  // Tested before the bucket, which would turn both into "other" and show the raw status; they
  // also win over superseded.
  if (row.status == "ticked") return {"look", "blocked", "Ticked by hand, not checked"};
  if (row.status == "closed") return {"done", "idle", "Closed without a check"};
  const std::string bucket = queue_bucket(row);
  if (bucket == "held") return {"look", "idle", "On hold"};
  if (bucket == "done")
    return {"done", "done", row.done_check == "unchecked" ? "Done, not on your test list" : "Done"};
  if (bucket == "queued") return {"waiting", "waiting", "Waiting to start"};
  if (bucket == "failed") return {"look", "died", "Didn't finish"};
  if (bucket == "decision") return {"look", "blocked", "Waiting on your decision"};
  if (bucket == "unchecked") return {"look", "idle", "Finished, not checked yet"};
  if (bucket == "dismissed") return {"done", "idle", "Put aside"};
  if (bucket == "superseded") return {"done", "idle", "Answered again later"};
  if (bucket == "other") return {"look", "idle", row.status};
  // Dispatched: the landed report, then its place in line, then the run's own state.
  if (row.landed_report) return {"now", "finishing", "Finished, wrapping up"};
  // Only dispatched rows get this far. A place in line outranks the run's state: place 3 gives
  // "Waiting its turn (3 in line)" whatever the run says.
  if (row.waiting) {
    if (row.waiting->place == 1) return {"waiting", "waiting", "Starts next"};
    return {"waiting", "waiting", fmt::format("Waiting its turn ({} in line)", row.waiting->place)};
  }
  using core::CardState;
  switch (row.run.value_or(CardState::idle)) {
    case CardState::working: return {"now", "running", "Working on it now"};
    case CardState::paused: return {"now", "paused", "Paused for a moment"};
    case CardState::stalled: return {"look", "stalled", "Stuck: no progress for a while"};
    case CardState::finishing: return {"now", "finishing", "Finished, wrapping up"};
    case CardState::waiting: return {"waiting", "waiting", "Waiting its turn"};
    case CardState::merging: return {"now", "merging", "Finished, being merged in"};
    case CardState::checking: return {"look", "checking", "Not answering; checking on it"};
    default: return {"look", "idle", "Sent, but nothing is running it"};
  }
}

Json phone_queue_row(const core::QueueItem& row) {
  const PlainState state = phone_status_words(row);
  const bool done = state.group == "done";
  Json points = Json::array();
  for (const std::string& point : row.points) {
    const std::string_view p = core::trim_text(point);
    if (p.empty()) continue;
    points.push_back(std::string(p));
    if (points.size() == kPointsSent) break;
  }
  // A finished row with a dismissal stamp is timed by it, other rows by when they were added;
  // "added" below keeps its raw text either way.
  const auto at = stamp_seconds(done && row.dismissed ? row.dismissed : row.added);
  Json out = Json::object();
  out["text"] = clip_row_text(row.text, done ? kDoneTextLimit : kOpenTextLimit);
  out["title"] = text_or_null(row.title);
  out["kind"] = text_or_null(row.work_kind);
  out["points"] = std::move(points);
  out["group"] = state.group;
  out["light"] = state.light;
  out["word"] = state.word;
  out["why"] = state.group == "look" ? look_why(row) : Json(nullptr);
  out["added"] = row.added ? Json(*row.added) : Json(nullptr);
  out["at"] = at ? Json(*at) : Json(nullptr);
  return out;
}

// Tries the row's own project, then the report's file name, then a project name in the text. The
// own project is returned without a look in the index, so card_name must cope with a key it does
// not find there.
std::string queue_row_project(const core::QueueItem& row, const projects::ProjectIndex& index) {
  if (row.project) {
    const std::string_view own = core::trim_text(*row.project);
    if (!own.empty()) return std::string(own);
  }
  // landed_report is read only when report is unset; a report that names no known project moves on
  // to the text, not to the landed one.
  if (const auto& report = row.report ? row.report : row.landed_report)
    if (auto tag = project_of_report(*report, index)) return *tag;
  const std::string text = core::lower_text(row.text);
  // The first match in index order wins. "Shop (web)" is looked for as "shop", and names of one or
  // two characters are left out, as they match ordinary text too easily.
  for (const auto& [tag, entry] : index.slugs) {
    if (entry.alias || tag.empty()) continue;
    const std::string name = core::lower_text(core::trim_text(std::string_view(entry.name).substr(0, entry.name.find('('))));
    if (core::char_count(name) > 2 && names_with_boundaries(text, name)) return entry.slug;
  }
  return {};
}

Json phone_state_queue(const std::filesystem::path& hq, const std::filesystem::path& data_dir) {
  Json out = Json::object();
  auto rows = runs::read_queue_shown(hq, data_dir, 0, false);
  if (!rows) {
    out["items"] = Json::array();
    out["done"] = 0;
    out["error"] = fmt::format("Couldn't read the Queue: {}", rows.error());
    return out;
  }
  Json items = Json::array();
  std::int64_t done = 0;
  for (const core::QueueItem& row : *rows) {
    items.push_back(core::json::to_value(row));
    // Counts the bucket, not the group: a dismissed, superseded or closed row is in the "done" of
    // counts but not in this number.
    if (queue_bucket(row) == "done") ++done;
  }
  QueueCards view = phone_queue_cards(*rows, projects::project_index(hq));
  out["items"] = std::move(items);
  out["done"] = done;
  out["cards"] = std::move(view.cards);
  out["counts"] = std::move(view.counts);
  return out;
}

QueueCards phone_queue_cards(const std::vector<core::QueueItem>& rows, const projects::ProjectIndex& index) {
  Counts overall = zero_counts();
  std::vector<Card> cards;
  for (const core::QueueItem& row : rows) {
    const std::string group = phone_status_words(row).group;
    const std::string key = queue_row_project(row, index);
    auto card = std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.key == key; });
    if (card == cards.end()) {
      Card fresh;
      fresh.key = key;
      fresh.index = cards.size();
      cards.push_back(std::move(fresh));
      // push_back may move the vector's storage, so the iterator is taken again from the new end.
      card = cards.end() - 1;
    }
    card->rows.push_back({&row, group});
    ++card->counts[group];
    ++overall[group];
    card->newest = std::max(card->newest, stamp_seconds(row.added).value_or(0));
  }
  // Rank is compared first, so the card without a project comes last only among cards of its own
  // rank. Then the newest added stamp leads, and the order of first appearance settles ties.
  std::stable_sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
    const int ra = card_rank(a.counts), rb = card_rank(b.counts);
    if (ra != rb) return ra < rb;
    if (a.key.empty() != b.key.empty()) return !a.key.empty();
    if (a.newest != b.newest) return a.newest > b.newest;
    return a.index < b.index;
  });
  QueueCards out;
  int done_cards = 0;
  for (const Card& card : cards)
    if (auto json = card_json(card, index, done_cards)) out.cards.push_back(std::move(*json));
  out.counts = counts_json(overall);
  return out;
}

}  // namespace tamlix::phone
