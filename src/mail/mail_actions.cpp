/*
 * Carries out one action on an email from the kept list. The number is looked up in the store, and
 * opening, quieting and snoozing then change the store under its lock, while archiving first
 * drives Gmail's page with injected scripts and records the result only once the page shows the
 * press took effect. Archive holds the same lock during the page work and lets it go before the
 * store change takes it again.
 */
#include "mail/mail_actions.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "core/web_address.hpp"
#include "mail/mail_card.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_feed.hpp"

namespace tamlix::mail {

namespace {

using Json = core::json::Json;
using namespace std::chrono_literals;

constexpr std::int64_t kDay = 86400;
// Marks an error that came after the button was pressed. mail_action looks for this prefix and
// strips it, so that it doesn't claim the email is still in the inbox.
constexpr std::string_view kPressed = "pressed: ";
constexpr std::string_view kGmailHost = "mail.google.com";

// Answers with JSON text whose "ok" tells whether a button was pressed. Until the h2.hP heading
// exists it only asks to wait. The first pass takes a button whose name begins with an archive
// word; the second takes one of class lR unless its name contains a destroying word anywhere, as
// "Report spam" does. The .hO chips are counted before the click, since the count is the baseline
// for confirming it. Only the answer for no button found carries "main", which press_archive needs
// for its language hint.
constexpr std::string_view kArchiveScript = R"((function () {
  if (!document.querySelector('h2.hP')) return JSON.stringify({ok: false, wait: true, url: location.href});
  var nameOf = function (el) {
    var attrs = ['title', 'aria-label', 'data-tooltip'];
    for (var i = 0; i < attrs.length; i++) {
      var v = el.getAttribute(attrs[i]);
      if (v && v.trim()) return v.trim();
    }
    return '';
  };
  var archiveWords = ['archive', 'archivieren', 'archiver', 'archivar', 'arquivar', 'archiviare', 'archiveren',
    'arkivera', 'arkivér', 'arkiver', 'arkistoi', 'archiwizuj', 'archivovat', 'archivovať', 'arşivle',
    'архивировать', 'アーカイブ', '보관처리', '存档', '封存', '归档', '歸檔'];
  var destroyWords = ['delete', 'spam', 'löschen', 'supprimer', 'eliminar', 'excluir', 'elimina', 'verwijderen',
    '削除', '삭제', '删除', '刪除', 'удалить'];
  var candidates = Array.prototype.slice.call(document.querySelectorAll('[role="button"][act="7"]'));
  var button = null;
  for (var i = 0; i < candidates.length && !button; i++) {
    var name = nameOf(candidates[i]).toLowerCase();
    if (archiveWords.some(function (w) { return name.indexOf(w) === 0; })) button = candidates[i];
  }
  for (var j = 0; j < candidates.length && !button; j++) {
    var n2 = nameOf(candidates[j]).toLowerCase();
    if (candidates[j].classList.contains('lR') && !destroyWords.some(function (w) { return n2.indexOf(w) >= 0; }))
      button = candidates[j];
  }
  if (!button) {
    return JSON.stringify({ok: false, ready: document.readyState, main: !!document.querySelector('[role="main"]'),
      url: location.href});
  }
  var chips = document.querySelectorAll('.hO').length;
  var r = button.getBoundingClientRect();
  var x = r.left + r.width / 2, y = r.top + r.height / 2;
  ['mouseover', 'mousedown', 'mouseup', 'click'].forEach(function (type) {
    button.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, view: window, clientX: x, clientY: y}));
  });
  return JSON.stringify({ok: true, label: nameOf(button) || 'act 7', url: location.href, chips: chips});
})())";

// Division rounds toward zero, so times before 1970 are rounded down by hand: a local time of -1
// is day -1, not day 0. With now 90000 and offset 3600 the local time is 93600, day 1, and the
// result is 86400 - 3600 = 82800.
std::int64_t local_midnight(std::int64_t now, std::int64_t offset) {
  const std::int64_t local = now + offset;
  const std::int64_t day = local >= 0 ? local / kDay : -((-local + kDay - 1) / kDay);
  return day * kDay - offset;
}

// The script's answers carry different fields by outcome, and a failed evaluation leaves null, so
// this and the two readers below take a missing or wrongly typed field as absent rather than
// throwing.
std::string text_or(const Json& v, std::string_view key, std::string_view otherwise) {
  if (!v.is_object()) return std::string(otherwise);
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string(otherwise);
}

// None is kept apart from zero, so a probe without a count isn't mistaken for every chip being
// gone.
std::optional<std::int64_t> whole_number(const Json& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

bool flag(const Json& v, std::string_view key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// One locked read-change-write of the store.
Result<void> change_store(const std::filesystem::path& data_dir, const std::function<void(Kept&)>& change) {
  // The hold lives until this function returns, which puts the read, the change and the write
  // under one lock. If the lock or the read fails, the change never runs.
  const MailTriageHold hold = TAMLIX_TRY(take_mail_triage_lock());
  Kept kept = TAMLIX_TRY(read_mail_triage_to_change(hold, data_dir));
  change(kept);
  return write_mail_triage(data_dir, kept);
}

// Quiet and pinned exclude each other here: an email opened earlier loses its pin when it is
// marked quiet or archived.
void mark_quiet(Kept& kept, const std::string& id, std::int64_t now) {
  kept.quiet[id] = now;
  kept.pinned.erase(id);
}

// Finds and presses the Archive button, then waits for Gmail to show it took: the button's name.
Result<std::string> press_archive() {
  const auto start = std::chrono::steady_clock::now();
  Json last;
  Json pressed;
  while (true) {
    if (std::chrono::steady_clock::now() - start >= 30s)
      return fail(fmt::format("couldn't find Gmail's Archive button{}",
                              flag(last, "main") ? " (Gmail may be in a language i don't know yet)" : ""));
    // A failed evaluation is treated as a page not ready yet and tried again until the 30 seconds
    // are up. It also resets the last answer to null, so the language hint rests on the latest try
    // alone.
    auto answer = eval_in_mail_window(std::string(kArchiveScript), 5s);
    if (answer && flag(*answer, "ok")) {
      pressed = std::move(*answer);
      break;
    }
    last = answer ? std::move(*answer) : Json();
    std::this_thread::sleep_for(700ms);
  }
  // The address and chip count from the moment of the press are what later probes are compared
  // with.
  const std::string at_press = text_or(pressed, "url", "");
  const std::int64_t chips_before = std::max<std::int64_t>(whole_number(pressed, "chips").value_or(0), 0);
  const std::string label = text_or(pressed, "label", "Archive");
  const auto confirm_start = std::chrono::steady_clock::now();
  while (true) {
    if (std::chrono::steady_clock::now() - confirm_start >= 8s) {
      core::debug_linef("mail: archive pressed, not confirmed (chips before {})", chips_before);
      return fail(fmt::format("{}i pressed Gmail's Archive but couldn't see Gmail confirm it; check that one in Gmail",
                              kPressed));
    }
    std::this_thread::sleep_for(500ms);
    // A failed probe becomes null and shows none of the three signs, so the loop simply asks
    // again.
    const Json probe = eval_in_mail_window(std::string(page_probe_script), 3s).value_or(Json());
    const std::string url = text_or(probe, "url", "");
    // Any one of three signs confirms the press: the address changed, a chip went away, or an undo
    // is shown. An empty address proves nothing. Going from 2 chips to 1 counts, but with 0 before
    // the press the chip sign can't occur.
    const bool left = !url.empty() && url != at_press;
    const auto chips = whole_number(probe, "chips");
    const bool chip_gone = chips_before > 0 && chips && *chips < chips_before;
    const bool undo = flag(probe, "undo");
    if (left || chip_gone || undo) {
      core::debug_linef("mail: archive confirmed (left {}, label chip gone {}, undo shown {})", left, chip_gone, undo);
      return label;
    }
  }
}

Result<std::string> archive_page_work(const Item& item) {
  const auto address = core::parse_web_address(item.link);
  if (!address) return fail(fmt::format("{} is not a web address", item.link));
  // The link is checked before a window is opened for it, and the host must be exactly
  // mail.google.com.
  if (!google_https_page(*address) || address->host != kGmailHost) return fail("that isn't a Gmail address");
  // The closer below is declared only after this succeeds, so a failed open returns without
  // closing anything.
  TAMLIX_TRY(open_mail_reader(item.link));
  // The view is closed whatever the page work's outcome.
  struct CloseReader {
    ~CloseReader() { close_mail_reader(); }
  } close_reader;
  const std::string url = TAMLIX_TRY(wait_for_gmail_page(30s));
  // The page may settle somewhere other than the link, such as a sign-in page, so its final
  // address is tested before any press.
  if (!url.starts_with(gmail_address)) return fail("you're not signed in to Gmail in the browser drawer");
  return press_archive();
}

}  // namespace

std::int64_t snooze_until(std::string_view until, std::int64_t now, std::int64_t offset) {
  const std::int64_t midnight = local_midnight(now, offset);
  if (until == "later") return now + 10800;
  if (until == "week") {
    const std::int64_t day = (midnight + offset) / kDay;
    // Monday is 0. Day 0 of Unix time was a Thursday, hence the 3, and the second modulo keeps
    // earlier days from going negative.
    const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;
    // Back to this week's Monday, then on by 633600 seconds, which is seven days and eight hours.
    // From Thursday, day 0, at offset 0 this gives -259200 + 633600 = 374400, Monday day 4 at
    // 08:00. On a Monday it gives the next one, not the same day.
    return midnight - weekday * kDay + 633600;
  }
  // One day and eight hours after the last local midnight. Any unknown word lands here too.
  return midnight + 115200;
}

std::string mail_item_label(const Item& item) {
  return fmt::format("“{}” from {}", squash_clip(item.subject, 70), mail_sender_label(item));
}

std::string_view archive_script() { return kArchiveScript; }

Result<std::string> mail_action(const std::filesystem::path& data_dir, std::uint32_t n, std::string_view op,
                                std::string_view until) {
  // This read only finds the email. Each change below reads the store anew under the lock and goes
  // by the email's id, so a list renumbered meanwhile can't redirect it.
  const Kept kept = read_mail_triage(data_dir);
  const auto found = std::ranges::find(kept.seen, n, &Item::n);
  if (found == kept.seen.end())
    return fail(fmt::format("i don't have an email {} on the list anymore; say “check my email” for a fresh one.", n));
  const Item item = clone_mail_item(*found);
  const std::string label = mail_item_label(item);
  const std::int64_t now = core::unix_now_secs();
  if (op == "open") {
    // The pin is stored first, so if the store can't be changed the drawer doesn't open.
    TAMLIX_TRY(change_store(data_dir, [&](Kept& k) { k.pinned[item.id] = now; }));
    TAMLIX_TRY(core::open_in_drawer(item.link, true));
    return fmt::format("opened {} in the drawer.", label);
  }
  if (op == "quiet") {
    TAMLIX_TRY(change_store(data_dir, [&](Kept& k) { mark_quiet(k, item.id, now); }));
    return fmt::format("ok, {} is off the list. it stays in your inbox.", label);
  }
  if (op == "snooze") {
    const std::int64_t offset = core::local_utc_offset(now);
    const std::int64_t t = snooze_until(until, now, offset);
    TAMLIX_TRY(change_store(data_dir, [&](Kept& k) { k.snoozed[item.id] = t; }));
    return fmt::format("snoozed {} until {}. it comes back on the list then if it's still unread (Gmail itself isn't "
                       "changed).",
                       label, mail_time_words(t, now, offset));
  }
  if (op != "archive") return fail(fmt::format("unknown mail action {}", op));
  // A placeholder, so the result can outlive the block that holds the lock; the page work
  // overwrites it.
  Result<std::string> pressed = fail("");
  {
    // Held for the whole page work, so two archives can't drive the one hidden view at once. The
    // block ends the hold before change_store asks for the lock.
    const MailTriageHold hold = TAMLIX_TRY(take_mail_triage_lock());
    pressed = archive_page_work(item);
  }
  if (!pressed) {
    const std::string& e = pressed.error();
    if (e.starts_with(kPressed)) return fail(fmt::format("{}: {}.", label, e.substr(kPressed.size())));
    return fail(fmt::format("i couldn't archive {}: {}. it's still in your inbox.", label, e));
  }
  TAMLIX_TRY(change_store(data_dir, [&](Kept& k) { mark_quiet(k, item.id, now); }));
  core::debug_linef("mail: archived email {} ({})", n, *pressed);
  return fmt::format("archived {} in Gmail. it's in All Mail if you want it back.", label);
}

}  // namespace tamlix::mail
