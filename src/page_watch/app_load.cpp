/*
 * Keeps one record per page label of its present load and runs a thread that judges whether the
 * load has stalled. begin_app_load gives the number to hand to start_load_watch; the note
 * functions then update the record while load_diagnosis reads copies of it. A watch ends by itself
 * once the load finishes, a newer load takes the label or the page is gone. The records and the
 * times of remaking have separate locks, never held together.
 */
#include "page_watch/app_load.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/threads.hpp"

namespace tamlix::page_watch {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Indexed by load_verdict's result, so the order must stay 0 note, 1 make anew, 2 leave.
constexpr std::string_view kVerdictWords[] = {"resuming frozen app pages", "ending it and making it anew",
                                              "leaving it: the page engine loads no app page now"};

struct Loads {
  std::mutex lock;
  std::map<std::string, LoadRecord> by_label;
  std::uint64_t next = 0;
};

// Never deleted, so a detached watch still running at exit finds the records whole.
Loads& loads() {
  static auto* l = new Loads();
  return *l;
}

struct MadeAnew {
  std::mutex lock;
  std::map<std::string, Clock::time_point> at;
};

MadeAnew& made_anew() {
  static auto* m = new MadeAnew();
  return *m;
}

// The change runs under the lock, which is not recursive, so it must not call back into the record
// functions. An unknown label is ignored.
template <class F>
void with_record(const std::string& label, F change) {
  auto& l = loads();
  std::lock_guard lock(l.lock);
  if (auto it = l.by_label.find(label); it != l.by_label.end()) change(it->second);
}

bool is_app_view(std::string_view label) { return label.starts_with("appview-"); }

}  // namespace

std::uint64_t begin_app_load(const std::string& label) {
  auto& l = loads();
  std::lock_guard lock(l.lock);
  LoadRecord fresh;
  // Numbers run across labels and are not set back by reset_app_loads, so an old watch does not
  // take a later load for its own.
  fresh.load = ++l.next;
  l.by_label[label] = fresh;
  return fresh.load;
}

void note_app_load_began(const std::string& label) {
  with_record(label, [](LoadRecord& r) { r.began = true; });
}

void note_app_load_finished(const std::string& label) {
  with_record(label, [](LoadRecord& r) { r.finished = true; });
}

void note_app_request(const std::string& label, std::string_view path) {
  with_record(label, [path](LoadRecord& r) {
    ++r.asked;
    // At most 80 characters, never a cut one.
    std::size_t end = 0;
    // Each turn takes one byte and the UTF-8 continuation bytes after it, so a two-byte letter
    // counts once and 80 such letters keep 160 bytes.
    for (std::size_t count = 0; end < path.size() && count < 80; ++count) {
      ++end;
      while (end < path.size() && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) ++end;
    }
    r.last = std::string(path.substr(0, end));
    r.last_at = Clock::now();
  });
}

void note_app_answer(const std::string& label) {
  with_record(label, [](LoadRecord& r) { ++r.answered; });
}

std::optional<LoadRecord> app_load_record(const std::string& label) {
  auto& l = loads();
  std::lock_guard lock(l.lock);
  auto it = l.by_label.find(label);
  if (it == l.by_label.end()) return std::nullopt;
  return it->second;
}

std::string load_words(const LoadRecord& r) {
  if (!r.began && r.asked == 0) return "its load never began and it asked for nothing (the page engine never ran it)";
  if (r.asked == 0) return "its load began but it asked for nothing";
  if (r.answered < r.asked) return "Tamlix has not answered all it asked";
  return "every file it asked for was answered, and it still did not finish";
}

std::string load_details(const LoadRecord& r) {
  return fmt::format("{}; began {}, asked {}, answered {}, last {}", load_words(r), r.began, r.asked, r.answered,
                     r.last.empty() ? "-" : r.last);
}

int load_verdict(int check, bool made_anew_lately) {
  if (check == 0) return 0;
  if (check == 1) return made_anew_lately ? 2 : 1;
  return 2;
}

void load_diagnosis(const std::string& label, std::uint64_t load, const AppLoadActions& actions,
                    std::chrono::milliseconds every) {
  const Clock::time_point start = Clock::now();
  for (int check = 0;; ++check) {
    // A page still asking for files is looked at again, the check not counted.
    for (;;) {
      if (!core::sleep_unless_quitting(every)) return;
      const auto record = app_load_record(label);
      if (!record || record->load != load || record->finished) return;
      if (!actions.page_exists || !actions.page_exists(label)) return;
      // With the usual 8 s between looks, a request within the last 7 s means the page is still
      // moving. A page that asks for nothing is noted at about 8 s and acted on at about 16 s.
      if (record->last_at && Clock::now() - *record->last_at <= seconds(7)) continue;
      break;
    }
    const auto record = app_load_record(label);
    if (!record || record->load != load || record->finished) return;
    bool lately = false;
    {
      auto& m = made_anew();
      std::lock_guard lock(m.lock);
      auto it = m.at.find(label);
      lately = it != m.at.end() && Clock::now() - it->second < seconds(120);
    }
    const int verdict = load_verdict(check, lately);
    core::debug_linef("app load: {} has not loaded after {} s ({}); {}", label,
                      std::chrono::duration_cast<seconds>(Clock::now() - start).count(), load_details(*record),
                      kVerdictWords[verdict]);
    if (verdict == 0) continue;
    // "appview-notes" gives "notes"; a label without a dash is kept whole, since npos + 1 is 0.
    const std::string id = label.substr(label.find('-') + 1);
    if (verdict == 1) {
      {
        auto& m = made_anew();
        std::lock_guard lock(m.lock);
        // Stamped before the action runs, so the watch of a load it starts already finds this
        // label made anew, and its second look gives 2 while under 120 s have passed.
        m.at[label] = Clock::now();
      }
      if (is_app_view(label)) {
        if (actions.make_anew) actions.make_anew(id);
      } else if (actions.close_window) {
        actions.close_window(label);
      }
      return;
    }
    if (is_app_view(label) && actions.give_up) actions.give_up(id);
    return;
  }
}

void start_load_watch(const std::string& label, std::uint64_t load, AppLoadActions actions) {
  (void)core::start_detached("app-load-watch", [label, load, actions = std::move(actions)] {
    load_diagnosis(label, load, actions);
  });
}

void reset_app_loads() {
  {
    auto& l = loads();
    std::lock_guard lock(l.lock);
    l.by_label.clear();
  }
  auto& m = made_anew();
  std::lock_guard lock(m.lock);
  m.at.clear();
}

}  // namespace tamlix::page_watch
