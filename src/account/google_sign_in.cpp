/*
 * Signs in to Google by running agy on a terminal of the program's own, reading its screen and
 * typing the keys and the pasted code. One attempt at a time lives in the slot, under its mutex,
 * with an id by which the threads notice that it has been replaced. The driver thread reads output
 * and moves the stage from starting to waiting_for_code; paste_google_code moves it to checking.
 * The watcher thread starts agy, probes whether the sign-in took and ends the attempt. Callbacks
 * are copied or moved out and run after the mutex is released, since they may ask for the state.
 */
#include "account/google_sign_in.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <glib.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Past the first size the screen is cut to the second, so trimming happens once in many reads and
// not at each one.
constexpr std::size_t kScreenMost = 262'144;
constexpr std::size_t kScreenKeep = 131'072;
constexpr std::string_view ENTER = "\r";
constexpr std::string_view DOWN = "\x1b[B";
constexpr std::string_view RIGHT = "\x1b[C";
constexpr std::string_view GOOGLE_OAUTH_PREFIX = "https://accounts.google.com/o/oauth2/";

// agy's process, shared by the slot, the watcher and cancelling.
using AgyChild = core::SharedChild;

// A reaped pid may already belong to another process, and kill with 0 or -1 would signal a whole
// group or nearly everything, hence both checks.
void hang_up_agy(AgyChild& child) {
  std::lock_guard lock(child.mutex);
  if (!child.reaped && child.pid > 1) (void)core::sys::kill(child.pid, SIGHUP);
}

// One attempt, read and changed with the slot's mutex held. `look_from` is the byte offset in
// `screen` where drive starts to look, so text from an earlier stage is not matched again. The two
// bools and `prompts` keep a question that is still on the screen from being answered twice.
// `prompts` is 1 after the colour scheme, 2 after the terms and 3 once the trust question has
// appeared.
struct GoogleSignIn {
  std::uint64_t id = 0;
  GoogleMethod method = GoogleMethod::oauth;
  core::SignInStage stage = core::SignInStage::starting;
  std::string screen;
  std::size_t look_from = 0;
  bool method_chosen = false;
  bool cloud_continued = false;
  int prompts = 0;
  std::optional<std::string> url;
  std::optional<std::string> error;
  core::sys::Fd writer;
  std::shared_ptr<AgyChild> child;
  fs::path marker;
  std::function<void()> notify;
};

struct Slot {
  std::mutex mutex;
  std::optional<GoogleSignIn> run;
};

Slot& slot() {
  static Slot s;
  return s;
}

std::atomic<std::uint64_t> next_id{0};

// Separate from the slot's mutex because fail_locked redacts while the slot is locked. The order
// is slot first, then this one.
std::mutex redact_mutex;
std::function<std::string(std::string_view)>& redactor() {
  static std::function<std::string(std::string_view)> r;
  return r;
}

// The redactor runs with this mutex held, so it must not call log_google_sign_in, which would lock
// it again.
std::string redacted(std::string_view text) {
  std::lock_guard lock(redact_mutex);
  return redactor() ? redactor()(text) : std::string(text);
}

int stage_number(core::SignInStage s) { return static_cast<int>(s); }

void close_writer(GoogleSignIn& run) { run.writer = core::sys::Fd(); }

// Sets stage 3 with the sentence (codes taken out). Called with the slot locked.
void fail_locked(GoogleSignIn& run, std::string_view sentence) {
  // The run stays in the slot, so google_auth_state can go on showing the sentence.
  run.stage = core::SignInStage::failed;
  run.error = redacted(sentence);
}

// Call with the slot locked. It is false once the attempt was cancelled, ended or replaced, which
// tells a thread to stop touching it.
bool holds(const Slot& s, std::uint64_t id) { return s.run && s.run->id == id; }

// Empties the slot, so a second call with the same id does nothing and the marker and the callback
// come once. The note is "0" for success, else agy's exit code or "closed".
void end_google_sign_in(std::uint64_t id, std::string_view note) {
  Slot& s = slot();
  std::function<void()> notify;
  {
    std::lock_guard lock(s.mutex);
    if (!holds(s, id)) return;
    GoogleSignIn run = std::move(*s.run);
    s.run.reset();
    close_writer(run);
    (void)core::write_file_atomic(run.marker, fmt::format("{}\n", note));
    // The marker is written by now, so a listener that looks for it finds the attempt's end
    // recorded.
    notify = std::move(run.notify);
  }
  log_google_sign_in(fmt::format("ended ({})", note));
  if (notify) notify();
}

// The page hears of the success first; agy then gets a hang-up and up to five seconds to leave by
// itself before it is killed.
void google_signed_in(std::uint64_t id, const std::shared_ptr<AgyChild>& child) {
  end_google_sign_in(id, "0");
  hang_up_agy(*child);
  const auto until = Clock::now() + seconds(5);
  while (Clock::now() < until && !core::check_child(*child).ended)
    std::this_thread::sleep_for(milliseconds(100));
  core::kill_child(*child);
}

// One read's handling; called with the slot locked. Answers the keys to send.
std::vector<std::string> drive(GoogleSignIn& run, bool& changed) {
  std::vector<std::string> keys;
  const std::size_t from = std::min(run.look_from, run.screen.size());
  const std::string_view raw = std::string_view(run.screen).substr(from);
  // Words are matched in the plain text; the raw bytes are kept for the address search.
  const std::string plain = google_plain_text(raw);
  const std::string lower = core::ascii_lower(plain);
  auto has = [&](std::string_view words) { return lower.find(words) != std::string::npos; };
  switch (run.stage) {
    case core::SignInStage::starting: {
      // The menu text stays in the searched part during this stage, so without method_chosen each
      // further read would send the keys again.
      if (run.method == GoogleMethod::cloud && !run.method_chosen) {
        MenuAnswer answer = cloud_menu_answer(lower);
        if (answer.failure) {
          fail_locked(run, *answer.failure);
          return keys;
        }
        if (answer.chosen) {
          run.method_chosen = true;
          keys = std::move(answer.keys);
        }
      } else if (run.method == GoogleMethod::cloud && !run.cloud_continued) {
        // The second Google Cloud screen is handled in a later read than the menu, and needs both
        // phrases before Enter is sent.
        if (has("google cloud sign-in method") && has("continue with google cloud")) {
          run.cloud_continued = true;
          keys.emplace_back(ENTER);
        }
      } else if (run.method == GoogleMethod::oauth && !run.method_chosen) {
        if (has("select login method") && (has("google oauth") || has("continue with"))) {
          run.method_chosen = true;
          keys.emplace_back(ENTER);
        }
      }
      if (auto error = google_sign_in_error(plain)) {
        fail_locked(run, *error);
        break;
      }
      // The raw bytes come first because an address inside an operating-system command is dropped
      // from the plain text. The plain text helps where colour codes cut the visible address.
      std::optional<std::string> address = google_oauth_url(raw);
      if (!address) address = google_oauth_url(plain);
      if (has("paste the authorization code") || address || has("authorization code...")) {
        run.stage = core::SignInStage::waiting_for_code;
        if (address) run.url = address;
        // From here on drive sees new output, not the menus and prompts that led to this stage.
        run.look_from = run.screen.size();
        changed = true;
      }
      break;
    }
    case core::SignInStage::waiting_for_code:
      if (auto error = google_sign_in_error(plain)) {
        fail_locked(run, *error);
        break;
      }
      // A redraw may show the address more fully; a shorter or equal copy leaves the one on the
      // page alone.
      if (auto address = google_oauth_url(raw); address && (!run.url || address->size() > run.url->size())) {
        run.url = address;
        changed = true;
      }
      break;
    case core::SignInStage::checking:
      if (auto error = google_sign_in_error(plain)) {
        fail_locked(run, *error);
        break;
      }
      if (run.prompts == 3) break;
      // No key answers the trust question. Setting 3 makes the watcher hang up agy and leave the
      // verdict to its probe.
      if (has("do you trust the contents") || has("trust the contents of this")) {
        run.prompts = 3;
      } else if (run.prompts > 1) {
        break;
      } else if (has("terms of service") && (has("[done]") || has("done]"))) {
        // The terms can follow the colour question or come without it. Once they are answered, the
        // branch above keeps the keys from being sent again.
        run.prompts = 2;
        keys = {std::string(DOWN), std::string(RIGHT), std::string(ENTER)};
      } else if (run.prompts == 0 && has("choose your color scheme")) {
        run.prompts = 1;
        keys.emplace_back(ENTER);
      }
      break;
    case core::SignInStage::failed: break;
  }
  return keys;
}

// Runs on the reading thread until the terminal ends, a read fails or the slot holds another
// attempt. The read itself is outside the lock, so waiting for output blocks nobody.
void driver(core::sys::Fd& reader, std::uint64_t id) {
  std::string buffer(8192, '\0');
  for (;;) {
    const std::size_t n = core::sys::read_some(reader, buffer.data(), buffer.size(), "agy's terminal").value_or(0);
    if (n == 0) break;
    Slot& s = slot();
    std::function<void()> notify;
    {
      std::lock_guard lock(s.mutex);
      if (!holds(s, id)) break;
      GoogleSignIn& run = *s.run;
      run.screen.append(buffer.data(), n);
      if (run.screen.size() > kScreenMost) {
        // With 270,000 bytes the cut is 138,928, moved on past UTF-8 continuation bytes so the
        // rest starts on a whole character. An offset of 200,000 then becomes 61,072; one of
        // 100,000 becomes 0.
        std::size_t cut = run.screen.size() - kScreenKeep;
        while (cut < run.screen.size() && (static_cast<unsigned char>(run.screen[cut]) & 0xC0) == 0x80) ++cut;
        run.screen.erase(0, cut);
        run.look_from = run.look_from > cut ? run.look_from - cut : 0;
      }
      // Kept from before drive, so that a new stage or answered prompt is logged and told to the
      // page once.
      const int old_stage = stage_number(run.stage);
      const int old_prompts = run.prompts;
      bool changed = false;
      const std::vector<std::string> keys = drive(run, changed);
      if (old_stage != stage_number(run.stage) || old_prompts != run.prompts) {
        changed = true;
        log_google_sign_in(fmt::format("{}/{} -> {}/{}{}", old_stage, old_prompts, stage_number(run.stage), run.prompts,
                                       run.error ? fmt::format(" ({})", *run.error) : std::string()));
        if (run.stage == core::SignInStage::failed)
          log_google_sign_in(fmt::format("agy's screen ends: {}", google_screen_tail(run.screen)));
      }
      // Keys go out 250 ms apart with the slot still locked, so a pasted code cannot land between
      // them. Three keys hold the lock for about half a second.
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0) std::this_thread::sleep_for(milliseconds(250));
        (void)core::sys::write_fd(run.writer.get(), keys[k]);
      }
      if (changed) notify = run.notify;
    }
    if (notify) notify();
  }
  reader = core::sys::Fd();
}

// The watcher's way to fail an attempt: the driver reports its own failures through the stage
// change it sees.
void fail_and_notify(std::uint64_t id, std::string_view sentence) {
  Slot& s = slot();
  std::function<void()> notify;
  {
    std::lock_guard lock(s.mutex);
    if (!holds(s, id)) return;
    fail_locked(*s.run, sentence);
    notify = s.run->notify;
  }
  log_google_sign_in(fmt::format("failed: {}", sentence));
  if (notify) notify();
}

// Takes the slot's mutex, so it must not be called with that lock held.
std::string screen_tail_of(std::uint64_t id) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return holds(s, id) ? google_screen_tail(s.run->screen) : std::string();
}

const char* signed_word(Signed s) { return s == Signed::yes ? "signed in" : s == Signed::no ? "signed out" : "unknown"; }

// Follows agy from its start to its end, on the thread that started it. The probe's answer decides
// success, not the words on the screen. `code_time` is when checking was first seen, `closed_at`
// when this thread hung agy up.
void watcher(std::shared_ptr<AgyChild> child, std::uint64_t id, std::function<Signed()> probe) {
  const auto start = Clock::now();
  std::optional<Clock::time_point> code_time, last_probe, prompts_changed, closed_at;
  Signed last_answer = Signed::unknown;
  int last_prompts = 0;
  bool told_end = false, stage0_checked = false;
  auto since = [](Clock::time_point t) { return Clock::now() - t; };
  // The time is taken after the probe returns, so the two-second pause counts from its end,
  // however long it took.
  auto ask = [&] {
    last_answer = probe ? probe() : Signed::unknown;
    last_probe = Clock::now();
    return last_answer;
  };
  // The pause sits in the loop header so that each `continue` waits as well.
  for (;; std::this_thread::sleep_for(milliseconds(250))) {
    const core::ChildEnd st = core::check_child(*child);
    if (st.ended) {
      // After a hang-up the loop passes here many times; the end is logged once.
      if (!told_end) {
        told_end = true;
        log_google_sign_in(fmt::format("agy ended ({}, terminal closed by Tamlix: {}); its screen ends: {}",
                                       st.code ? fmt::format("exit {}", *st.code) : "no exit code",
                                       closed_at.has_value(), screen_tail_of(id)));
      }
      // agy left by itself. The probe is worth asking only if a code was being checked; otherwise
      // the attempt ends with agy's exit code.
      if (!closed_at) {
        if (code_time && ask() == Signed::yes) {
          log_google_sign_in("agy ended by itself, signed in");
          google_signed_in(id, child);
        } else {
          end_google_sign_in(id, st.code ? std::to_string(*st.code) : "closed");
        }
        return;
      }
      // After a hang-up a signed-out answer is not final yet: the probe is repeated about every
      // two seconds until more than 29 seconds have passed since the terminal was closed.
      if (!last_probe || since(*last_probe) >= seconds(2)) {
        const Signed answer = ask();
        log_google_sign_in(fmt::format("agy models after agy ended: {}", signed_word(answer)));
        if (answer == Signed::yes) {
          google_signed_in(id, child);
          return;
        }
      }
      if (since(*closed_at) <= seconds(29)) continue;
      fail_and_notify(id,
                      "Antigravity took the code, but its own check still says signed out. Press Try again, or open agy "
                      "in a window and finish its questions there.");
      return;
    }
    core::SignInStage stage;
    int prompts = 0;
    {
      Slot& s = slot();
      std::lock_guard lock(s.mutex);
      // Cancelled or replaced: agy is killed here too, and nothing is reported for it.
      if (!holds(s, id)) {
        core::kill_child(*child);
        return;
      }
      stage = s.run->stage;
      prompts = s.run->prompts;
    }
    if (stage == core::SignInStage::starting) {
      // 25 seconds without a sign-in page may mean agy was signed in already, so the probe is
      // asked before the attempt fails.
      if (!stage0_checked && since(start) > seconds(25)) {
        stage0_checked = true;
        if (ask() == Signed::yes) {
          google_signed_in(id, child);
          return;
        }
        fail_and_notify(id, "Antigravity didn't show its Google sign-in. Press Try again.");
      }
      continue;
    }
    if (stage != core::SignInStage::checking) {
      // A stage that left checking, such as a refused code, must not count towards the limits
      // below.
      code_time.reset();
      continue;
    }
    if (!code_time) code_time = Clock::now();
    const Clock::time_point code_at = *code_time;
    if (!last_probe || since(*last_probe) >= seconds(2)) {
      const Signed before = last_answer;
      const Signed answer = ask();
      if (answer != before)
        log_google_sign_in(fmt::format("agy models says {} {}s after the code", signed_word(answer),
                                       std::chrono::duration_cast<seconds>(since(code_at)).count()));
      if (answer == Signed::yes) {
        google_signed_in(id, child);
        return;
      }
    }
    // Restarts the clock for a newly answered prompt, so the eight seconds below run from the
    // terms and not from the code.
    if (!prompts_changed || prompts != last_prompts) {
      prompts_changed = Clock::now();
      last_prompts = prompts;
    }
    // Hangs up at once for the trust question, more than 8 seconds after the terms were answered,
    // or more than 60 seconds after the code when neither came. With the colour scheme answered at
    // 10 seconds, `prompts` is 1 and the 60 seconds still apply.
    if (!closed_at && (prompts == 3 || (prompts == 2 && since(*prompts_changed) > seconds(8)) ||
                       (prompts < 2 && since(code_at) > seconds(60)))) {
      log_google_sign_in(fmt::format("closing agy's terminal ({}, {}s after the code); its screen ends: {}", prompts,
                                     std::chrono::duration_cast<seconds>(since(code_at)).count(),
                                     screen_tail_of(id)));
      hang_up_agy(*child);
      closed_at = Clock::now();
    }
    // An agy that ignores the hang-up for 30 seconds is killed; a following pass finds it ended,
    // asks a last time if a probe is due, and gives the verdict.
    if (closed_at && since(*closed_at) > seconds(30)) core::kill_child(*child);
  }
}

// Takes the run out of the slot; the caller stops its agy.
std::optional<GoogleSignIn> take_run() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  std::optional<GoogleSignIn> run = std::move(s.run);
  // A moved-from optional still has a value; without the reset the slot would look occupied.
  s.run.reset();
  if (run) close_writer(*run);
  return run;
}

}  // namespace

std::string_view method_word(GoogleMethod method) { return method == GoogleMethod::cloud ? "Cloud" : "OAuth"; }

void log_google_sign_in(std::string_view text) { core::debug_line(fmt::format("google sign-in: {}", redacted(text))); }

// Turns terminal output into text that can be searched: escape sequences and control characters
// go, tabs and newlines stay. "\x1b[1mHi\x1b[0m" gives "Hi". A sequence cut off at the end is
// dropped, and comes out whole when the screen is read again with more output.
std::string google_plain_text(std::string_view raw) {
  const std::string text = core::lossy_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\x1b') {
      if (i + 1 >= text.size()) break;
      const char kind = text[i + 1];
      if (kind == '[') {  // a control sequence: up to its final byte
        std::size_t j = i + 2;
        while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
        i = j + 1;
      } else if (kind == ']') {  // an operating-system command: up to BEL, or cut by an escape
        std::size_t j = i + 2;
        while (j < text.size() && text[j] != '\x07' && text[j] != '\x1b') ++j;
        // An escape here is taken as the start of the two-byte terminator ESC \, so both bytes are
        // skipped; BEL is one byte.
        i = j < text.size() && text[j] == '\x1b' ? j + 2 : j + 1;
      } else if (kind == '(' || kind == ')') {
        // A character-set choice has three bytes, as in ESC ( B.
        i += 3;
      } else {
        i += 2;
      }
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    // A carriage return becomes a newline, so text redrawn from the start of a line does not run
    // into what was there before.
    if (c == '\r') {
      out += '\n';
      ++i;
      continue;
    }
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
      ++i;
      continue;
    }
    // The C1 controls (U+0080 to U+009F) are two bytes in UTF-8.
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

namespace {

// Where an address in terminal output ends: white space, a control
// character, a quote or an angle bracket.
std::size_t address_end(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7f || text[at] == '"' || text[at] == '\'' || text[at] == '<' || text[at] == '>') break;
    if (byte < 0x80) {
      if (text[at] == ' ') break;
      ++at;
      continue;
    }
    const char* p = text.data() + at;
    // GLib answers -1 for invalid bytes and -2 for a character cut off at the end. Both end the
    // address, as raw output may stop in mid-character.
    const gunichar u = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - at));
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) break;
    if (g_unichar_isspace(u) || (u >= 0x80 && u <= 0x9f)) break;
    at = static_cast<std::size_t>(g_utf8_next_char(p) - text.data());
  }
  return at;
}

bool is_word_char(char c) { return core::is_ascii_alnum(c) || c == '-' || c == '/' || c == '_'; }

}  // namespace

// Copies without "client_id=" are skipped, since a partly drawn address would open a broken page.
std::optional<std::string> google_oauth_url(std::string_view text) {
  std::optional<std::string> best;
  for (std::size_t at = text.find(GOOGLE_OAUTH_PREFIX); at != std::string_view::npos;
       at = text.find(GOOGLE_OAUTH_PREFIX, at + 1)) {
    const std::string_view address = text.substr(at, address_end(text, at) - at);
    // A screen that redraws or wraps the address: its fullest copy.
    if (address.find("client_id=") != std::string_view::npos && (!best || address.size() > best->size()))
      best = std::string(address);
  }
  return best;
}

// The first error line wins. "* Got an error: timeout. Press any key" loses the key hint and the
// leading "* " and becomes "Antigravity said: Got an error: timeout."
std::optional<std::string> google_sign_in_error(std::string_view plain) {
  for (std::string_view line : core::split_lines(plain)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = core::trim_text(line);
    const std::string lower = core::ascii_lower(trimmed);
    const bool error = lower.starts_with("got an error") || lower.find("got an error:") != std::string::npos ||
                       lower.starts_with("error:") || lower.find("authentication failed") != std::string::npos;
    if (!error) continue;
    std::string_view said = trimmed;
    if (const auto cut = said.find("Press any key"); cut != std::string_view::npos) said = said.substr(0, cut);
    said = core::trim_text(said);
    while (!said.empty() && !core::is_ascii_alnum(said.front())) said.remove_prefix(1);
    if (core::ascii_lower(said).find("invalid_grant") != std::string::npos)
      return "Google turned that code down: it is used, expired, or from an older sign-in page. Press Try again and use "
             "the page that opens then.";
    return fmt::format("Antigravity said: {}", core::first_chars(said, 300));
  }
  return std::nullopt;
}

// Guesses whether a screen word could be part of a code, and would rather hide a harmless word
// than log a code. "v2" and "authentication" stay, while "2024", "4/0Ab" and even "sign-in" are
// hidden.
bool looks_like_code(std::string_view word) {
  std::size_t b = 0, e = word.size();
  while (b < e && !is_word_char(word[b])) ++b;
  while (e > b && !is_word_char(word[e - 1])) --e;
  std::string_view core_word = word.substr(b, e - b);
  if (core_word.empty()) return false;
  const std::string lower = core::ascii_lower(core_word);
  if (core::one_of(lower, {"oauth2", "invalid_grant", "shift+up/down", "up/down"})) return false;
  // Dashes at the end do not count as separators, so "done-" is still a plain word.
  std::string_view untailed = core_word;
  while (untailed.ends_with('-')) untailed.remove_suffix(1);
  const bool separator = core_word.find_first_of("/_") != std::string_view::npos ||
                         untailed.find('-') != std::string_view::npos;
  bool camel = false, letters = false, digits = false;
  for (std::size_t i = 0; i < core_word.size(); ++i) {
    const char c = core_word[i];
    if (core::is_ascii_digit(c)) digits = true;
    else if (core::is_ascii_alnum(c)) letters = true;
    if (i + 1 < core_word.size() && c >= 'a' && c <= 'z' && core_word[i + 1] >= 'A' && core_word[i + 1] <= 'Z') camel = true;
  }
  const std::size_t n = core_word.size();
  bool hidden = false;
  // Mixed letters and digits are hidden from 3 characters, digits from 4, letters alone from 16; a
  // separator or a lower-to-upper change hides them at once. The last clause adds words such as
  // "---".
  if (letters && digits) hidden = separator || camel || n >= 3;
  else if (digits) hidden = separator || camel || n >= 4;
  else if (letters) hidden = separator || camel || n >= 16;
  else hidden = n >= 16;
  return hidden || (n > 2 && word.starts_with('-'));
}

// Makes the end of the screen fit for the log: words with "://" are left out, and a run of
// code-like words becomes one ellipsis.
std::string google_screen_tail(std::string_view screen) {
  const std::string plain = google_plain_text(screen);
  std::vector<std::string_view> words;
  for (std::string_view w : core::split_runs(plain, [](char32_t c) { return g_unichar_isspace(c); }))
    if (!w.empty() && w.find("://") == std::string_view::npos) words.push_back(w);
  std::vector<bool> hidden(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) hidden[i] = looks_like_code(words[i]);
  // A short word after a hidden one is hidden too, unless an ordinary word follows it. After
  // "4/0AbCdEf", "xyz" is hidden at the end of the screen but kept before "Press", where it reads
  // as part of a sentence.
  auto short_plain = [](std::string_view w) {
    return w.size() <= 8 && std::all_of(w.begin(), w.end(), [](char c) { return core::is_ascii_alnum(c); });
  };
  auto has_alnum = [](std::string_view w) { return std::any_of(w.begin(), w.end(), [](char c) { return core::is_ascii_alnum(c); }); };
  // The tail of a code broken over two lines goes with it.
  for (std::size_t i = 1; i < words.size(); ++i)
    if (!hidden[i] && hidden[i - 1] && short_plain(words[i]) &&
        !(i + 1 < words.size() && !hidden[i + 1] && has_alnum(words[i + 1])))
      hidden[i] = true;
  std::string out;
  bool last_gap = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool gap = hidden[i] || words[i] == "\u2026";
    if (gap && last_gap) continue;
    if (!out.empty()) out += ' ';
    out += gap ? std::string("\u2026") : std::string(words[i]);
    last_gap = gap;
  }
  // Redacted before the cut to 400, so the redactor sees whole words and not one sliced at the
  // edge.
  out = redacted(out);
  // The last 400 characters.
  const std::size_t chars = core::char_count(out);
  if (chars <= 400) return out;
  const char* p = out.c_str();
  // Steps by character, not byte, so the tail starts on a whole UTF-8 character; of 1,000
  // characters it skips 600.
  for (std::size_t skip = chars - 400; skip > 0; --skip) p = g_utf8_next_char(p);
  return std::string(p);
}

// Expects lower-cased plain text. An answer with neither failure nor `chosen` means the menu is
// not there or not fully drawn, and drive asks again at the next read.
MenuAnswer cloud_menu_answer(std::string_view lower) {
  MenuAnswer answer;
  const std::size_t at = lower.find("select login method");
  if (at == std::string_view::npos) return answer;
  const std::vector<std::string_view> lines = core::split_lines(lower.substr(at));
  std::optional<std::size_t> cloud, marked;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!cloud && lines[i].find("google cloud") != std::string_view::npos) cloud = i;
    if (!marked && core::trim_text(lines[i]).starts_with('>')) marked = i;
  }
  if (!cloud) {
    // The navigation hint is taken as the sign that the menu is complete; before it, a missing
    // entry may just not be drawn yet.
    if (lower.find("navigate") != std::string_view::npos)
      answer.failure = "This Antigravity has no Google Cloud project sign-in. Press Sign in for your Google account.";
    return answer;
  }
  const std::size_t downs = marked ? (*cloud > *marked ? *cloud - *marked : 0) : *cloud;
  for (std::size_t i = 0; i < downs; ++i) answer.keys.emplace_back(DOWN);
  answer.keys.emplace_back(ENTER);
  answer.chosen = true;
  return answer;
}

// Stops an earlier attempt, opens the terminal, has the waiting thread start agy, fills the slot
// and then starts the reader. An error return leaves the slot empty.
Result<void> start_google_sign_in(GoogleStart start) {
  cancel_google_sign_in();
  {
    std::lock_guard lock(redact_mutex);
    // Installed before anything is logged for this attempt, so its first line is already redacted.
    redactor() = start.redact;
  }
  auto terminal = core::sys::open_terminal(50, 1000);
  if (!terminal)
    return fail(fmt::format("couldn't open a terminal for the sign-in: {}", core::sys::system_reason(terminal.error())));
  // The driver reads on its own copy of the descriptor, so closing the writer in the slot does not
  // pull it away in the middle of a read.
  auto reader = core::sys::dup(terminal->controller.get());
  if (!reader)
    return fail(fmt::format("couldn't open a terminal for the sign-in: {}", core::sys::system_reason(reader.error())));

  core::Command agy;
  agy.program = start.agy.string();
  agy.args = start.args;
  agy.folder = start.folder;
  core::set_environment(agy, start.environment);
  auto child = std::make_shared<AgyChild>();
  // Ids start at 1, so the 0 of a fresh GoogleSignIn belongs to no attempt.
  const std::uint64_t id = next_id.fetch_add(1) + 1;
  // agy is started by the thread that follows it, so that it dies with that
  // thread, and with the program even in a crash. The thread watches once
  // the attempt is in the slot.
  auto begun = std::make_shared<std::promise<Result<int>>>();
  auto go = std::make_shared<std::promise<void>>();
  std::future<Result<int>> started = begun->get_future();
  auto waiter = core::start_detached(
      "google-sign-in-wait", [agy = std::move(agy), name = terminal->name, child, id, begun,
                              in_slot = go->get_future().share(), probe = std::move(start.probe)] {
        Result<int> pid = core::start_terminal_child(agy, name);
        // Stored before the promise is kept, so the pid is in place when the starting call goes on
        // and shares the child.
        if (pid) child->pid = *pid;
        const bool running = pid.has_value();
        begun->set_value(std::move(pid));
        if (!running) return;
        in_slot.wait();
        watcher(child, id, probe);
      });
  if (!waiter) return fail(fmt::format("couldn't run {}: {}", start.agy.string(), waiter.error()));
  // Blocks until agy runs or could not be started, so the caller gets that error directly.
  const Result<int> pid = started.get();
  if (!pid) return fail(fmt::format("couldn't run {}: {}", start.agy.string(), pid.error()));
  log_google_sign_in(fmt::format("agy started on a terminal of Tamlix's ({})", method_word(start.method)));
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    GoogleSignIn run;
    run.id = id;
    run.method = start.method;
    run.writer = std::move(terminal->controller);
    run.child = child;
    run.marker = start.marker;
    run.notify = start.notify;
    s.run = std::move(run);
  }
  // Lets the watcher begin. Earlier, its first pass would find no run with this id in the slot and
  // kill agy.
  go->set_value();
  static std::once_flag quit_hook;
  // Registered once per process; the hook cancels whichever attempt is in the slot at quitting.
  std::call_once(quit_hook, [] { core::on_quit("google-sign-in", [] { cancel_google_sign_in(); }); });
  // A thread that does not start drops its descriptor with it.
  (void)core::start_detached("google-sign-in-read",
                             [end = std::make_shared<core::sys::Fd>(std::move(*reader)), id] { driver(*end, id); });
  return {};
}

// Returns copies, so the page can use them without the lock; nullopt means that no attempt is in
// the slot.
std::optional<GoogleAuthState> google_auth_state() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.run) return std::nullopt;
  return GoogleAuthState{s.run->url, s.run->error, s.run->stage};
}

// The slot is emptied before the kill, so the threads find their attempt gone. No marker is
// written and no callback runs.
void cancel_google_sign_in() {
  std::optional<GoogleSignIn> run = take_run();
  if (run && run->child) core::kill_child(*run->child);
}

// Accepts a code in waiting_for_code alone. The lock is held throughout, so the driver cannot
// judge agy's reply before the stage and `look_from` are set.
Result<void> paste_google_code(const std::string& code) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.run) return fail("No Google sign-in is waiting for a code. Press Sign in first.");
  GoogleSignIn& run = *s.run;
  switch (run.stage) {
    case core::SignInStage::starting: return fail("Google's page isn't open yet. Wait a moment, then paste.");
    case core::SignInStage::checking: return fail("Already checking a code with Google.");
    case core::SignInStage::failed: return fail("This sign-in has stopped. Press Try again, then paste the new code.");
    case core::SignInStage::waiting_for_code: break;
  }
  auto write = [&](std::string_view bytes) -> Result<void> {
    if (!core::sys::write_fd(run.writer.get(), bytes))
      return fail(fmt::format("couldn't reach Antigravity's sign-in: {}", core::os_error_text(errno)));
    return {};
  };
  // The code and Enter are written apart, 300 ms between them, so they do not reach agy as one
  // burst.
  TAMLIX_TRY(write(code));
  std::this_thread::sleep_for(milliseconds(300));
  TAMLIX_TRY(write(ENTER));
  // Set after both writes; if one fails, the stage stays waiting_for_code and the user can paste
  // again.
  run.stage = core::SignInStage::checking;
  run.error.reset();
  // Errors already on the screen are left behind, so they are not taken for the answer to this
  // code.
  run.look_from = run.screen.size();
  // The log gets the length of the code, not the code.
  log_google_sign_in(fmt::format("a code of {} characters written to agy", code.size()));
  return {};
}

}  // namespace tamlix::account
