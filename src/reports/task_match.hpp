#pragma once
// Many task texts held for same_task_text against one text at a time. A list
// of n texts compared each with each costs n * n comparisons; here a text is
// compared only with the held texts that share a piece of its letters, found
// through a table of those pieces, so matching a list costs about n steps.
//
// The pieces are 12-letter runs of the keys (task_text_key), the shortest key
// that can match. Of every 9 runs in a row (20 letters) the one with the
// smallest hash is kept: two keys that share 20 letters in a row share a kept
// run, and a key keeps about one run in five.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlix::reports {

// The pieces of one key, worked out once for every index it is looked up in
// or added to.
struct TaskKeyPieces {
  std::string key;
  std::vector<std::uint64_t> kept;    // the kept runs of the whole key
  std::size_t head_count = 0;         // how many of them, from the front, lie in its first 80 letters
  std::vector<std::uint64_t> starts;  // its first 12 to 19 letters, whole
  std::span<const std::uint64_t> head_kept() const { return {kept.data(), head_count}; }
};
TaskKeyPieces task_key_pieces(std::string key);

class TaskTextIndex {
 public:
  // Holds a text under the next number (0, 1, 2, ...).
  std::size_t add(std::string_view text);
  std::size_t add(const TaskKeyPieces& pieces);
  std::size_t size() const { return key_ends_.size(); }

  // The numbers of held texts t with same_task_text(text, t), ascending.
  std::vector<std::size_t> matching(std::string_view text) const;
  // The same for a key's pieces, and with same_task_text(t, text) when
  // `held_first`; `first_only` stops at the smallest number.
  std::vector<std::size_t> matching(const TaskKeyPieces& pieces, bool held_first = false, bool first_only = false) const;
  bool any_matching(const TaskKeyPieces& pieces, bool held_first = false) const {
    return !matching(pieces, held_first, true).empty();
  }

 private:
  // Held numbers under each hash, newest first, linked through one array;
  // the hashes in an open table, so that holding many keys allocates little.
  class Postings {
   public:
    void add(std::uint64_t hash, std::uint32_t n);
    std::size_t count(std::uint64_t hash) const;
    void append_to(std::uint64_t hash, std::vector<std::uint32_t>& out) const;
    // append_to for the first of the hashes that the fewest held numbers have.
    void append_rarest(std::span<const std::uint64_t> hashes, std::vector<std::uint32_t>& out) const;

   private:
    struct Slot {
      std::uint64_t hash = 0;
      std::uint32_t first = 0;  // link
      std::uint32_t count = 0;  // 0: an empty slot
    };
    const Slot* find(std::uint64_t hash) const;
    void append_slot(const Slot* slot, std::vector<std::uint32_t>& out) const;
    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t used_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;  // number, next link
  };
  // The held keys end to end in one text, so that holding many keys
  // allocates little: key n ends at key_ends_[n] and begins where key n - 1 ends.
  std::string key_text_;
  std::vector<std::uint32_t> key_ends_;
  std::string_view held_key(std::uint32_t n) const;
  Postings kept_runs_;   // every kept run of a held key: held keys that hold a text's first letters
  Postings first_kept_;  // one kept run of a held key's first 80 letters: held keys whose first letters a text holds
  Postings first_run_;   // the first 12 letters of a held key: held keys that begin with a short text
  Postings short_keys_;  // held keys of 12 to 19 letters, whole: short held keys a text begins with
};

}  // namespace tamlix::reports
