#pragma once
// The load watch of installed apps' pages ("appview-{id}" views and
// "vappbg-{id}" background pages), served from the app scheme: when WebKit's
// page engine freezes, such a page can sit half loaded for ever. A short
// thread per load looks every 8 s, says in plain words where the load stands,
// notes a first stall, then ends the page and has it made anew, and gives up
// when that already happened within two minutes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::page_watch {

// One page's present load.
struct LoadRecord {
  std::uint64_t load = 0;
  bool began = false;
  bool finished = false;
  std::uint32_t asked = 0;     // requests to the app scheme
  std::uint32_t answered = 0;  // of those, answered
  std::string last;            // the latest request's path, its first 80 characters
  std::optional<std::chrono::steady_clock::time_point> last_at;
};

// A new load of the label: its number.
std::uint64_t begin_app_load(const std::string& label);
// The page engine began or finished the label's present load.
void note_app_load_began(const std::string& label);
void note_app_load_finished(const std::string& label);
// A request of the page to the app scheme arrived, and was answered.
void note_app_request(const std::string& label, std::string_view path);
void note_app_answer(const std::string& label);
std::optional<LoadRecord> app_load_record(const std::string& label);

// Where a stalled load stands, in words, and with its counts.
std::string load_words(const LoadRecord& record);
std::string load_details(const LoadRecord& record);
// What the watch does at its `check`th look (0 first): 0 note, 1 make anew, 2 give up.
int load_verdict(int check, bool made_anew_lately);

// How the watch acts on the pages.
struct AppLoadActions {
  std::function<bool(const std::string& label)> page_exists;
  // An app view: ended and made anew, or its page told it will not load.
  std::function<void(const std::string& id)> make_anew;
  std::function<void(const std::string& id)> give_up;
  // Any other page: its window closed.
  std::function<void(const std::string& label)> close_window;
};

// The body of the thread "app-load-watch" for the label's load `load`, looking every `every`.
void load_diagnosis(const std::string& label, std::uint64_t load, const AppLoadActions& actions,
                    std::chrono::milliseconds every = std::chrono::seconds(8));
// Starts it; a thread that cannot start leaves the load unwatched.
void start_load_watch(const std::string& label, std::uint64_t load, AppLoadActions actions);

// Forgets every record (tests).
void reset_app_loads();

}  // namespace tamlix::page_watch
