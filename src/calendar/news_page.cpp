/*
 * Turns a gathered edition into one HTML page and keeps it as a dated file in the News folder
 * under hq. news_page_html builds the sections as strings and joins them in a fixed order; the
 * small helpers above it make the cards, figures and charts, whose class names kStyle relies on.
 * write_gathered_edition decides whether there is anything to print, writes the page, and
 * otherwise looks for the newest earlier edition to link. write_news_edition is the full run,
 * gathering first.
 */
#include "calendar/news_page.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>

#include "calendar/countries.hpp"
#include "calendar/news_gather.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::calendar {
namespace {

namespace fs = std::filesystem;
using core::escape_html_text;

// Uses GLib's Unicode rules, so the result can be longer than the input: "ß" becomes "SS". GLib
// allocates the string, so it is copied and then freed here.
std::string upper_text(std::string_view text) {
  gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out(up ? up : "");
  g_free(up);
  return out;
}

// Takes the first letter or digit of up to three words, in upper case: "Armed conflicts and
// attacks" gives "ACA". Any other character ends a word, so "U.S. economy" gives "USE". A kicker
// with no letter or digit gives "//".
std::string initials(std::string_view kicker) {
  std::string out;
  int words = 0;
  bool in_word = false;
  for (const char* p = kicker.data(); p < kicker.data() + kicker.size() && words < 3; p = g_utf8_next_char(p)) {
    // For bytes that aren't valid UTF-8, GLib returns values far above the Unicode range; the test
    // against 0x110000 treats them as a break between words and keeps them from g_unichar_isalnum.
    const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(kicker.data() + kicker.size() - p));
    const bool word = c < 0x110000 && g_unichar_isalnum(c);
    if (word && !in_word) {
      out += upper_text(std::string_view(p, static_cast<std::size_t>(g_utf8_next_char(p) - p)));
      ++words;
    }
    in_word = word;
  }
  return out.empty() ? "//" : out;
}

// Derives a colour angle from the kicker, so the same kicker gets the same colour in each edition.
// For "AB": 7 * 31 + 65 = 282, then 282 * 31 + 66 = 8808, and 8808 % 360 = 168. An empty kicker
// gives 7. Long kickers wrap around at 32 bits, which is well defined for unsigned numbers, and
// the cast keeps accented bytes from counting as negative.
std::uint32_t hue(std::string_view kicker) {
  std::uint32_t h = 7;
  for (char c : kicker) h = h * 31 + static_cast<unsigned char>(c);
  return h % 360;
}

// An image is shown only when its data is already embedded as a data:image/ URL, so the page loads
// no picture from the web. Anything else gets the drawn placeholder, coloured through --h, which
// the .pic.none rules read.
std::string picture_figure(const Story& s, std::string_view variant) {
  if (s.picture && s.picture->size() >= 11 && s.picture->starts_with("data:image/"))
    return fmt::format(R"(<figure class="pic {}"><img src="{}" alt="" loading="lazy"><i></i></figure>)", variant,
                       escape_html_text(*s.picture));
  return fmt::format(R"(<figure class="pic none {}" style="--h:{}"><b>{}</b><span>no signal</span></figure>)", variant,
                     hue(s.kicker), escape_html_text(initials(s.kicker)));
}

std::string source_span(const Story& s) {
  return s.source.empty() ? std::string() : fmt::format(R"(<span class="src">{}</span>)", escape_html_text(s.source));
}

// The summary paragraph and the source are left out when empty. safe_href returns text that is
// already escaped, so the link must not be escaped again, unlike the title beside it.
std::string story_card(const Story& s, bool figure) {
  return fmt::format(R"(<article class="story">{}<div class="k">{}</div><a class="hl" href="{}">{}</a>{}{}</article>)",
                     figure ? picture_figure(s, "thumb") : "", escape_html_text(s.kicker), safe_href(s.url),
                     escape_html_text(s.title), s.summary.empty() ? "" : fmt::format("<p>{}</p>", escape_html_text(s.summary)),
                     source_span(s));
}

// Draws each bar relative to the largest count, not to the sum: counts of 8, 3 and 1 give widths
// of 100, 37 and 12 percent.
std::string bar_chart(std::string_view title, const Tally& entries, std::string_view cls) {
  std::size_t most = 0;
  for (const auto& [_, n] : entries) most = std::max(most, n);
  // Keeps the division below defined when the counts are all zero.
  if (most == 0) most = 1;
  std::string bars;
  for (const auto& [label, n] : entries) {
    // Small shares keep a visible stub: 1 out of 40 is 2 percent and is drawn as 3. The printed
    // number stays the true count, padded to two digits.
    const std::size_t width = std::max<std::size_t>(n * 100 / most, 3);
    bars += fmt::format(R"(<div class="bar"><span class="bk">{}</span><span class="bt"><i style="width:{}%"></i></span>)"
                        R"(<span class="bn">{:02}</span></div>)",
                        escape_html_text(label), n * 100 / most < 4 ? 3 : width, n);
  }
  return fmt::format(R"(<div class="chart {}"><h4>{}</h4>{}</div>)", cls, escape_html_text(title), bars);
}

// Keeps the head of the list as it stands, so the order of the tally decides what is dropped.
Tally first(Tally t, std::size_t n) {
  if (t.size() > n) t.resize(n);
  return t;
}

// The hero, then up to three leads, each the first pictured story of a
// window of what is left, else the first left.
std::pair<const Story*, std::vector<const Story*>> top_stories(std::vector<const Story*>& left) {
  // Looks for a picture in the first `window` stories of what is left; `pick` stays 0 when there
  // is none, so the first story is taken. With the first picture at index 4, that story is chosen
  // and the four before it stay in line for the next call.
  const auto take = [&](std::size_t window) -> const Story* {
    if (left.empty()) return nullptr;
    std::size_t pick = 0;
    for (std::size_t i = 0; i < left.size() && i < window; ++i)
      if (left[i]->picture) {
        pick = i;
        break;
      }
    const Story* s = left[pick];
    // Removing the story keeps it from appearing again among the leads or in the desk columns,
    // which are built from the same list.
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
    return s;
  };
  const Story* hero = take(10);
  std::vector<const Story*> leads;
  for (int i = 0; i < 3; ++i)
    if (const Story* s = take(12)) leads.push_back(s);
  return {hero, leads};
}

// Being a raw string, this keeps CSS escapes such as \203A as typed. news_page_html deletes the
// line breaks, so a break may stand only where CSS needs no space; here each one follows a closing
// brace. The ticker animation moves the track by half its width, which fits the two equal copies
// of the text placed in it.
constexpr std::string_view kStyle = R"css(:root{--bg:#05060b;--panel:#0b0d17;--ink:#e9f2ff;--mute:#7d88ad;--cy:#00f0ff;--mg:#ff2bd6;--ac:#d4ff00;--line:rgba(0,240,255,.22);--head:"Avenir Next Condensed","Roboto Condensed","Arial Narrow",sans-serif;--mono:"SF Mono","DejaVu Sans Mono",ui-monospace,monospace;--body:system-ui,-apple-system,"Segoe UI",sans-serif}
*{box-sizing:border-box}html,body{margin:0;background:var(--bg);color:var(--ink);font:15px/1.5 var(--body)}a{color:inherit;text-decoration:none}a:hover{color:var(--cy)}
.scan{position:fixed;inset:0;pointer-events:none;z-index:99;background:repeating-linear-gradient(0deg,rgba(255,255,255,.025) 0 1px,transparent 1px 3px)}
.mast{padding:18px 28px 10px;border-bottom:1px solid var(--line)}.top{display:flex;flex-wrap:wrap;gap:18px;font:12px var(--mono);color:var(--mute);letter-spacing:.08em}.top span:nth-child(3){color:var(--ac)}
.glitch{position:relative;margin:8px 0;font:900 clamp(44px,9vw,112px)/.9 var(--head);letter-spacing:.02em;text-shadow:0 0 18px rgba(0,240,255,.35)}
.glitch::before,.glitch::after{content:attr(data-t);position:absolute;inset:0;overflow:hidden}.glitch::before{color:var(--mg);transform:translate(2px,0);clip-path:inset(0 0 60% 0);animation:g1 3.2s infinite steps(2)}.glitch::after{color:var(--cy);transform:translate(-2px,0);clip-path:inset(55% 0 0 0);animation:g2 2.7s infinite steps(2)}
@keyframes g1{0%,90%{transform:translate(2px,0)}95%{transform:translate(-4px,1px)}}@keyframes g2{0%,88%{transform:translate(-2px,0)}94%{transform:translate(4px,-1px)}}
.tag{display:flex;align-items:center;gap:12px;font:12px var(--mono);color:var(--cy);letter-spacing:.18em}.tag i{flex:1;height:1px;background:var(--line)}
.ticker{overflow:hidden;border-bottom:1px solid var(--line);background:var(--panel);font:13px var(--mono);white-space:nowrap}.track{display:inline-flex;animation:tick 120s linear infinite}.track div{padding:8px 0}.track span{padding:0 14px}.track em{color:var(--mg);font-style:normal}
@keyframes tick{from{transform:translateX(0)}to{transform:translateX(-50%)}}
.missing{padding:8px 28px;font:12px var(--mono);color:var(--mg);border-bottom:1px solid var(--line)}main{padding:22px 28px;display:grid;gap:34px}
.pic{position:relative;margin:0 0 10px;overflow:hidden;background:var(--panel);border:1px solid var(--line)}.pic img{display:block;width:100%;height:100%;object-fit:cover;filter:saturate(1.15) contrast(1.05)}.pic i{position:absolute;inset:0;background:linear-gradient(180deg,transparent 55%,rgba(5,6,11,.85))}
.pic.none{display:grid;place-items:center;aspect-ratio:16/9;background:radial-gradient(circle at 30% 30%,hsla(var(--h),90%,55%,.28),hsla(var(--h),80%,20%,.12) 60%,transparent);border-color:hsla(var(--h),90%,60%,.35)}.pic.none b{font:800 34px var(--head);color:hsla(var(--h),95%,70%,.9)}.pic.none span{font:11px var(--mono);color:var(--mute);letter-spacing:.3em}
.story .thumb{aspect-ratio:16/9}.hero{display:grid;grid-template-columns:1.4fr 1fr;gap:24px;align-items:end}.hero .pic{aspect-ratio:16/9}.hero-copy .hl{font:800 34px/1.1 var(--head)}.hero.empty{grid-template-columns:1fr}
.k{font:11px var(--mono);color:var(--cy);letter-spacing:.12em;text-transform:uppercase;margin-bottom:4px}.hl{display:block;font:700 19px/1.25 var(--head)}.src{display:block;margin-top:6px;font:11px var(--mono);color:var(--mute)}.src::before{content:"SRC \203A  "}
.lead{display:grid;grid-template-columns:repeat(auto-fit,minmax(220px,1fr));gap:20px}.story{background:var(--panel);border:1px solid var(--line);padding:12px}.story p{margin:6px 0 0;color:var(--mute)}
.band{display:flex;align-items:baseline;gap:14px;margin:0 0 14px;padding-bottom:6px;border-bottom:1px solid var(--line);font:800 22px var(--head);letter-spacing:.1em}.band small{font:11px var(--mono);color:var(--mute);letter-spacing:.05em}
.intel-grid{display:grid;grid-template-columns:1.6fr 1fr;gap:22px}.map-wrap{background:var(--panel);border:1px solid var(--line);padding:10px}.map{width:100%;height:auto}.map .grid line{stroke:var(--line);stroke-width:.3}.map .land circle{fill:rgba(125,136,173,.45)}
.ring{fill:none;stroke:var(--mg);stroke-width:.7;transform-box:fill-box;transform-origin:center;animation:pulse 2.6s ease-out infinite;animation-delay:var(--d)}.core{fill:var(--ac)}.lbl text{font:4px var(--mono);fill:var(--ink)}
@keyframes pulse{from{transform:scale(.6);opacity:1}to{transform:scale(1.5);opacity:0}}
.charts{display:grid;gap:14px}.chart h4{margin:0 0 6px;font:12px var(--mono);color:var(--mute);letter-spacing:.14em;text-transform:uppercase}.bar{display:grid;grid-template-columns:110px 1fr 28px;gap:8px;align-items:center;font:12px var(--mono)}.bk{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}.bt{height:6px;background:rgba(255,255,255,.05)}.bt i{display:block;height:100%;background:linear-gradient(90deg,var(--cy),var(--mg))}.c2 .bt i{background:linear-gradient(90deg,var(--mg),var(--ac))}.c3 .bt i{background:linear-gradient(90deg,var(--ac),var(--cy))}.bn{text-align:right;color:var(--ac)}
.meter{position:relative;padding:10px;border:1px solid var(--line);font:12px var(--mono)}.meter b{float:right;color:var(--ac)}.meter i{display:block;height:4px;margin-top:8px;background:var(--mg)}
.columns{columns:300px;column-gap:24px}.col-block{break-inside:avoid;margin-bottom:20px}.col-block h3{margin:0 0 8px;font:800 14px var(--head);letter-spacing:.16em;color:var(--ac)}.col-block .story{margin-bottom:10px}
.outlets{display:grid;grid-template-columns:repeat(auto-fit,minmax(240px,1fr));gap:18px}.outlet h4{margin:0 0 8px;font:800 15px var(--head);color:var(--mg);letter-spacing:.1em}.outlet ol,.pulse-list,.local-list{margin:8px 0 0;padding-left:20px;color:var(--mute)}.outlet li,.pulse-list li,.local-list li{margin:4px 0}
.pulse-grid{display:grid;grid-template-columns:2fr 1fr;gap:20px}.pulse-cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(200px,1fr));gap:14px}
.local-grid{display:grid;grid-template-columns:220px 1fr;gap:22px}.wx{background:var(--panel);border:1px solid var(--line);padding:14px}.wx-t{font:800 42px var(--head);color:var(--ac)}.wx-d{color:var(--ink)}.wx-r{font:12px var(--mono);color:var(--mute)}.quiet{color:var(--mute);font-style:italic}
footer{padding:18px 28px;border-top:1px solid var(--line);font:11px var(--mono);color:var(--mute)}
@media (max-width:900px){.hero,.intel-grid,.pulse-grid{grid-template-columns:1fr}}@media (max-width:560px){main,.mast{padding:14px}.local-grid{grid-template-columns:1fr}.hero-copy .hl{font-size:26px}}
@media (prefers-reduced-motion:reduce){.track,.ring,.glitch::before,.glitch::after{animation:none}})css";

}  // namespace

// The scheme is matched in lower case as written; an empty address or one with another scheme,
// such as javascript:, becomes "#", a link that stays on the page.
std::string safe_href(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") ? escape_html_text(url) : std::string("#");
}

std::string news_edition_line(const fs::path& path, bool written_today) {
  return written_today ? fmt::format("today's edition: `{}`", path.string())
                       : fmt::format("nothing new came back for today's file; the last edition: `{}`", path.string());
}

// Accepts names like 2024-03-05.html: ten characters of date and five of ".html". The shape is
// checked, not whether the day exists. The fixed width matters to write_gathered_edition, which
// compares names as text to find the newest.
std::optional<std::string> edition_file_name(const fs::directory_entry& entry) {
  std::error_code ec;
  // The link test comes first because is_regular_file follows links and would accept one that
  // points to a file.
  if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) return std::nullopt;
  const std::string name = entry.path().filename().string();
  // The length is tested first, so the fixed positions read here and below exist.
  if (name.size() != 15 || !name.ends_with(".html") || name[4] != '-' || name[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  return name;
}

// Works throughout with pointers into the edition's own vectors, so `e` must stay unchanged until
// the page is built. `world` keeps all world stories for the ticker and the desk chart, `counted`
// adds wire and pulse for the map and the shares, and `left` shrinks as stories are placed. Local
// stories are in none of the three.
std::string news_page_html(const NewsEdition& e) {
  std::vector<const Story*> world;
  for (const Story& s : e.world) world.push_back(&s);
  std::vector<const Story*> counted = world;
  for (const WireFeed& f : e.wire)
    for (const Story& s : f.stories) counted.push_back(&s);
  for (const Story& s : e.pulse) counted.push_back(&s);

  std::vector<const Story*> left = world;
  const auto [hero, leads] = top_stories(left);

  // World titles come first, then up to two from each feed, and the list is cut at 16; with 16 or
  // more world stories, no wire title appears.
  std::vector<std::string> ticks;
  for (const Story* s : world) ticks.push_back(s->title);
  for (const WireFeed& f : e.wire)
    for (std::size_t i = 0; i < f.stories.size() && i < 2; ++i) ticks.push_back(f.stories[i].title);
  if (ticks.size() > 16) ticks.resize(16);
  // The separator goes between titles only. The ticker line of the page adds one after the last
  // title, so the second copy follows on without a seam.
  std::string ticker;
  for (std::size_t i = 0; i < ticks.size(); ++i)
    ticker += (i ? "<em>//</em>" : "") + fmt::format("<span>{}</span>", escape_html_text(clip_words(ticks[i], 120)));

  const std::string hero_html =
      hero ? fmt::format(R"(<section class="hero">{}<div class="hero-copy"><div class="k">{} // {}</div><a class="hl" href="{}">{}</a>{}</div></section>)",
                         picture_figure(*hero, "big"), escape_html_text(upper_text(hero->desk)),
                         escape_html_text(hero->kicker), safe_href(hero->url), escape_html_text(hero->title),
                         source_span(*hero))
           : std::string(R"(<section class="hero empty"><div class="hero-copy"><div class="k">THE WORLD</div><span class="hl">Wikipedia's digest did not answer this morning. The wire below still did.</span></div></section>)");
  std::string lead_row;
  for (const Story* s : leads) lead_row += story_card(*s, true);

  // A list of pairs instead of a map keeps the desks in the order in which their first story
  // appears.
  std::vector<std::pair<std::string, std::vector<const Story*>>> desks;
  for (const Story* s : left) {
    auto it = std::find_if(desks.begin(), desks.end(), [&](const auto& d) { return d.first == s->desk; });
    // Adding a desk can move the whole list in memory, so the iterator is taken anew from insert.
    if (it == desks.end()) it = desks.insert(desks.end(), {s->desk, {}});
    it->second.push_back(s);
  }
  std::string columns;
  for (const auto& [desk, stories] : desks) {
    std::string cards;
    // Only the first story of a column may show a figure, and only when it has a picture, so the
    // columns carry no "no signal" placeholders.
    for (std::size_t i = 0; i < stories.size(); ++i) cards += story_card(*stories[i], i == 0 && stories[i]->picture);
    columns += fmt::format(R"(<div class="col-block"><h3><span>{}</span></h3>{}</div>)", escape_html_text(upper_text(desk)), cards);
  }

  std::string outlets;
  for (const WireFeed& f : e.wire) {
    // An outlet without stories is left off the page; the check also guarantees that front() below
    // has a story to return.
    if (f.stories.empty()) continue;
    std::string more;
    // Starts at the second story, because the first is already shown as the outlet's card.
    for (std::size_t i = 1; i < f.stories.size(); ++i)
      more += fmt::format(R"(<li><a href="{}">{}</a></li>)", safe_href(f.stories[i].url), escape_html_text(f.stories[i].title));
    outlets += fmt::format(R"(<div class="outlet"><h4>{}</h4>{}<ol>{}</ol></div>)", escape_html_text(f.name),
                           story_card(f.stories.front(), true), more);
  }

  std::string pulse;
  // With no pulse stories the string stays empty, and the whole section, heading included,
  // disappears.
  if (!e.pulse.empty()) {
    Tally signal;
    for (const Story& s : e.pulse) {
      // Stories without a kicker are counted together under "?", so the chart still accounts for
      // them.
      const std::string key = s.kicker.empty() ? "?" : s.kicker;
      auto it = std::find_if(signal.begin(), signal.end(), [&](const auto& p) { return p.first == key; });
      if (it == signal.end()) signal.emplace_back(key, 1);
      else ++it->second;
    }
    // The stable sort leaves equal counts in the order in which they were first met, so the
    // chart's cut at eight entries is the same for the same input.
    std::stable_sort(signal.begin(), signal.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string cards, list;
    // The first six stories become cards and the next ten a plain list. Later ones appear only in
    // the tally: of 18 stories, the last two are counted but not printed.
    for (std::size_t i = 0; i < e.pulse.size() && i < 6; ++i) cards += story_card(e.pulse[i], true);
    for (std::size_t i = 6; i < e.pulse.size() && i < 16; ++i)
      list += fmt::format(R"(<li><a href="{}">{}</a> <span class="src">{}</span></li>)", safe_href(e.pulse[i].url),
                          escape_html_text(e.pulse[i].title), escape_html_text(e.pulse[i].kicker));
    pulse = fmt::format(R"(<section class="pulse"><h2 class="band"><span>GLOBAL PULSE</span><small>GDELT // conflict, crisis and jobs, last 24 h, no US sources</small></h2><div class="pulse-grid"><div class="pulse-cards">{}</div>{}</div><ol class="pulse-list">{}</ol></section>)",
                        cards, bar_chart("Where the signal came from", first(signal, 8), "c3"), list);
  }

  // The fallback words are for display only; whether a town is known is still asked of e.place
  // below.
  const std::string place = e.place.value_or("your area");
  const std::string PLACE = upper_text(place);
  // Both stay empty without a weather reading, which leaves an empty span in the masthead and no
  // chip beside the local list.
  std::string weather_line, chip;
  if (e.weather) {
    const WeatherReading& w = *e.weather;
    weather_line = fmt::format("{} {:.0f}°{} {}", escape_html_text(PLACE), w.temp, escape_html_text(w.unit),
                               escape_html_text(upper_text(w.description)));
    // A missing high or low is replaced by the current temperature, and a missing chance of rain
    // by a dash.
    chip = fmt::format(R"(<div class="wx"><div class="wx-t">{:.0f}°{}</div><div class="wx-d">{}</div><div class="wx-r">H {:.0f}° · L {:.0f}° · rain {}%</div></div>)",
                       w.temp, escape_html_text(w.unit), escape_html_text(w.description), w.high.value_or(w.temp),
                       w.low.value_or(w.temp), w.precip_probability ? std::to_string(*w.precip_probability) : "\u2013");
  }
  std::string local;
  for (const Story& s : e.local)
    local += fmt::format(R"(<li><a href="{}">{}</a>{}</li>)", safe_href(s.url), escape_html_text(s.title), source_span(s));
  // Tells two empty cases apart: a known town whose search gave nothing, and no town at all.
  if (e.local.empty())
    local = fmt::format(R"(<p class="quiet">{}</p>)", e.place ? "Nothing came back for the local page this morning."
                                                              : "No town yet: the local page follows the place the weather chip knows.");
  std::string missing;
  if (!e.missing.empty()) {
    std::string names;
    for (std::size_t i = 0; i < e.missing.size(); ++i) names += (i ? ", " : "") + escape_html_text(e.missing[i]);
    missing = fmt::format(R"(<div class="missing">NO ANSWER FROM: {}</div>)", names);
  }

  // Counts all world stories, including the hero and the leads that `left` no longer holds. The
  // tally isn't sorted, so the chart shows the first seven desks met, not the seven largest.
  Tally by_desk;
  for (const Story* s : world) {
    auto it = std::find_if(by_desk.begin(), by_desk.end(), [&](const auto& p) { return p.first == s->desk; });
    if (it == by_desk.end()) by_desk.emplace_back(s->desk, 1);
    else ++it->second;
  }
  const unsigned us = us_share_percent(counted);
  // The page is 21 lines: the style sheet keeps to the first.
  static const std::string style = [] {
    // Runs once, on the first call, and later pages reuse the result.
    std::string css(kStyle);
    std::erase(css, '\n');
    return css;
  }();
  const std::string date_words = escape_html_text(e.date_words);

  // Each entry is one line of the file. `missing` and `pulse` may be empty strings, but they keep
  // their place as blank lines, so the count doesn't change with the news. The style sheet goes in
  // as an argument, not as part of the format string, so its braces aren't read as fields.
  // date_words and weather_line arrive already escaped, while place and time are escaped here. An
  // edition number below 1 is printed as 1.
  const std::vector<std::string> lines = {
      fmt::format(R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><meta name="color-scheme" content="dark"><title>The Zorv Wire · {}</title><style>{}</style></head><body>)",
                  date_words, style),
      R"(<div class="scan"></div>)",
      R"(<header class="mast">)",
      fmt::format(R"(<div class="top"><span>VOL. I · NO. {}</span><span>{}</span><span>{}</span><span>EDITION {}</span></div>)",
                  std::max<std::int64_t>(e.number, 1), date_words, weather_line, escape_html_text(e.time)),
      R"(<h1 class="glitch" data-t="THE ZORV WIRE">THE ZORV WIRE</h1>)",
      fmt::format(R"(<div class="tag"><span>THE WORLD FIRST</span><i></i><span>THEN {}</span><i></i><span>NOT A US-POLITICS FEED</span></div>)",
                  escape_html_text(PLACE)),
      R"(</header>)",
      fmt::format(R"(<div class="ticker"><div class="track"><div>{0}<em>//</em></div><div aria-hidden="true">{0}<em>//</em></div></div></div>)",
                  ticker),
      missing,
      "<main>",
      hero_html,
      fmt::format(R"(<section class="lead">{}</section>)", lead_row),
      fmt::format(R"(<section class="intel"><h2 class="band"><span>SITUATION MAP</span><small>where today's {} stories are, by the places they name</small></h2>)",
                  counted.size()),
      fmt::format(R"(<div class="intel-grid"><div class="map-wrap">{}</div><div class="charts">{}{}{}<div class="meter"><span>US SHARE OF THE DAY</span><b>{}%</b><i style="width:{}%"></i></div></div></div></section>)",
                  situation_map_svg(country_tally(counted)), bar_chart("By region", first(region_tally(counted), 6), "c1"),
                  bar_chart("Most named", first(country_tally(counted), 8), "c2"), bar_chart("By desk", first(by_desk, 7), "c3"),
                  us, us),
      fmt::format(R"(<section class="world"><h2 class="band"><span>THE WORLD</span><small>Wikipedia · Current events, today and yesterday (UTC)</small></h2><div class="columns">{}</div></section>)",
                  columns),
      fmt::format(R"(<section class="wire"><h2 class="band"><span>THE WIRE</span><small>latest from the basket: Al Jazeera · BBC World · DW · France 24 · Guardian</small></h2><div class="outlets">{}</div></section>)",
                  outlets),
      pulse,
      fmt::format(R"(<section class="local"><h2 class="band"><span>LOCAL // {}</span><small>Google News for {}</small></h2><div class="local-grid">{}<ol class="local-list">{}</ol></div></section>)",
                  escape_html_text(PLACE), escape_html_text(place), chip, local),
      "</main>",
      fmt::format(R"(<footer><div>THE ZORV WIRE · built {} on {} by Tamlix for its owner · sources: Wikipedia Current events (CC BY-SA), Al Jazeera, BBC, DW, France 24, the Guardian, GDELT, Google News · fetched directly; pictures saved into this page when it was made.</div></footer>)",
                  escape_html_text(e.time), date_words),
      "</body></html>",
  };
  // Line breaks go between the entries, with none after the last.
  std::string page;
  for (std::size_t i = 0; i < lines.size(); ++i) page += (i ? "\n" : "") + lines[i];
  return page;
}

// Returns the edition together with the path to link. That path is today's file if it was written,
// else the newest earlier one, else nothing; written_today tells the first case from the second.
// Failures to write are logged, not returned.
EditionOutcome write_gathered_edition(NewsEdition edition, const fs::path& hq) {
  EditionOutcome out{std::move(edition), std::nullopt, false};
  // Refers to the edition inside `out`, since the parameter has been moved from.
  const NewsEdition& e = out.edition;
  // Weather alone doesn't make a paper: without a single story nothing is written, and an earlier
  // edition of the same day stays as it is.
  const bool nothing = e.world.empty() && e.pulse.empty() && e.local.empty() &&
                       std::all_of(e.wire.begin(), e.wire.end(), [](const WireFeed& f) { return f.stories.empty(); });
  const fs::path folder = hq / "News";
  std::error_code ec;
  // hq itself must already exist; only the News folder inside it is created.
  if (!nothing && fs::is_directory(hq, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      core::debug_linef("news: could not write the edition: {}", core::os_error_text(ec.value()));
    } else {
      // The file is named after the edition's date, so a second run on the same day replaces the
      // first one's page.
      const fs::path file = folder / (e.date + ".html");
      if (auto written = core::write_file_atomic(file, news_page_html(e)); !written) {
        core::debug_linef("news: could not write the edition: {}", written.error());
      } else {
        // Set only after the write has succeeded; until then the outcome points to no file, and
        // the search further down can fill it.
        out.path = file;
        out.written_today = true;
      }
    }
  }
  std::size_t wire = 0, pictures = 0;
  // Counts for the log line: pictures among world, pulse and wire stories. Local stories are
  // counted there too, but not their pictures.
  const auto pictured = [&](const Story& s) { pictures += s.picture ? 1 : 0; };
  std::for_each(e.world.begin(), e.world.end(), pictured);
  std::for_each(e.pulse.begin(), e.pulse.end(), pictured);
  for (const WireFeed& f : e.wire) {
    wire += f.stories.size();
    std::for_each(f.stories.begin(), f.stories.end(), pictured);
  }
  std::string missing = "[";
  for (std::size_t i = 0; i < e.missing.size(); ++i) missing += fmt::format("{}\"{}\"", i ? ", " : "", e.missing[i]);
  missing += "]";
  core::debug_linef("news: {} world, {} wire, {} pulse, {} local, {} pictures; missing {}", e.world.size(), wire,
                    e.pulse.size(), e.local.size(), pictures, missing);
  // No HQ yet: an empty folder would be the working folder's News.
  if (!out.written_today && !hq.empty()) {
    // Reached when nothing was gathered as well as when the write failed.
    std::optional<std::string> newest;
    // The error code replaces exceptions: a missing News folder sets it at once and the loop never
    // starts, and an error on the way ends the loop with the newest name found so far. Names
    // compare as dates, so 2024-03-12.html beats 2024-03-05.html.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (auto name = edition_file_name(*it); name && (!newest || *name > *newest)) newest = name;
    // Only the path is set; written_today stays false, which is how news_edition_line knows to
    // speak of the last edition.
    if (newest) out.path = folder / *newest;
    else core::debug_linef("news: no paper to link (none written today, none in {})", folder.string());
  }
  return out;
}

// Gathering, pictures included, is complete before hq is touched. data_dir serves the gathering
// alone, and hq the writing alone.
EditionOutcome write_news_edition(const fs::path& data_dir, const fs::path& hq, std::int64_t now, std::int64_t utc_offset) {
  return write_gathered_edition(gather_news(data_dir, now, utc_offset), hq);
}

}  // namespace tamlix::calendar
