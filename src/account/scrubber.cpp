#include "account/scrubber.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"

namespace tamlix::account {

namespace {

bool token_char(char c) { return core::is_ascii_alnum(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_'; }
bool email_char(char c) { return core::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '@' || c == '_'; }
bool ip_char(char c) { return core::is_ascii_digit(c) || c == '.'; }

template <class Keep>
std::string_view strip_ends(std::string_view w, Keep keep) {
  while (!w.empty() && !keep(w.front())) w.remove_prefix(1);
  while (!w.empty() && !keep(w.back())) w.remove_suffix(1);
  return w;
}

// Every occurrence of `from` in `text` as `to`; how many there were.
std::uint64_t replace_every(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return 0;
  std::string out;
  std::uint64_t n = 0;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out += to;
    ++n;
  }
  if (n == 0) return 0;
  out.append(text, at);
  text = std::move(out);
  return n;
}

// Applies `each` to every piece between separators and joins them again.
template <class Each>
std::string map_split(std::string_view text, char sep, Each each) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find(sep, start), text.size());
    out += each(text.substr(start, end - start));
    if (end == text.size()) break;
    out += sep;
    start = end + 1;
  }
  return out;
}

// A long quoted text keeps its quotes around "<text>"; an escaped quote
// doesn't close, and a quote without its partner leaves the rest alone.
std::string scrub_quoted(std::string_view line, ScrubCounts& counts) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = line.find('"', at);
    if (open == std::string_view::npos) break;
    std::size_t close = open + 1;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    if (close >= line.size()) break;
    const std::string_view inside = line.substr(open + 1, close - open - 1);
    out.append(line.substr(at, open + 1 - at));
    if (core::char_count(inside) >= 20) {
      out += "<text>";
      count_scrubbed(counts, "text", 1);
    } else {
      out.append(inside);
    }
    out += '"';
    at = close + 1;
  }
  out.append(line.substr(at));
  return out;
}

void scrub_link_token(std::string& word, ScrubCounts& counts) {
  for (std::string_view marker : {"/p/", "/v/", "/w/"}) {
    const std::size_t at = word.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t from = at + marker.size();
    const std::size_t to = std::min(word.find('/', from), word.size());
    if (to - from >= 16) {
      word.replace(from, to - from, "<secret>");
      count_scrubbed(counts, "secret", 1);
    }
    return;
  }
}

bool email_shaped(std::string_view word) {
  const std::string_view w = strip_ends(word, email_char);
  const std::size_t at = w.find('@');
  if (at == std::string_view::npos || at == 0 || w.find('.', at + 1) == std::string_view::npos) return false;
  return at + 1 < w.size() && w[at + 1] != '.' && !w.ends_with('.');
}

// The word again with every run of digits and dots that is an address as "<ip>".
bool scrub_ipv4(std::string& word, ScrubCounts& counts) {
  std::string out;
  bool any = false;
  for (std::size_t i = 0; i < word.size();) {
    if (!ip_char(word[i])) {
      out += word[i++];
      continue;
    }
    std::size_t end = i;
    while (end < word.size() && ip_char(word[end])) ++end;
    const std::string_view run(word.data() + i, end - i);
    if (looks_like_ipv4(run)) {
      out += "<ip>";
      count_scrubbed(counts, "ip", 1);
      any = true;
    } else {
      out.append(run);
    }
    i = end;
  }
  if (any) word = std::move(out);
  return any;
}

bool scrub_web_path(std::string& word, ScrubCounts& counts) {
  if (word.find("http://") == std::string::npos && word.find("https://") == std::string::npos) return false;
  if (word.find("://127.0.0.1") != std::string::npos || word.find("://localhost") != std::string::npos) return false;
  const std::size_t scheme = word.find("://");
  const std::size_t cut = word.find_first_of("/?#", scheme + 3);
  if (cut == std::string::npos) return false;
  word = word.substr(0, cut) + "/…";
  count_scrubbed(counts, "url", 1);
  return true;
}

std::string scrub_word(std::string_view given, ScrubMode mode, ScrubCounts& counts) {
  std::string word(given);
  scrub_link_token(word, counts);
  if (looks_like_secret(word)) {
    const std::size_t first = std::find_if(word.begin(), word.end(), token_char) - word.begin();
    const std::size_t last = word.size() - (std::find_if(word.rbegin(), word.rend(), token_char) - word.rbegin());
    count_scrubbed(counts, "secret", 1);
    return word.substr(0, first) + "<secret>" + word.substr(last);
  }
  if (mode == ScrubMode::words) return word;
  if (email_shaped(word)) {
    count_scrubbed(counts, "email", 1);
    return "<email>";
  }
  if (!scrub_ipv4(word, counts)) scrub_web_path(word, counts);
  return word;
}

std::string scrub_line(std::string_view line, ScrubMode mode, ScrubCounts& counts) {
  static constexpr std::array<std::string_view, 6> kKeyWords = {"authorization:", "bearer ", "password",
                                                                "api_key",        "apikey",  "secret="};
  const std::string lower = core::ascii_lower(line);
  std::size_t cut = std::string::npos;
  for (std::string_view key : kKeyWords) cut = std::min(cut, lower.find(key));
  if (cut != std::string::npos) {
    count_scrubbed(counts, "secret", 1);
    return std::string(line.substr(0, cut)) + "<secret>";
  }
  return map_split(line, ' ', [&](std::string_view word) {
    return word.empty() ? std::string() : scrub_word(word, mode, counts);
  });
}

}  // namespace

void count_scrubbed(ScrubCounts& counts, std::string_view kind, std::uint64_t n) {
  if (n == 0) return;
  auto it = counts.find(kind);
  if (it == counts.end()) it = counts.emplace(std::string(kind), 0).first;
  it->second += n;
}

std::string scrub_secrets(std::string_view text, std::string_view home, std::string_view login, ScrubMode mode,
                          ScrubCounts& counts) {
  std::string whole(text);
  if (mode == ScrubMode::log) {
    while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.remove_suffix(1);
    if (home.size() > 3) {
      count_scrubbed(counts, "home", replace_every(whole, home, "~"));
      std::string forward(home);
      std::replace(forward.begin(), forward.end(), '\\', '/');
      if (forward != home) count_scrubbed(counts, "home", replace_every(whole, forward, "~"));
    }
    if (login.size() >= 3) count_scrubbed(counts, "user", replace_every(whole, login, "<user>"));
    whole = map_split(whole, '\n', [&](std::string_view line) { return scrub_quoted(line, counts); });
  }
  return map_split(whole, '\n', [&](std::string_view line) { return scrub_line(line, mode, counts); });
}

bool looks_like_secret(std::string_view word) {
  const std::string_view w = strip_ends(word, token_char);
  if (w.size() < 12) return false;
  // OpenAI, Stripe secret, GitHub personal, OAuth and fine-grained, Slack,
  // AWS key id, JSON Web Token, Stripe publishable.
  for (std::string_view prefix : {"sk-", "sk_", "ghp_", "gho_", "github_pat_", "xox", "AKIA", "eyJ", "pk_"})
    if (w.starts_with(prefix)) return true;
  if (w.size() < 24) return false;
  if (w.find('\\') != std::string_view::npos) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= w.size(); ++i) {
      if (i < w.size() && w[i] != '\\' && w[i] != '/') continue;
      const std::string_view piece = w.substr(start, i - start);
      if (piece.size() >= 24 && looks_like_secret(piece)) return true;
      start = i + 1;
    }
    return false;
  }
  if (std::all_of(w.begin(), w.end(), core::is_hex_digit)) return true;
  const auto letters = std::count_if(w.begin(), w.end(), core::is_ascii_alpha);
  const auto digits = std::count_if(w.begin(), w.end(), core::is_ascii_digit);
  return w.size() >= 28 && std::count(w.begin(), w.end(), '/') <= 1 && letters >= 4 && digits >= 4;
}

bool looks_like_ipv4(std::string_view run) {
  const std::string_view r = strip_ends(run, ip_char);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(r.find('.', start), r.size());
    parts.push_back(r.substr(start, dot - start));
    if (dot == r.size()) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return false;
  for (std::string_view p : parts) {
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), core::is_ascii_digit)) return false;
    int v = 0;
    for (char c : p) v = v * 10 + (c - '0');
    if (v >= 256) return false;
  }
  return !r.starts_with("127.") && r != "0.0.0.0";
}

}  // namespace tamlix::account
