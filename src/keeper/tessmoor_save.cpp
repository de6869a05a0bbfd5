/*
 * Watches sign-ins on browser tabs, has the tessmoor program make passwords, and offers to save
 * what was typed or made. Page messages enter through tessmoor_card_message, which signs in with a
 * picked login, makes a strong password or treats the message as a submitted sign-in. A submit
 * becomes the single pending offer, which tessmoor_save_answer later saves, dismisses or silences
 * for the site. Made passwords, recent clicks, remembered usernames and the pending offer are
 * shared lists or slots, each behind its own mutex and with its own time limit. Password copies
 * are wiped at the points where this code finishes with them.
 */
#include "keeper/tessmoor_save.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser_tools/page_scripts.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events_records.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "keeper/tessmoor_logins.hpp"
#include "keeper/tessmoor_settings.hpp"
#include "keeper/web_views.hpp"

namespace tamlix::keeper {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// ---- Made passwords ----

struct MadePassword {
  // One password tessmoor made and this program filled in. The tab, host and password together
  // identify it when the page submits it; the id names it to tessmoor.
  std::string id, host, address, username, password;
  // Set when the password replaces that of a login already saved.
  std::optional<std::string> handle;
  Clock::time_point made_at;
  std::uint32_t tab = 0;
  // Turned on when a submit with this password is seen. offer_moved_on then leaves the record
  // alone, because the submit has its own path to an offer.
  bool submitted = false;
};
// Guards made_passwords(). offer_moved_on takes it while holding pending_lock, so code holding
// this lock must not go on to take pending_lock.
std::mutex made_lock;
std::vector<MadePassword>& made_passwords() {
  // Allocated once and never destroyed, so a thread still running at exit can't meet a list whose
  // destructor has run. The other shared holders below do the same.
  static auto* list = new std::vector<MadePassword>();
  return *list;
}
// The caller must hold made_lock. Records are dropped at 30 minutes, and the password is wiped
// before the erase because erasing alone would leave its bytes in freed memory.
void drop_old_made(std::vector<MadePassword>& list) {
  const auto now = Clock::now();
  for (auto it = list.begin(); it != list.end();) {
    if (now - it->made_at >= 1800s) {
      wipe_text(it->password);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

std::mutex clicks_lock;
std::vector<std::pair<std::uint32_t, Clock::time_point>>& generate_clicks() {
  static auto* list = new std::vector<std::pair<std::uint32_t, Clock::time_point>>();
  return *list;
}

// ---- The pending save offer ----

struct PendingOffer {
  SaveOffer card;
  std::string address;
  // The login to update; empty when a new one is to be added.
  std::optional<std::string> handle;
  // Present for an offer that came from a submit. An offer from offer_moved_on has none and is
  // saved through made_id instead.
  std::optional<std::string> password;
  std::optional<std::string> made_id;
  Clock::time_point offered_at;
};
// Guards the one pending offer. There is a single slot for all tabs, so a new offer replaces
// whatever another tab had waiting.
std::mutex pending_lock;
std::optional<PendingOffer>& pending() {
  static auto* slot = new std::optional<PendingOffer>();
  return *slot;
}
// Also used on save_login_flow's local copy. For the shared slot the caller must hold
// pending_lock.
void wipe_offer(std::optional<PendingOffer>& offer) {
  if (offer && offer->password) wipe_text(*offer->password);
  offer.reset();
}

// A username seen without a password, kept so that a password submitted later on the same tab and
// host can be paired with it.
struct Remembered {
  std::string host, username;
  std::uint32_t tab = 0;
  Clock::time_point at;
};
std::mutex usernames_lock;
std::vector<Remembered>& usernames() {
  static auto* list = new std::vector<Remembered>();
  return *list;
}

bool same_host(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }


bool offer_on(const fs::path& config) {
  return tessmoor_bin(core::home_dir()).has_value() && tessmoor_state(config).offer;
}
bool generate_on(const fs::path& config) {
  return tessmoor_bin(core::home_dir()).has_value() && tessmoor_state(config).generate;
}

std::string script(std::string_view name) { return browser_tools::page_script(name); }

// The page script is run again first, so its object can exist before stage is called, and the &&
// skips the call if it doesn't. Dumping the note as JSON turns it into a quoted script literal, so
// quotes in it can't end the string.
void strong_password_failed(std::uint32_t tab, std::string_view note) {
  run_in_keeper_world(tab, fmt::format("{}\n;window.__tamlixTmGen && window.__tamlixTmGen.stage({}, {});",
                                       script("tessmoor-generate"), core::json::Json("failed").dump(), core::json::Json(note).dump()));
}

// The page's text members, trimmed and cut to 200 characters.
std::string short_text(const core::json::Json& message, std::string_view key) {
  std::string text;
  if (auto it = message.find(key); it != message.end() && it->is_string())
    text = std::string(core::trim_text(it->get_ref<const std::string&>()));
  std::size_t chars = 0, at = 0;
  while (at < text.size() && chars < 200) {
    // Steps over one whole UTF-8 character: bytes of the form 10xxxxxx belong to the character
    // before them. An "é" moves the position by two bytes and the count by one, so the cut never
    // splits a character.
    at += 1;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  text.resize(std::min(at, text.size()));
  return text;
}

bool tab_usable(std::uint32_t tab) {
  const browser::BrowserState state = browser::browser_snapshot();
  const browser::Tab* t = browser::find_tab(state, tab);
  return t != nullptr && !t->protected_tab;
}

// Asks tessmoor for a password and fills it into the page. The cheap checks on frame, repeat
// clicks, settings, address and tab come before the program is started. Some refusals are silent,
// while those the user can understand are shown on the page through strong_password_failed. On
// success the password is noted, so that a later submit is recognised as a made one.
void make_strong_password(std::uint32_t tab, bool main_frame, const std::string& frame_host, const core::json::Json& message) {
  if (!main_frame) return;
  {
    std::lock_guard lock(clicks_lock);
    const auto now = Clock::now();
    // A click counts for two seconds, so a second one after 1.9 seconds is ignored. Ignored clicks
    // aren't recorded and don't extend the wait.
    std::erase_if(generate_clicks(), [&](const auto& c) { return now - c.second >= 2s; });
    for (const auto& c : generate_clicks())
      if (c.first == tab) return;
    generate_clicks().emplace_back(tab, now);
  }
  const std::string username = short_text(message, "u");
  const bool change = message.contains("change") && message["change"] == core::json::Json(true);
  auto config = core::app_config_dir();
  if (!config) return;
  if (!generate_on(*config)) return strong_password_failed(tab, "The strong-password offer is off (Extensions > tessmoor).");
  const auto address = tab_url(tab);
  if (!address) return;
  const std::string host = address_host(*address);
  // The host of the sending frame must equal the host the tab shows now, so a message from a page
  // the tab has already left is refused.
  if (!page_origin_check(*address) || !same_host(host, frame_host))
    return strong_password_failed(tab, "tessmoor makes passwords on https pages only.");
  if (!tab_usable(tab) || keeper_drives_tab(tab)) return;
  const fs::path home = core::home_dir();
  const auto program = tessmoor_bin(home);
  if (!program) return strong_password_failed(tab, "tessmoor isn't installed on this computer.");
  std::optional<std::string> handle;
  if (change) {
    auto logins = tessmoor_credentials(home);
    // If the logins can't be listed, an empty list is matched, no handle results, and tessmoor is
    // asked for a password not tied to a saved login.
    const auto match = match_saved_login(logins ? *logins : std::vector<Credential>{}, *address, username);
    if (match.kind == "update") handle = match.handle;
  }
  core::Command command;
  command.program = program->string();
  command.args = generate_args(host, username, handle);
  // This may block for up to 24 hours, so nothing learned about the tab before it can be relied on
  // afterwards.
  auto run = core::run_command_for(command, "tessmoor", std::chrono::hours(24));
  std::optional<GenerateAnswer> answer;
  std::string error;
  if (!run) {
    error = "tessmoor didn't start";
  } else if (run->exit_code != 0) {
    wipe_text(run->out);
    error = tessmoor_failure(core::script_output_of(core::ScriptBytes{"", false, run->err, run->exit_code}).stderr);
    // This answer is replaced by the plainer "tessmoor didn't make one." further down.
    if (error == "tessmoor said no") error.clear();
  } else {
    answer = parse_generate_answer(run->out);
    if (!answer) error = "tessmoor's answer wasn't readable";
  }
  // parse_generate_answer has already wiped the output it read; this covers the run as a whole,
  // whichever branch was taken.
  if (run) wipe_text(run->out);
  if (!answer) {
    core::debug_linef("tessmoor generate: tab {} on {}: none made", tab, host);
    return strong_password_failed(tab, error.empty() ? "tessmoor didn't make one." : error);
  }
  // The whole address is compared, not just the host, so moving to another page of the same site
  // also stops the fill. The password is then wiped and not noted here.
  const auto again = tab_url(tab);
  if (!again || *again != *address) {
    core::debug_linef("tessmoor generate: tab {} left {} before the fill; candidate {} kept", tab, host, answer->id);
    wipe_text(answer->password);
    return;
  }
  std::string fill = strong_password_fill_script(answer->password);
  run_in_keeper_world(tab, fill);
  // The script text contains the password, so it is wiped as soon as it has been handed over.
  wipe_text(fill);
  core::debug_linef("tessmoor generate: tab {} on {}: candidate {} filled{}", tab, host, answer->id,
                    handle ? " (change of a saved login)" : "");
  note_made_password(answer->id, host, *address, username, std::move(answer->password), handle, tab);
}

bool same_save_offer(std::uint32_t tab, const std::string& host, const std::string& username,
                     const std::string& password) {
  // The caller must hold pending_lock. An offer without a password never counts as the same, so a
  // real submit replaces one that offer_moved_on raised.
  const auto& p = pending();
  return p && p->card.tab == tab && p->card.host == host && p->card.username == username && p->password &&
         *p->password == password;
}

// Handles both steps of a sign-in. A message with only a username is remembered for the tab; one
// with a password becomes the pending offer after the checks. A password tessmoor made skips
// several of these checks, since it would otherwise exist only among tessmoor's generated ones.
void sign_in_submit(std::uint32_t tab, bool main_frame, const std::string& frame_host, const core::json::Json& message) {
  std::string username = short_text(message, "u");
  std::optional<std::string> password;
  if (auto p = message.find("p"); p != message.end()) {
    // A password that isn't text, or is longer than 1024 bytes, drops the whole message. Exactly
    // 1024 is still accepted.
    if (!p->is_string() || p->get_ref<const std::string&>().size() > 1024) return;
    password = p->get<std::string>();
  } else if (username.empty()) {
    return;
  }
  // The submit's own copy of the password goes unless the offer keeps it.
  struct Wipe {
    // A reference, so the destructor covers each return below. After the password is moved into
    // the offer, it only meets what the move left behind.
    std::optional<std::string>& text;
    ~Wipe() {
      if (text) wipe_text(*text);
    }
  } wipe{password};
  if (!main_frame) return;
  auto config = core::app_config_dir();
  if (!config || (!offer_on(*config) && !generate_on(*config))) return;
  const auto address = tab_url(tab);
  if (!address) return;
  const std::string host = address_host(*address);
  if (!page_origin_check(*address) || !same_host(host, frame_host)) return;
  if (!tab_usable(tab)) return;
  if (!password) {
    remember_username(tab, host, username);
    return;
  }
  // This lookup also marks the record as submitted, so it has an effect beyond finding it.
  const auto made = find_made_password(tab, host, *password);
  if (!made) {
    // Typed passwords only: no offer follows a recent sign-in on this tab or while the keeper
    // drives it, since that password may be the keeper's own.
    if (signed_in_recently(tab) || keeper_drives_tab(tab)) return;
    // Counted in characters, not bytes: seven are ignored, eight go on.
    if (g_utf8_strlen(password->data(), static_cast<gssize>(password->size())) < 8) return;
    if (!offer_on(*config)) return;
    // The list holds site keys, the same form that a "never" answer stores.
    const auto never = tessmoor_state(*config).never;
    if (std::find(never.begin(), never.end(), site_key(host)) != never.end()) return;
  }
  if (username.empty()) username = remembered_username(tab, host).value_or("");
  auto logins = tessmoor_credentials(core::home_dir());
  const std::vector<Credential> listed = logins ? *logins : std::vector<Credential>{};
  SavedLoginMatch match = match_saved_login(listed, *address, username);
  // A made password already knows which login it was meant for, which beats the guess from the
  // label. The handle must still be listed; otherwise the guess stands.
  if (made && made->handle)
    for (const Credential& c : listed)
      if (c.handle == *made->handle) match = SavedLoginMatch{c.handle, "update", c.label};
  SaveOffer card{tab, host, username, match.kind, match.label, "ask", "", made.has_value()};
  {
    std::lock_guard lock(pending_lock);
    // A repeated submit keeps the waiting card and its original time, and no second event is sent.
    if (same_save_offer(tab, host, username, *password)) return;
    // Replacing the slot alone would not overwrite the old password, so it is wiped first.
    wipe_offer(pending());
    pending() = PendingOffer{card, *address, match.handle, std::move(password),
                             made ? std::optional<std::string>(made->id) : std::nullopt, Clock::now()};
  }
  core::debug_linef("tessmoor save: tab {} signed in on {}; offering to {}{}", tab, host, card.kind,
                    username.empty() ? "" : " (with a username)");
  (void)core::emit_tessmoor_save(card);
}

// ---- Running the keeper with a password on its standard input ----

struct KeeperEnd {
  // Stays -1 unless the program exits normally, so a run ended by a signal counts as failed.
  int status = -1;
  std::string out, err;
};

// Starts the program, writes the input, reads both output streams to their end and then collects
// the exit status. The input is wiped in the caller's string whether or not the start succeeds. An
// empty input simply gives the program an immediate end of input.
Result<KeeperEnd> run_with_input(const fs::path& program, const std::vector<std::string>& args, std::string& input) {
  core::Command command;
  command.program = program.string();
  command.args = args;
  auto child = core::start_piped_child(command, true);
  if (!child) {
    wipe_text(input);
    return core::fail("tessmoor didn't start");
  }
  // A failed write is only noted here; the streams are still drained and the child waited for
  // before the failure is returned.
  const bool written = core::sys::write_fd(child->input, input);
  wipe_text(input);
  // The child sees the end of its input only once this end is closed.
  core::sys::close(child->input);
  KeeperEnd end;
  // Both streams are watched together. Reading one to its end first could hang if the child filled
  // the other pipe and blocked.
  pollfd fds[2] = {{child->output, POLLIN, 0}, {child->errors, POLLIN, 0}};
  std::string* into[2] = {&end.out, &end.err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (!core::sys::poll(fds, -1)) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const auto n = core::sys::read_some(fds[k].fd, buffer, sizeof buffer, "tessmoor's output");
      if (!n || *n == 0) {
        // poll skips negative descriptors, so -1 takes a finished stream out of the wait and marks
        // it as closed for the loop below.
        core::sys::close(std::exchange(fds[k].fd, -1));
        --open;
      } else {
        into[k]->append(buffer, *n);
      }
    }
  }
  // Streams that reached their end are -1 by now; a real descriptor remains only when poll failed.
  for (pollfd& f : fds) core::sys::close(f.fd);
  const auto status = core::sys::wait(child->pid);
  if (!written || !status) return core::fail("tessmoor stopped");
  end.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return end;
}

std::string first_line(std::string_view text) { return std::string(core::trim_text(text.substr(0, text.find('\n')))); }

// Takes the tab's offer, runs tessmoor with it and reports through the card, which goes from
// "saving" to "done" or "failed". A refusal by tessmoor is not an error result: it comes back as a
// failed card with a note.
Result<SaveOffer> save_login_flow(std::uint32_t tab) {
  const auto program = tessmoor_bin(core::home_dir());
  if (!program) return core::fail("tessmoor isn't installed on this computer");
  std::optional<PendingOffer> offer;
  {
    std::lock_guard lock(pending_lock);
    auto& p = pending();
    // An offer is good for 300 seconds, the same limit used when the card is read and when a new
    // one may replace it.
    if (!p || p->card.tab != tab || Clock::now() - p->offered_at > 300s)
      return core::fail("that sign-in is no longer waiting");
    // The offer leaves the slot under the lock, so a second "save" finds nothing to run and the
    // lock isn't held while tessmoor works. The reset is needed because a moved-from optional
    // still counts as filled.
    offer = std::move(p);
    p.reset();
  }
  SaveOffer card = offer->card;
  card.stage = "saving";
  (void)core::emit_tessmoor_save(card);
  // Stays in place only when the offer has neither a password nor a made id.
  Result<KeeperEnd> ran = core::fail("nothing to save");
  const std::string& username = card.username;
  if (offer->password) {
    std::vector<std::string> args{"add-login", offer->address};
    if (!username.empty()) args.insert(args.end(), {"--username", username});
    if (offer->handle) args.insert(args.end(), {"--handle", *offer->handle});
    // The password goes through standard input. Arguments can be seen in the system's process
    // list, so it must not be added to them.
    args.insert(args.end(), {"--stdin", "--confirm"});
    std::string input = *offer->password + "\n";
    ran = run_with_input(*program, args, input);
  } else if (offer->made_id) {
    std::string none;
    ran = run_with_input(*program, generated_save_args(*offer->made_id, username, offer->handle), none);
  }
  // Copied out first because wipe_offer empties the whole offer.
  const std::optional<std::string> made_id = offer->made_id;
  wipe_offer(offer);
  forget_tessmoor_cache();
  const std::string& host = card.host;
  bool done = false;
  if (!ran) {
    card.note = fmt::format("tessmoor didn't save it: {}.", ran.error());
  } else if (ran->status != 0) {
    std::string line = first_line(ran->err);
    // Removes the seven characters of the prefix, so "error: not approved" becomes "not approved"
    // and meets the test below.
    if (line.starts_with("error: ")) line = std::string(core::trim_text(line.substr(7)));
    card.note = line.starts_with("not approved") ? "Not saved: you didn't approve it."
                : line.empty()                   ? "tessmoor didn't save it."
                                                 : fmt::format("tessmoor didn't save it: {}.", line);
  } else {
    const std::string line = first_line(ran->out);
    // Success was already decided by the exit status. The first line only picks the wording, and
    // any text not recognised is reported as saved.
    card.note = line.starts_with("unchanged") ? fmt::format("tessmoor already had that password for {}.", host)
                : line.starts_with("updated")
                    ? fmt::format("Updated in tessmoor. Next time on {} it signs you in with the new password.", host)
                    : fmt::format("Saved to tessmoor. Next time on {} it signs you in (you approve each use).", host);
    done = true;
    // After a failure a record still in the list stays there, so submitting the same password
    // again can raise the offer once more.
    if (made_id) forget_made_password(*made_id);
  }
  core::debug_linef("tessmoor save: tab {} {} on {}", tab, done ? "saved" : "not saved", host);
  card.stage = done ? "done" : "failed";
  (void)core::emit_tessmoor_save(card);
  return card;
}

}  // namespace

// ---- Made passwords ----

std::optional<GenerateAnswer> parse_generate_answer(std::string& output) {
  // Finds the first line that isn't empty and reads it as a JSON object with a text id and
  // password. The caller's output is wiped on success and on failure alike; the answer then holds
  // the remaining copy.
  std::string_view rest = output;
  std::string_view line;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty()) break;
  }
  std::optional<GenerateAnswer> answer;
  auto parsed = core::json::parse_text(line);
  if (parsed && parsed->is_object() && (*parsed)["id"].is_string() && (*parsed)["password"].is_string()) {
    answer = GenerateAnswer{(*parsed)["id"].get<std::string>(), (*parsed)["password"].get<std::string>()};
    wipe_text((*parsed)["password"].get_ref<std::string&>());
  }
  // The line is a view into this output, so the wipe has to wait until parsing is finished.
  wipe_text(output);
  if (!answer) return std::nullopt;
  // An id is exactly eight lowercase hex digits: "0a1b2c3d" passes, "0A1B2C3D" doesn't.
  const bool id_ok = answer->id.size() == 8 && std::all_of(answer->id.begin(), answer->id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // GLib's character functions below require valid UTF-8. With a length given, this check also
  // rejects embedded zero bytes, so the loop's stop at '\0' is the true end.
  bool password_ok = g_utf8_validate(answer->password.data(), static_cast<gssize>(answer->password.size()), nullptr);
  if (password_ok) {
    const glong chars = g_utf8_strlen(answer->password.data(), static_cast<gssize>(answer->password.size()));
    // The limits of 12 and 128 are both allowed and count characters, not bytes.
    password_ok = chars >= 12 && chars <= 128;
    for (const char* p = answer->password.data(); password_ok && *p != '\0'; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      // Rejects control characters, including DEL and the range up to 0x9F.
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) password_ok = false;
    }
  }
  if (!id_ok || !password_ok) {
    wipe_text(answer->password);
    return std::nullopt;
  }
  return answer;
}

// Empty values are left out rather than passed as empty arguments: host "example.com" with
// username "ann" and no handle gives generate example.com --username ann.
std::vector<std::string> generate_args(const std::string& host, const std::string& username,
                                       const std::optional<std::string>& handle) {
  std::vector<std::string> args{"generate", host};
  if (!username.empty()) args.insert(args.end(), {"--username", username});
  if (handle) args.insert(args.end(), {"--handle", *handle});
  return args;
}

std::vector<std::string> generated_save_args(const std::string& id, const std::string& username,
                                             const std::optional<std::string>& handle) {
  std::vector<std::string> args{"generated", "save", id};
  if (!username.empty()) args.insert(args.end(), {"--username", username});
  if (handle) args.insert(args.end(), {"--handle", *handle});
  return args;
}

std::string strong_password_fill_script(const std::string& password) {
  // JSON quoting makes the password a valid script string even when it holds quotes or
  // backslashes. The returned text contains it too, so the caller has to wipe that.
  std::string quoted = core::json::Json(password).dump();
  std::string text = script("tessmoor-generate") + "\n;window.__tamlixTmGen && window.__tamlixTmGen.fill(" + quoted + ");";
  wipe_text(quoted);
  return text;
}

void note_made_password(std::string id, std::string host, std::string address, std::string username,
                        std::string password, std::optional<std::string> handle, std::uint32_t tab) {
  std::lock_guard lock(made_lock);
  made_passwords().push_back(MadePassword{std::move(id), std::move(host), std::move(address), std::move(username),
                                          std::move(password), std::move(handle), Clock::now(), tab, false});
}

// A match needs the same tab, the same host in any letter case and the exact password. Expired
// records are removed first, so a password over 30 minutes old is treated like a typed one.
std::optional<MadeMatch> find_made_password(std::uint32_t tab, std::string_view host, std::string_view password) {
  std::lock_guard lock(made_lock);
  drop_old_made(made_passwords());
  for (MadePassword& m : made_passwords())
    if (m.tab == tab && same_host(m.host, host) && m.password == password) {
      m.submitted = true;
      return MadeMatch{m.id, m.handle};
    }
  return std::nullopt;
}

// Removes each record with this id after wiping its password; an unknown id changes nothing.
void forget_made_password(std::string_view id) {
  std::lock_guard lock(made_lock);
  for (auto it = made_passwords().begin(); it != made_passwords().end();) {
    if (it->id == id) {
      wipe_text(it->password);
      it = made_passwords().erase(it);
    } else {
      ++it;
    }
  }
}

// Reads one row of tessmoor's list by byte position: the id in bytes 0 to 7, two spaces, the time
// in bytes 10 to 25, a gap of two, and the rest from byte 28. A row that doesn't fit this layout
// gives no item.
std::optional<GeneratedItem> parse_generated_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // A length of 26 ends right after the time and is accepted with an empty rest; 27 would hold
  // only half of the gap.
  if (line.size() < 26 || line.size() == 27) return std::nullopt;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (!std::all_of(line.begin(), line.begin() + 8, hex) || line.substr(8, 2) != "  ") return std::nullopt;
  // The fixed cuts are byte offsets, so each must fall at the start of a UTF-8 character, or a
  // field could receive half of one.
  const auto boundary = [&](std::size_t at) {
    return at >= line.size() || (static_cast<unsigned char>(line[at]) & 0xC0) != 0x80;
  };
  if (!boundary(10) || !boundary(26) || (line.size() > 28 && !boundary(28))) return std::nullopt;
  GeneratedItem item;
  item.id = std::string(line.substr(0, 8));
  item.when = std::string(line.substr(10, 16));
  std::string_view rest = line.size() > 28 ? line.substr(28) : std::string_view();
  // In "example.com ann  (for h1)" the marker starts at 15 and is 7 bytes long. The size is 25, so
  // the handle is the 25 - 15 - 8 = 2 bytes "h1", without the closing bracket.
  if (const auto at = rest.find("  (for "); at != std::string_view::npos && rest.ends_with(")")) {
    item.handle = std::string(rest.substr(at + 7, rest.size() - at - 8));
    rest = rest.substr(0, at);
  }
  while (!rest.empty() && g_ascii_isspace(rest.back())) rest.remove_suffix(1);
  // The first space ends the sites, and all that follows is the username, even if it contains
  // spaces.
  if (const auto space = rest.find(' '); space != std::string_view::npos) {
    item.sites = std::string(core::trim_text(rest.substr(0, space)));
    item.username = std::string(rest.substr(space + 1));
  } else {
    item.sites = std::string(core::trim_text(rest));
    item.username = "-";
  }
  // A lone dash stands for no username, both in tessmoor's row and in the fallback above.
  if (item.username == "-") item.username.clear();
  return item;
}

// Carries out "save" or "rm" for one generated password, or nothing for "list", and then returns a
// freshly fetched list in all three cases.
Result<std::vector<GeneratedItem>> tessmoor_generated(const std::string& op, const std::optional<std::string>& id) {
  const auto program = tessmoor_bin(core::home_dir());
  if (!program) return core::fail("tessmoor isn't installed on this computer");
  if (op == "save" || op == "rm") {
    // The id is checked before it becomes a command argument, so text that looks like an option
    // can't get through.
    const bool id_ok = id && id->size() == 8 && std::all_of(id->begin(), id->end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!id_ok) return core::fail("not a generated password");
    TAMLIX_TRY(run_tessmoor_command(*program, {"generated", op, *id}));
    if (op == "save") forget_tessmoor_cache();
    forget_made_password(*id);
  } else if (op != "list") {
    return core::fail("not an answer");
  }
  const std::string listed = TAMLIX_TRY(run_tessmoor_command(*program, {"generated", "list"}));
  std::vector<GeneratedItem> items;
  std::string_view rest = listed;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // A row that can't be read is skipped, so it doesn't cost the caller the rest of the list.
    if (auto item = parse_generated_line(rest.substr(0, nl))) items.push_back(std::move(*item));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return items;
}

// ---- Messages ----

void tessmoor_card_message(std::uint32_t tab, bool main_frame, const std::string& frame_host, std::string body) {
  // Text that can't be parsed becomes a null value, which the object check below turns away.
  core::json::Json message = core::json::parse_text(body).value_or(core::json::Json());
  wipe_text(body);
  if (!message.is_object()) return;
  const auto tm = message.find("tm");
  const std::string kind = tm != message.end() && tm->is_string() ? tm->get<std::string>() : "";
  if (kind == "fill") {
    const auto h = message.find("h");
    if (h != message.end() && h->is_string() && !h->get_ref<const std::string&>().empty() &&
        h->get_ref<const std::string&>().size() <= 128) {
      const std::string handle = h->get<std::string>();
      const auto address = tab_url(tab);
      const std::string host = address ? address_host(*address) : "";
      const auto offer = tab_offer(tab);
      // A pick counts only if it comes from the main frame, the offered host equals both the
      // sending frame's host and the one the tab shows now, and the handle was among those offered
      // for this tab.
      const bool taken = main_frame && offer && !offer->first.empty() && same_host(offer->first, frame_host) &&
                         same_host(offer->first, host) &&
                         std::find(offer->second.begin(), offer->second.end(), handle) != offer->second.end();
      if (!taken) {
        core::debug_linef("tessmoor card: a pick on tab {} not taken", tab);
        return;
      }
      if (auto signed_in = sign_in_tab(tab, handle, false); !signed_in)
        core::debug_linef("tessmoor card: tab {}: {}", tab, signed_in.error());
      return;
    }
  }
  if (kind == "gen") return make_strong_password(tab, main_frame, frame_host, message);
  sign_in_submit(tab, main_frame, frame_host, message);
  // sign_in_submit wipes its own copy; this one is still inside the parsed message.
  if (auto p = message.find("p"); p != message.end() && p->is_string()) wipe_text(p->get_ref<std::string&>());
}

// Keeps one entry per tab and host, so a corrected username replaces the earlier one. Entries of
// ten minutes or more are cleared on the way.
void remember_username(std::uint32_t tab, const std::string& host, const std::string& username) {
  std::lock_guard lock(usernames_lock);
  const auto now = Clock::now();
  std::erase_if(usernames(), [&](const Remembered& r) {
    return now - r.at >= 600s || (r.tab == tab && r.host == host);
  });
  usernames().push_back(Remembered{host, username, tab, now});
}

std::optional<std::string> remembered_username(std::uint32_t tab, const std::string& host) {
  std::lock_guard lock(usernames_lock);
  const auto now = Clock::now();
  std::erase_if(usernames(), [&](const Remembered& r) { return now - r.at >= 600s; });
  for (auto it = usernames().rbegin(); it != usernames().rend(); ++it)
    if (it->tab == tab && it->host == host) return it->username;
  return std::nullopt;
}

// Reading also expires: an offer older than 300 seconds is wiped here, password included. A
// default SaveOffer means there is no card to show.
SaveOffer pending_save_card() {
  std::lock_guard lock(pending_lock);
  if (pending() && Clock::now() - pending()->offered_at > 300s) wipe_offer(pending());
  return pending() ? pending()->card : SaveOffer{};
}

Result<std::string> tessmoor_import() {
  const auto program = tessmoor_bin(core::home_dir());
  if (!program) return core::fail("tessmoor isn't installed on this computer");
  core::Command command;
  command.program = program->string();
  command.args = {"import", "--dialog"};
  // The keeper shows its own file dialog and waits for the owner.
  auto run = core::run_command_for(command, "tessmoor", std::chrono::hours(24));
  if (!run) return core::fail("tessmoor didn't start");
  // Done before the outcome is known, so a listing cached before the import is dropped even if it
  // failed.
  forget_tessmoor_cache();
  core::ScriptOutput out = core::script_output_of(std::move(*run));
  if (!out.success) {
    std::string line = first_line(out.stderr);
    if (line.starts_with("error: ")) line = std::string(core::trim_text(line.substr(7)));
    return core::fail(line.empty() ? std::string("tessmoor didn't import") : line);
  }
  // Only the first line is returned, and a heading such as "Imported 3 logins:" loses its colon in
  // the loop below.
  std::string summary = first_line(out.stdout);
  while (summary.ends_with(':')) summary.pop_back();
  return summary;
}

// ---- Answers ----

Result<SaveOffer> tessmoor_save_answer(std::uint32_t tab, const std::string& choice) {
  // The save flow sends its own card events, so it returns before the empty card that clears the
  // display.
  if (choice == "save") return save_login_flow(tab);
  if (choice != "never" && choice != "dismiss") return core::fail("not an answer");
  std::optional<std::string> host;
  {
    std::lock_guard lock(pending_lock);
    // An offer that belongs to another tab is left in place, and "never" then has no host to
    // store.
    if (pending() && pending()->card.tab == tab) {
      host = pending()->card.host;
      wipe_offer(pending());
    }
  }
  if (choice == "never" && host) {
    const auto config = TAMLIX_TRY(core::app_config_dir());
    // Stored under the site key, which is what sign_in_submit looks up before it offers again.
    TAMLIX_TRY(save_tessmoor_state(config, site_key(*host), true));
  }
  (void)core::emit_tessmoor_save(SaveOffer{});
  return SaveOffer{};
}

// Covers pages that use a made password without a submit being seen. If the tab has left the
// address where the password was filled, the record becomes a save offer. It does nothing while
// another offer is still valid.
void offer_moved_on(std::uint32_t tab) {
  const auto now_at = tab_url(tab);
  if (!now_at) return;
  // The logins are listed before the offer is locked: a keeper start never
  // holds up the save card's answers.
  auto logins = tessmoor_credentials(core::home_dir());
  const std::vector<Credential> listed = logins ? *logins : std::vector<Credential>{};
  SaveOffer card;
  {
    std::lock_guard lock(pending_lock);
    // A valid offer from any tab blocks this one. The made record isn't touched, so a later call
    // can still pick it up.
    if (pending() && Clock::now() - pending()->offered_at <= 300s) return;
    std::optional<MadePassword> left;
    {
      // Taken inside pending_lock; this order must stay the same wherever both are held.
      std::lock_guard made(made_lock);
      drop_old_made(made_passwords());
      auto& list = made_passwords();
      // Takes the first record of this tab that wasn't submitted and was filled at a different
      // address. Erasing ends the loop, as the iterator is no longer valid afterwards.
      for (auto it = list.begin(); it != list.end(); ++it)
        if (it->tab == tab && !it->submitted && it->address != *now_at) {
          left = std::move(*it);
          list.erase(it);
          break;
        }
    }
    if (!left) return;
    std::string kind = "save", label;
    if (left->handle)
      for (const Credential& c : listed)
        if (c.handle == *left->handle) {
          label = c.label;
          // A login with an empty label is shown as "save", because the card would have no name to
          // update. The handle still goes into the offer.
          kind = label.empty() ? "save" : "update";
        }
    card = SaveOffer{tab, left->host, left->username, kind, label, "ask", "", true};
    // tessmoor can save this password by its id, so the offer carries none and this copy isn't
    // needed any longer.
    wipe_text(left->password);
    wipe_offer(pending());
    pending() = PendingOffer{card, left->address, left->handle, std::nullopt, left->id, Clock::now()};
  }
  core::debug_linef("tessmoor generate: tab {} moved on with no submit seen; offering to save what tessmoor made on {}",
                    tab, card.host);
  (void)core::emit_tessmoor_save(card);
}

void keeper_page_scripts(std::uint32_t tab) {
  auto config = core::app_config_dir();
  if (!config) return;
  // The watcher is needed for either setting: even with the general save offer off, a submit must
  // be seen to recognise a password tessmoor made.
  if (offer_on(*config) || generate_on(*config)) run_in_keeper_world(tab, script("tessmoor-save-watch"));
  if (generate_on(*config)) run_in_keeper_world(tab, script("tessmoor-generate"));
}

}  // namespace tamlix::keeper
