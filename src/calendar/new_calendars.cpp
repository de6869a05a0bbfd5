/*
 * Creates calendars and subscribes to calendars on the web, each by one of two routes that
 * choose_store picks at the time of the call. With a desktop store, that service does the work and
 * its error text goes into the refusal. Without one, a new calendar is appended to the calendar
 * file of data_dir, and a subscription is passed to the default program for webcal addresses.
 * Titles and addresses are checked before a store is chosen, so a refused one changes nothing.
 */
#include "calendar/new_calendars.hpp"

#include <fmt/format.h>

#include "calendar/desktop_calendars.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "platform/opener.hpp"

namespace tamlix::calendar {
namespace {

// Covers the C0 controls with the space, DEL with the C1 controls, and the wider Unicode spaces,
// so one hit anywhere inside an address refuses it.
bool control_or_space(char32_t c) { return c <= 0x20 || (c >= 0x7f && c <= 0x9f) || core::is_unicode_space(c); }

// Whether the address answers with a calendar (its first bytes are one),
// asked once, briefly, and followed only over the same scheme.
bool serves_calendar(const std::string& url, const std::string& scheme) {
  core::CurlCall call;
  call.address = url;
  call.method = "GET";
  // The "=" tells curl to allow this scheme alone instead of adding it to its defaults;
  // --proto-redir below does the same for redirects.
  call.proto = "=" + scheme;
  // The range asks for the first 4096 bytes. A server that ignores it sends the whole calendar
  // with status 200 instead of 206, which is why both pass below and why the size is capped at 64
  // MiB.
  call.limits = {"--connect-timeout", "10", "--max-time", "20", "--range", "0-4095", "--location", "--max-redirs", "5",
                 "--proto-redir", "=" + scheme, "--max-filesize", "67108864"};
  call.time_limit_secs = 30;
  const auto answer = core::curl_call(call);
  if (!answer || !*answer || ((*answer)->status != 200 && (*answer)->status != 206)) return false;
  std::string_view body = (*answer)->body;
  // A UTF-8 byte order mark would otherwise stand before BEGIN and spoil the comparison.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  // 15 is the length of "begin:vcalendar"; a shorter body gives a shorter piece and simply doesn't
  // match.
  return core::ascii_lower(core::trim_text(body).substr(0, 15)) == "begin:vcalendar";
}

bool plain_colour(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char h : c.substr(1))
    if (!core::is_hex_digit(h)) return false;
  return true;
}

}  // namespace

Result<CalendarInfo> calendar_make(const std::filesystem::path& data_dir, std::string_view title,
                                   std::optional<std::string_view> colour) {
  const std::string_view name = core::trim_text(title);
  // The limit counts characters, not bytes, so 80 accented letters still pass.
  bool clean = !name.empty() && core::char_count(name) <= 80;
  for (std::size_t i = 0; clean && i < name.size();) {
    const char32_t c = core::next_utf8_char(name, i);
    clean = c >= 0x20 && !(c >= 0x7f && c <= 0x9f);
  }
  if (!clean) return fail("give the calendar a name (80 characters at most)");
  // Empty stands for no colour on both routes: a missing and a malformed colour end up the same
  // here.
  std::string colour_text;
  if (colour && plain_colour(*colour)) colour_text = core::ascii_lower(*colour);
  const StoreChoice store = choose_store();
  if (store.desktop) {
    const std::string title_text(name);
    DesktopCalendar made;
    if (std::string error; !store.desktop->make_calendar(&title_text, &colour_text, &made, &error)) return fail(error);
    return CalendarInfo{.id = made.id, .title = made.title,
                        .color = colour_text.empty() ? std::nullopt : std::optional<std::string>(colour_text),
                        .source = made.account.empty() ? std::nullopt : std::optional<std::string>(made.account),
                        .writable = made.writable};
  }
  const CalendarAccess access = calendar_access_words(data_dir);
  if (!access.readable) return fail(access.message);
  const std::string id = TAMLIX_TRY(core::random_hex(16));
  CalendarInfo made{.id = id, .title = std::string(name), .color = std::nullopt, .source = "On this computer",
                    .writable = true};
  if (!colour_text.empty()) made.color = colour_text;
  // The limit is tested inside the change, against the list about to be extended; a failure
  // returned there leaves calendar_make through TAMLIX_TRY before `made` is returned.
  TAMLIX_TRY(change_calendar_file(data_dir, [&](CalendarFile& file) -> Result<void> {
    if (file.calendars.size() >= kCalendarsKept) return fail("there are too many calendars to add another");
    file.calendars.push_back(made);
    return {};
  }));
  return made;
}

Result<std::string> webcal_address(std::string_view text) {
  const std::string_view trimmed = core::trim_text(text);
  bool clean = !trimmed.empty() && trimmed.size() <= 2000;
  for (std::size_t i = 0; clean && i < trimmed.size();) clean = !control_or_space(core::next_utf8_char(trimmed, i));
  if (!clean) return fail("paste the calendar's address (webcal:// or https://)");
  std::string_view rest;
  bool known = false;
  for (std::string_view scheme : {"webcals://", "webcal://", "https://", "http://"})
    if (core::ascii_lower(trimmed.substr(0, scheme.size())) == scheme) {
      rest = trimmed.substr(scheme.size());
      known = true;
      break;
    }
  if (!known) return fail("a calendar address starts with webcal:// or https://");
  // The host ends at the first slash, question mark or hash, or at the end of the text; a port
  // stays part of it.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.front() == '-' || host.find('@') != std::string_view::npos) return fail("that address has no host");
  return fmt::format("webcal://{}", rest);
}

Result<std::string> calendar_subscribe(std::string_view text) {
  std::string address = TAMLIX_TRY(webcal_address(text));
  const StoreChoice store = choose_store();
  if (store.desktop) {
    // The service fetches it itself, from the first of the address's own
    // schemes that serves the calendar: a webcal:// feed is asked over https,
    // then over http; one that names its scheme, over that alone.
    const std::string rest = address.substr(std::string_view("webcal://").size());
    const std::string typed = core::ascii_lower(core::trim_text(text));
    std::vector<std::string> schemes = {"https"};
    if (typed.starts_with("http://")) schemes = {"http"};
    else if (typed.starts_with("webcal://")) schemes = {"https", "http"};
    std::string fetched;
    for (const std::string& scheme : schemes)
      if (serves_calendar(fmt::format("{}://{}", scheme, rest), scheme)) {
        fetched = fmt::format("{}://{}", scheme, rest);
        break;
      }
    if (fetched.empty())
      return fail(fmt::format("the calendar wasn't added: nothing answered at {} over {}", address,
                              schemes.size() == 1 ? schemes.front() : "https or http"));
    // The host serves as the subscription's title.
    const std::string title = rest.substr(0, rest.find_first_of("/?#"));
    DesktopCalendar made;
    if (std::string error; !store.desktop->subscribe(&fetched, &title, &made, &error))
      return fail(fmt::format("the calendar wasn't added: {}", error));
    return address;
  }
  // Success here means that a program took the address, not that the subscription exists.
  if (!platform::open_with_default_app(address)) return fail("Calendar didn't open the address");
  return address;
}

}  // namespace tamlix::calendar
