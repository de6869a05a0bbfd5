/*
 * Reads the owner's unread Gmail through a hidden browser view and turns it into a stored list and
 * a chat reply. check_gmail drives the run: page_work opens the view, waits for the page and
 * fetches the feeds from inside it, and read_fetched turns the answer into messages or an ending.
 * merge_mail_check then folds a read inbox into the Kept record, and mail_check_reply words that
 * record, so the merge has to come first. The view goes by one fixed label, so opening a reader
 * closes the one before. The triage lock is held from the start until the store is written.
 */
#include "mail/mail_check.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/web_address.hpp"
#include "mail/mail_card.hpp"
#include "mail/mail_feed.hpp"
#include "mail/mail_sorting.hpp"

namespace tamlix::mail {

namespace {

using Json = core::json::Json;
using namespace std::chrono_literals;

// Three days in seconds (3 × 86400), the age at which a pin stops counting.
constexpr std::int64_t kPinSecs = 259200;
// Thirty days (30 × 86400). Quiet and posted marks of emails no longer in the feeds are dropped at
// this age, so those two maps do not grow without end.
constexpr std::int64_t kKeepSecs = 2592000;
constexpr std::size_t kMaxNumbers = 600;
// The limits apply to separate steps, so one check can block for more than a minute: 25 s for the
// page, 40 s for the feeds and the tail of a last probe.
constexpr auto kCheckPageWait = 25s;
constexpr auto kFetchWait = 40s;
constexpr auto kProbeWait = 3s;

// Runs inside the Gmail page, so the requests go out with its sign-in. They are synchronous, which
// lets the script hand back its result as one value without a callback. Feeds come back in the
// order of the addresses, and a request that throws still adds an entry, with status 0, so
// positions stay true. The cut at 600000 characters can break off the last entry of a huge feed.
constexpr std::string_view kFeedFetchScript = R"((function (urls) {
  var out = {url: location.href, feeds: []};
  for (var i = 0; i < urls.length; i++) {
    try {
      var x = new XMLHttpRequest();
      x.open('GET', urls[i], false);
      x.send();
      out.feeds.push({status: x.status, text: (x.responseText || '').slice(0, 600000)});
    } catch (e) {
      out.feeds.push({status: 0, text: ''});
    }
  }
  return JSON.stringify(out);
})({}))";

bool on_gmail(std::string_view url) { return url.starts_with(gmail_address); }

// Keeps the entries younger than `max_age`, and the older ones whose id is listed.
void keep_recent_or_listed(std::map<std::string, std::int64_t>& map, const std::set<std::string>& ids,
                           std::int64_t now, std::int64_t max_age) {
  std::erase_if(map, [&](const auto& e) { return now - e.second >= max_age && !ids.contains(e.first); });
}

// Gives an email the number the owner calls it by, and the same number at later checks while the
// map holds it. A new number is one above the highest of kept.next and the stored ones, so a
// number is not handed out again after its email is gone: with next at 41 and a stored 43, the new
// one is 44.
std::uint32_t number_for(Kept& kept, const std::string& id) {
  if (auto it = kept.numbers.find(id); it != kept.numbers.end()) return it->second;
  std::uint32_t top = kept.next;
  for (const auto& [_, n] : kept.numbers) top = std::max(top, n);
  const std::uint32_t n = top + 1;
  kept.next = n;
  kept.numbers[id] = n;
  // A call adds at most one entry, so removing one holds the map at 600. The lowest number, the
  // oldest email, goes; the new entry has the highest and cannot be the one removed.
  if (kept.numbers.size() > kMaxNumbers) {
    auto lowest = std::ranges::min_element(kept.numbers, {}, [](const auto& e) { return e.second; });
    kept.numbers.erase(lowest);
  }
  return n;
}

PageWork failed(std::string why) { return {PageWork::End::failed, std::move(why), {}, 0, std::nullopt}; }
PageWork signed_out() { return {PageWork::End::signed_out, {}, {}, 0, std::nullopt}; }

// Does the slow part without touching the store. A page that settles on an address outside Gmail
// counts as signed out. The view stays open whichever way this ends; check_gmail closes it.
PageWork page_work(std::uint32_t account) {
  const std::string inbox = fmt::format("{}mail/u/{}/feed/atom", gmail_address, account);
  if (auto opened = open_mail_reader(inbox); !opened) return failed(opened.error());
  auto url = wait_for_gmail_page(kCheckPageWait);
  if (!url) return failed(url.error());
  if (!on_gmail(*url)) return signed_out();
  // The order of the two addresses is a contract with read_fetched, which takes entry 0 as Primary
  // and entry 1 as the whole inbox. %5E is the escaped ^ in the label's name.
  auto answer = eval_in_mail_window(feed_fetch_script({inbox + "/%5Esmartlabel_personal", inbox}), kFetchWait);
  if (!answer) return failed(answer.error());
  auto fetched = core::json::read_value<Fetched>(*answer);
  if (!fetched) return failed(fetched.error());
  return read_fetched(*fetched);
}

}  // namespace

Result<void> open_mail_reader(const std::string& address) {
  const std::string label(mail_check_label);
  // The new view takes the same label, so an old one is closed first and given 200 ms to go. This
  // stands before the address test, so a bad address still leaves the old reader closed.
  if (core::hidden_view_exists(label)) {
    (void)core::close_hidden_view(label);
    std::this_thread::sleep_for(200ms);
  }
  if (!core::parse_web_address(address)) return fail(fmt::format("{} is not a web address", address));
  core::HiddenViewBuild build;
  build.label = label;
  build.url = address;
  // Limits where the view may go to https pages on Google's subdomains, which leaves room for a
  // redirect to the sign-in page. An address that does not parse is refused.
  build.may_go = [](std::string_view to) {
    const auto parsed = core::parse_web_address(to);
    return parsed && google_https_page(*parsed);
  };
  auto made = core::open_hidden_view(build);
  if (made) return {};
  core::debug_linef("mail: the reader would not open with the drawer's options ({}); trying plain", made.error());
  made = core::open_hidden_view(build);
  if (!made) return fail(fmt::format("couldn't open the mail reader: {}", made.error()));
  return {};
}

void close_mail_reader() { (void)core::close_hidden_view(std::string(mail_check_label)); }

// Polls until the page has fully loaded on an https address and returns that address. It may be a
// sign-in page, so the caller has to test it. A probe that fails or lacks a field just means
// another round, since a page in the middle of loading may not answer.
Result<std::string> wait_for_gmail_page(std::chrono::seconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto pause = 500ms;
  while (true) {
    std::this_thread::sleep_for(pause);
    pause = 400ms;
    // The time is tested before the probe, so a probe begun just under the limit can still succeed
    // after it: with 25 s, one started at 24.9 s may end near 28 s.
    if (std::chrono::steady_clock::now() - start >= limit) return fail("Gmail did not load in time");
    auto probe = eval_in_mail_window(std::string(page_probe_script), kProbeWait);
    if (!probe || !probe->is_object()) continue;
    const auto ready = probe->find("ready");
    const auto url = probe->find("url");
    if (ready == probe->end() || url == probe->end() || !url->is_string() || *ready != "complete") continue;
    const std::string address = url->get<std::string>();
    if (address.size() > 7 && address.starts_with("https://")) return address;
  }
}

Result<Json> eval_in_mail_window(const std::string& script, std::chrono::seconds limit) {
  auto answer = core::hidden_view_script(std::string(mail_check_label), script, limit);
  if (!answer) {
    // The port's own wording for a page that stayed silent is not the owner's.
    if (answer.error().find("in time") != std::string::npos) return fail("Gmail's page did not answer in time");
    return fail(answer.error());
  }
  std::string text(core::trim_text(*answer));
  // A script that returns JSON.stringify(...) can come back as a JSON string that itself holds
  // JSON. One layer is taken off here; an answer without outer quotes goes to the parse below
  // unchanged.
  if (text.starts_with('"')) {
    if (auto inner = core::json::parse_text(text); inner && inner->is_string()) text = inner->get<std::string>();
  }
  auto value = core::json::parse_text(text);
  if (!value) return fail(fmt::format("Gmail's page answered something else ({})", value.error()));
  return std::move(*value);
}

std::string feed_fetch_script(const std::vector<std::string>& addresses) {
  // The template ends in the empty call })({}) and the swap puts the address list in as its
  // argument: one address "a" gives })(["a"]). A JSON array is also a JavaScript literal, with
  // quotes escaped by dump. The same characters must not appear earlier in the script, because
  // each occurrence is replaced.
  return core::replace_all(std::string(kFeedFetchScript), "})({})", fmt::format("}})({})", Json(addresses).dump()));
}

PageWork read_fetched(const Fetched& fetched) {
  // The page may have moved since the wait ended, so the address the script itself saw is tested
  // again.
  if (!on_gmail(fetched.url)) return signed_out();
  if (fetched.feeds.size() < 2) return failed("Gmail's page answered nothing");
  std::optional<FeedPage> primary;
  // Primary is optional. If its feed fails, the check goes on with the inbox alone, primary_unread
  // stays empty and the reply leaves that count out.
  if (fetched.feeds[0].status == 200) primary = parse_gmail_atom(fetched.feeds[0].text, true);
  const FeedText& inbox_text = fetched.feeds[1];
  std::optional<FeedPage> inbox;
  if (inbox_text.status == 200) inbox = parse_gmail_atom(inbox_text.text, false);
  if (!inbox) {
    const auto s = inbox_text.status;
    // Status 0 is the script's mark for a request that threw; with 401 and 403 it is taken as a
    // missing sign-in. Another status, say 500, is a failure that names the number.
    if (s == 0 || s == 401 || s == 403) return signed_out();
    return failed(fmt::format("Gmail answered {} for the inbox feed", s));
  }
  PageWork work;
  work.end = PageWork::End::read;
  std::set<std::string> ids;
  // Primary goes in first so that a message found in both feeds keeps the copy marked primary; the
  // inbox loop then adds just the ids not seen yet.
  if (primary) {
    for (const FeedEntry& e : primary->entries)
      if (ids.insert(e.id).second) work.messages.push_back(e);
    work.primary_unread = primary->fullcount;
  }
  for (const FeedEntry& e : inbox->entries)
    if (ids.insert(e.id).second) work.messages.push_back(e);
  work.unread = inbox->fullcount;
  return work;
}

// Expects work that ended as read: the stored list and counts are replaced, so an empty, failed
// result would wipe them. Returns the pending emails that had not been posted before this check.
std::vector<Item> merge_mail_check(Kept& kept, const PageWork& work, std::int64_t now, bool asked_by_owner) {
  std::vector<Item> list;
  std::map<std::string, std::uint32_t> skips;
  std::set<std::string> ids;
  for (const FeedEntry& e : work.messages) {
    if (ids.contains(e.id)) continue;
    Item it;
    static_cast<FeedEntry&>(it) = e;
    it.n = number_for(kept, e.id);
    // The sorter is also handed the messages sorted so far in this run. An entry that comes back
    // without a kind stays in the list but is counted as skipped under its reason.
    const MailSort sorted = sort_mail_entry(e, list);
    if (!sorted.kind) ++skips[sorted.why];
    it.kind = sorted.kind;
    it.why = sorted.why;
    it.can_reply = sorted.can_reply;
    it.read = false;
    ids.insert(e.id);
    list.push_back(std::move(it));
  }
  for (const Item& old : kept.seen) {
    const auto pin = kept.pinned.find(old.id);
    // An email no longer among the unread ones is carried over if it had a kind and a pin younger
    // than three days. Marking it read keeps it out of the unread count in mail_check_reply. This
    // loop has to run before kept.seen is overwritten below.
    if (!old.kind || pin == kept.pinned.end() || now - pin->second >= kPinSecs || ids.contains(old.id)) continue;
    Item carried = clone_mail_item(old);
    carried.read = true;
    list.push_back(std::move(carried));
  }
  std::erase_if(kept.pinned, [&](const auto& e) { return now - e.second >= kPinSecs || !ids.contains(e.first); });
  std::erase_if(kept.snoozed, [&](const auto& e) { return !ids.contains(e.first); });
  // A mark needs both age and absence to go: at 40 days it stays while its email is still unread
  // in the feeds, and at 10 days it stays even if the email is gone.
  keep_recent_or_listed(kept.quiet, ids, now, kKeepSecs);
  keep_recent_or_listed(kept.posted, ids, now, kKeepSecs);
  kept.seen = std::move(list);
  kept.skipped = std::move(skips);
  kept.unread = work.unread;
  kept.primary_unread = work.primary_unread;
  kept.last_check = now;
  kept.last_error.reset();

  // Has to follow the assignments above, because the pending emails are picked from the updated
  // record.
  const std::vector<Item> pending = pending_mail_items(kept, now);
  std::vector<Item> fresh;
  for (const Item& it : pending)
    if (!kept.posted.contains(it.id)) fresh.push_back(clone_mail_item(it));
  // The owner's own check reports everything pending, so all of it is stamped as posted; a
  // scheduled one stamps just the new emails. With three pending and one posted earlier, two are
  // returned either way, but the owner's check renews all three stamps.
  for (const Item& it : asked_by_owner ? pending : fresh) kept.posted[it.id] = now;
  return fresh;
}

std::string mail_check_reply(const Kept& kept, std::int64_t now, bool schedule_turned_on) {
  const std::vector<Item> pending = pending_mail_items(kept, now);
  std::uint32_t skipped = 0;
  for (const auto& [_, n] : kept.skipped) skipped += n;
  std::vector<std::string> counts;
  // With 4 and 37 this reads “4 unread in Primary, 37 in the whole inbox”; without a Primary count
  // only the second part is left.
  if (kept.primary_unread) counts.push_back(fmt::format("{} unread in Primary", *kept.primary_unread));
  counts.push_back(fmt::format("{} in the whole inbox", kept.unread.value_or(0)));
  const std::string counted = fmt::format("{}", fmt::join(counts, ", "));
  std::string text;
  if (!pending.empty()) {
    text = fmt::format(
        "{} {} you ({}; {} promos, newsletters and automated mail skipped). say “draft a reply to email N” and i'll "
        "write it in Gmail for you to send.\n\n{}",
        pending.size(), pending.size() == 1 ? "email needs" : "emails need", counted, skipped,
        mail_card(pending, now, core::local_utc_offset(now), "Email · needs you"));
  } else {
    // Carried-over emails are marked read, so they do not count among those this check read.
    const auto unread = std::ranges::count_if(kept.seen, [](const Item& it) { return !it.read; });
    text = fmt::format("i read the newest {} unread ({}): {} promos, newsletters or automated mail, none of it yours "
                       "to answer.",
                       unread, counted, skipped);
  }
  if (schedule_turned_on)
    text += fmt::format("\n\ni'll check again every {} and tell you when something new needs you. say “stop checking "
                        "my email” to turn that off.",
                        every_words(kept.every_min));
  return text;
}

Result<MailCheck> check_gmail(const std::filesystem::path& data_dir, bool asked_by_owner) {
  const MailTriageHold hold = TAMLIX_TRY(take_mail_triage_lock());
  // This first copy serves only to learn which account to open.
  const Kept before = read_mail_triage(data_dir);
  const PageWork work = page_work(before.account);
  close_mail_reader();

  // The page work can take over a minute, so the store is read again and the changes go onto its
  // present content, not onto the earlier copy. The view is already closed by now, so an error
  // here leaves none open.
  Kept kept = TAMLIX_TRY(read_mail_triage_to_change(hold, data_dir));
  const std::int64_t now = core::unix_now_secs();
  // The owner's first check also turns the schedule on. Once decided is stored, later checks leave
  // enabled as it is.
  const bool turned_on = asked_by_owner && !kept.decided;
  if (turned_on) kept.enabled = kept.decided = true;
  // Whatever the ending, the store is written before returning. If that write fails, its error is
  // returned in place of the ending's own answer.
  switch (work.end) {
    case PageWork::End::failed:
      kept.last_error = work.error;
      kept.last_check = now;
      TAMLIX_TRY(write_mail_triage(data_dir, kept));
      return fail(work.error);
    case PageWork::End::signed_out:
      kept.last_error = std::string(signed_out_error);
      kept.last_check = now;
      TAMLIX_TRY(write_mail_triage(data_dir, kept));
      // Being signed out is a result and not an error, so the caller can tell it from a failure
      // and open Gmail for the owner.
      return MailCheck{"you're not signed in to Gmail in the browser drawer, so i can't read your inbox. i opened Gmail "
                       "there: sign in, then say “check my email” again. (Gmail only for now.)",
                       {},
                       true};
    case PageWork::End::read: break;
  }
  MailCheck out;
  out.new_items = merge_mail_check(kept, work, now, asked_by_owner);
  out.text = mail_check_reply(kept, now, turned_on);
  TAMLIX_TRY(write_mail_triage(data_dir, kept));
  core::debug_linef("mail: read {} messages, {} flagged, {} new", kept.seen.size(),
                    pending_mail_items(kept, now).size(), out.new_items.size());
  return out;
}

}  // namespace tamlix::mail
