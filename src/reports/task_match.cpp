#include "reports/task_match.hpp"

#include <algorithm>

#include "reports/dispatch_runs.hpp"

namespace tamlix::reports {

namespace {

// same_task_text looks at keys of 12 letters and more, at their first 80, and
// inside another key only for a first part of 20 letters and more.
constexpr std::size_t kRun = 12;
constexpr std::size_t kRunsPerWindow = 9;
constexpr std::size_t kWindowLetters = kRun + kRunsPerWindow - 1;
constexpr std::size_t kHeadLetters = 80;
constexpr std::uint32_t kNoLink = UINT32_MAX;

std::uint64_t mixed_hash(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The hash of each 12-letter run of the key, in order, rolled along it,
// into `out` (a buffer used again from key to key).
void run_hashes(std::string_view key, std::vector<std::uint64_t>& out) {
  out.clear();
  if (key.size() < kRun) return;
  constexpr std::uint64_t base = 1099511628211ull;
  std::uint64_t top = 1;
  for (std::size_t i = 1; i < kRun; ++i) top *= base;
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < kRun; ++i) h = h * base + static_cast<unsigned char>(key[i]);
  out.reserve(key.size() - kRun + 1);
  out.push_back(mixed_hash(h));
  for (std::size_t i = kRun; i < key.size(); ++i) {
    h = (h - static_cast<unsigned char>(key[i - kRun]) * top) * base + static_cast<unsigned char>(key[i]);
    out.push_back(mixed_hash(h));
  }
}

// The kept runs: of every 9 runs in a row the smallest hash (the first of
// equals), each place once, in order, into `out`. `head_count` is set to how
// many of them come from windows inside the first `head_runs` runs.
void kept_runs(const std::vector<std::uint64_t>& runs, std::size_t head_runs, std::vector<std::uint64_t>& out,
               std::size_t& head_count) {
  head_count = 0;
  std::size_t last = SIZE_MAX;
  for (std::size_t w = 0; w + kRunsPerWindow <= runs.size(); ++w) {
    std::size_t best = w;
    for (std::size_t j = w + 1; j < w + kRunsPerWindow; ++j)
      if (runs[j] < runs[best]) best = j;
    if (best != last) out.push_back(runs[best]);
    last = best;
    if (w + kRunsPerWindow <= head_runs) head_count = out.size();
  }
}

}  // namespace

TaskKeyPieces task_key_pieces(std::string key) {
  TaskKeyPieces p;
  p.key = std::move(key);
  const std::string_view k = p.key;
  if (k.size() < kRun) return p;
  p.starts.reserve(std::min(k.size(), kWindowLetters) - kRun + 1);
  std::uint64_t start = 0;
  for (std::size_t len = 0; len < kWindowLetters && len < k.size(); ++len) {
    start = start * 1099511628211ull + static_cast<unsigned char>(k[len]);
    if (len + 1 >= kRun) p.starts.push_back(mixed_hash(start ^ (len + 1)));
  }
  if (k.size() < kWindowLetters) return p;
  // A queue of many rows makes a key for each: the run hashes go through one buffer.
  thread_local std::vector<std::uint64_t> runs;
  run_hashes(k, runs);
  // A window keeps at most one run and at least every ninth place, so about a fifth of the runs are kept.
  p.kept.reserve(runs.size() / 4 + 2);
  kept_runs(runs, std::min(k.size(), kHeadLetters) - kRun + 1, p.kept, p.head_count);
  return p;
}

const TaskTextIndex::Postings::Slot* TaskTextIndex::Postings::find(std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.count == 0) return nullptr;
    if (slot.hash == hash) return &slot;
  }
}

void TaskTextIndex::Postings::add(std::uint64_t hash, std::uint32_t n) {
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.count == 0) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].count != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].count != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
  Slot& slot = slots_[i];
  if (slot.count != 0 && links_[slot.first].first == n) return;
  links_.emplace_back(n, slot.count == 0 ? kNoLink : slot.first);
  if (slot.count == 0) {
    slot.hash = hash;
    ++used_;
  }
  slot.first = static_cast<std::uint32_t>(links_.size() - 1);
  ++slot.count;
}

void TaskTextIndex::Postings::append_rarest(std::span<const std::uint64_t> hashes, std::vector<std::uint32_t>& out) const {
  // Each hash is looked up once; one no held key has ends the search.
  const Slot* rarest = nullptr;
  for (const std::uint64_t hash : hashes) {
    const Slot* slot = find(hash);
    if (!slot) return;
    if (!rarest || slot->count < rarest->count) rarest = slot;
  }
  append_slot(rarest, out);
}

std::size_t TaskTextIndex::Postings::count(std::uint64_t hash) const {
  const Slot* slot = find(hash);
  return slot ? slot->count : 0;
}

void TaskTextIndex::Postings::append_slot(const Slot* slot, std::vector<std::uint32_t>& out) const {
  if (!slot) return;
  for (std::uint32_t link = slot->first; link != kNoLink; link = links_[link].second) out.push_back(links_[link].first);
}

void TaskTextIndex::Postings::append_to(std::uint64_t hash, std::vector<std::uint32_t>& out) const {
  append_slot(find(hash), out);
}

std::string_view TaskTextIndex::held_key(std::uint32_t n) const {
  const std::uint32_t begin = n == 0 ? 0 : key_ends_[n - 1];
  return std::string_view(key_text_).substr(begin, key_ends_[n] - begin);
}

std::size_t TaskTextIndex::add(std::string_view text) { return add(task_key_pieces(task_text_key(text))); }

std::size_t TaskTextIndex::add(const TaskKeyPieces& p) {
  const auto n = static_cast<std::uint32_t>(key_ends_.size());
  key_text_ += p.key;
  key_ends_.push_back(static_cast<std::uint32_t>(key_text_.size()));
  if (p.key.size() < kRun) return n;
  first_run_.add(p.starts.front(), n);
  if (p.key.size() < kWindowLetters) {
    short_keys_.add(p.starts.back(), n);
    return n;
  }
  for (const std::uint64_t h : p.kept) kept_runs_.add(h, n);
  // One kept run of the first letters is enough to be found by a text that
  // holds them all: the one fewest held keys share.
  std::uint64_t chosen = p.head_kept().front();
  std::size_t fewest = SIZE_MAX;
  for (const std::uint64_t h : p.head_kept())
    if (const std::size_t c = first_kept_.count(h); c < fewest) fewest = c, chosen = h;
  first_kept_.add(chosen, n);
  return n;
}

std::vector<std::size_t> TaskTextIndex::matching(std::string_view text) const {
  return matching(task_key_pieces(task_text_key(text)));
}

std::vector<std::size_t> TaskTextIndex::matching(const TaskKeyPieces& p, bool held_first, bool first_only) const {
  std::vector<std::size_t> found;
  const std::string_view key = p.key;
  if (key.size() < kRun || key_ends_.empty()) return found;
  // One buffer for the candidates of every lookup: a queue looks up each of its rows.
  thread_local std::vector<std::uint32_t> candidates;
  candidates.clear();
  // Held keys that hold this key's first letters: they hold every kept run
  // of them, so the rarest one names them all.
  if (const auto head = p.head_kept(); !head.empty()) {
    kept_runs_.append_rarest(head, candidates);
  } else {
    first_run_.append_to(p.starts.front(), candidates);
  }
  // Held keys whose first letters this key holds.
  for (const std::uint64_t h : p.kept) first_kept_.append_to(h, candidates);
  for (const std::uint64_t h : p.starts) short_keys_.append_to(h, candidates);

  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const std::uint32_t n : candidates) {
    const std::string_view held = held_key(n);
    if (!(held_first ? same_task_key(held, key) : same_task_key(key, held))) continue;
    found.push_back(n);
    if (first_only) break;
  }
  return found;
}

}  // namespace tamlix::reports
