/*
 * Decides whether a shell line sends something out of the computer and names the action and its
 * target. The line is split into commands; for each, leading wrappers and assignments are passed
 * over, the program word is reduced to a bare lower-case name, and the program, DNS and
 * inline-script rules are asked in that order. The first rule that answers ends the search. If a
 * whole level of commands is quiet, the texts given to shells and eval are split into the next
 * level and judged the same way. The only static data are constant lookup tables.
 */
#include "guards/outward_classify.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/text.hpp"
#include "guards/command_words.hpp"
#include "guards/guard.hpp"
#include "guards/secret_detect.hpp"
#include "guards/shell_lex.hpp"

namespace tamlix::guards {
namespace {

using WordSpan = std::span<const std::string>;

// ---- Word lists ----

bool is_shell(std::string_view name) { return core::one_of(name, {"sh", "bash", "zsh", "ksh", "dash"}); }

// Each name here must also stand in the list of has_program_rule, because the DNS rule is reached
// only for commands that pass that test.
bool is_dns_program(std::string_view name) {
  return core::one_of(name, {"dig", "nslookup", "host", "drill", "kdig", "delv", "resolvectl", "ping", "ping6",
                       "traceroute", "resolve-dnsname"});
}

// A substitution that runs one of these counts as reading a file whatever its arguments are. Names
// are compared in lower case, as program_name returns them.
bool is_file_printing(std::string_view name) {
  return core::one_of(name, {"cat", "head", "tail", "base64", "base32", "xxd", "od", "hexdump", "gzip", "bzip2", "xz",
                       "zstd", "tar", "zip", "openssl", "security", "pbpaste", "printenv", "less", "more", "strings",
                       "type", "get-content", "gc"});
}

// Every program that has a program rule or the DNS rule: most commands of a
// script have neither and are passed over after a glance at their first
// letter and length.
bool has_program_rule(std::string_view name) {
  // A name that program_rule or is_dns_program tests for must be in this list too, or its rule is
  // never reached.
  static constexpr std::string_view list[] = {
      "curl", "wget", "xh", "http", "https", "w3m", "lynx", "links", "fetch", "aria2c", "gh", "git", "npm", "bun",
      "gem", "pnpm", "yarn", "cargo", "twine", "poetry", "docker", "podman", "aws", "az", "gcloud", "gsutil", "fly",
      "flyctl", "surge", "netlify", "vercel", "heroku", "wrangler", "firebase", "mail", "mailx", "mutt", "neomutt",
      "msmtp", "sendmail", "toot", "slack", "twurl", "osascript", "rsync", "ssh", "scp", "sftp", "ftp", "telnet", "nc",
      "ncat", "dig", "nslookup", "host", "drill", "kdig", "delv", "resolvectl", "ping", "ping6", "traceroute",
      "resolve-dnsname"};
  // One bit per (first letter, length) pair that some name has.
  static const auto seen = [] {
    // "git" and "gem" both set bit 3 of the entry for 'g'. "gcc" therefore passes the glance and
    // is turned away by the full search, while "cat" finds no bit for 'c' with length 3 and stops
    // at once.
    std::array<std::uint32_t, 256> bits{};
    for (std::string_view n : list) bits[static_cast<unsigned char>(n[0])] |= 1u << std::min<std::size_t>(n.size(), 31);
    return bits;
  }();
  // The empty test must come first, since name[0] needs a character. Clamping the length to 31
  // keeps the shift within the 32 bits and must match the clamp used to build the table.
  if (name.empty() || !(seen[static_cast<unsigned char>(name[0])] & (1u << std::min<std::size_t>(name.size(), 31))))
    return false;
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Whether a word may stand before the program word: a shell keyword, a brace, a wrapper or an
// assignment. Switching on the length spares most words all but a few comparisons. In "if A=1 sudo
// git push" the first three words pass and "git" stops the walk.
bool prefix_word(const std::string& word) {
  const std::string_view w = word;
  switch (w.size()) {
    case 1: if (w == "!" || w == "{" || w == "}") return true; break;
    case 2: if (w == "do" || w == "if") return true; break;
    case 3: if (w == "env") return true; break;
    case 4: if (w == "then" || w == "else" || w == "elif" || w == "sudo" || w == "exec" || w == "time") return true; break;
    case 5: if (w == "nohup" || w == "xargs" || w == "while" || w == "until") return true; break;
    case 7: if (w == "command") return true; break;
    default: break;
  }
  // The search for '=' is a cheap filter, so that words without one are not parsed as assignments.
  return w.find('=') != std::string_view::npos && env_assignment(w).has_value();
}

// Changes ASCII letters only, independent of the locale, so that a method written "post" compares
// equal to "POST".
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// An argument equal to the option or beginning with the option and "=".
bool given_as(const std::string& arg, std::string_view option) {
  // The length test guards the index after it. With the option "--json", "--json=x" matches and
  // "--jsonx" does not.
  return arg == option || (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=');
}

bool any_given_as(WordSpan args, std::initializer_list<std::string_view> options) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return std::any_of(options.begin(), options.end(), [&](std::string_view o) { return given_as(a, o); });
  });
}

std::string join(WordSpan words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> address_checks(WordSpan args) {
  // This pass covers all words before the next begins, so a secret in a later address is reported
  // ahead of file contents in an earlier one.
  for (const std::string& a : args) {
    if (a.find("://") == std::string::npos) continue;
    if (auto d = url_secret_params(a)) return fmt::format("an address carrying {}", *d);
  }
  for (const std::string& a : args) {
    if (a.find("://") == std::string::npos || !reads_a_file(a)) continue;
    // Only this second check exempts the local computer. An empty host is not loopback, so an
    // address whose host cannot be found is still reported.
    if (!is_loopback_host(first_url_host({a}))) return std::string("an address built from a file's contents");
  }
  return std::nullopt;
}

namespace {

// Looks for an explicit method first, then for options that carry a body, then inside bundled
// short options. A body option answers at once; the method decides only when none was found.
bool curl_sends(WordSpan args) {
  std::string method;
  // Stopping one short of the end guarantees that the option has a value; a trailing -X leaves the
  // method empty.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-X" || args[i] == "--request") {
      method = args[i + 1];
      break;
    }
  }
  if (method.empty()) {
    for (const std::string& a : args)
      if (a.size() > 2 && a.starts_with("-X")) {
        method = a.substr(2);
        break;
      }
  }
  for (const std::string& a : args) {
    // Prefixes take in attached values and longer forms such as "-d@f" and "--data-binary". They
    // answer before the method is weighed, so "-X GET" does not cancel them.
    if (a.starts_with("-d") || a.starts_with("--data") || a.starts_with("--form")) return true;
  }
  if (any_given_as(args, {"-F", "-T", "--upload-file", "--json"})) return true;
  // Short options may be bundled and take their value in the same word
  // ("-sSd @f", "-Ffile=@f", "-Tf", "-sXPOST"): read each bundle up to the
  // first letter that takes a value.
  constexpr std::string_view valued = "AbcCdDeEFhHKmoPQrtTuUwxXyYz";
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
    for (std::size_t j = 1; j < a.size(); ++j) {
      const char letter = a[j];
      if (letter == 'd' || letter == 'F' || letter == 'T') return true;
      // The value is the rest of the word, or the next word when X ends the bundle: "-sXPOST"
      // gives POST, and "-sX PUT" gives PUT. A method found earlier is kept.
      if (letter == 'X' && method.empty())
        method = j + 1 < a.size() ? a.substr(j + 1) : (k + 1 < args.size() ? args[k + 1] : "");
      // What follows such a letter is its value, not more options. In "-odata" the reading ends at
      // 'o', so the 'd' of the file name is not taken for -d.
      if (valued.find(letter) != std::string_view::npos) break;
    }
  }
  method = upper(method);
  // With no method named, curl sends nothing here. Any method but GET and HEAD counts, DELETE
  // included, even without a body.
  return !method.empty() && method != "GET" && method != "HEAD";
}

bool gh_outward(WordSpan args) {
  if (args.empty()) return false;
  const std::string sub = core::ascii_lower(args[0]);
  if (sub == "api") {
    // For api the presence of a method or field option is enough; its value is not read, so "-X
    // GET" counts as well.
    if (any_given_as(args, {"-X", "--method", "-f", "-F", "--field", "--raw-field", "--input"})) return true;
    // A short option's value may follow in the same word ("-XPOST", "-fbody=x").
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a.starts_with("-X") || a.starts_with("-f") || a.starts_with("-F");
    });
  }
  if (args.size() < 2) return false;
  const std::string act = core::ascii_lower(args[1]);
  if (sub == "pr") return core::one_of(act, {"edit", "merge", "close", "create", "review", "reopen", "comment"});
  if (sub == "issue") return core::one_of(act, {"edit", "close", "create", "delete", "reopen", "comment", "transfer"});
  if (sub == "repo") return core::one_of(act, {"edit", "fork", "create", "delete", "rename", "archive"});
  if (sub == "gist") return core::one_of(act, {"edit", "create", "delete"});
  if (sub == "release") return core::one_of(act, {"edit", "create", "upload", "delete"});
  if (sub == "secret") return core::one_of(act, {"set", "delete"});
  if (sub == "workflow") return act == "run";
  return false;
}

// The action of a program rule, or the address checks' phrase; nothing when the
// command is not outward by its program.
std::optional<std::string> program_rule(const std::string& name, WordSpan words) {
  // Needs at least the program word in `words`; the caller makes sure of it by skipping commands
  // with nothing after their wrappers.
  const WordSpan args = words.subspan(1);
  const std::string first = args.empty() ? "" : core::ascii_lower(args[0]);

  if (core::one_of(name, {"curl", "wget", "xh", "http", "https", "w3m", "lynx", "links", "fetch", "aria2c"})) {
    if (name == "curl" && curl_sends(args)) return "curl sends data";
    if (name == "wget" && std::any_of(args.begin(), args.end(), [](const std::string& a) {
          return a.starts_with("--post") || a.starts_with("--method") || a.starts_with("--body");
        }))
      return "wget sends data";
    if (core::one_of(name, {"xh", "http", "https"}) && !args.empty() &&
        core::one_of(upper(args[0]), {"PUT", "POST", "PATCH", "DELETE"}))
      return fmt::format("{} sends data", name);
    // A fetch that sends no body is outward only through its address, so a plain download yields
    // nothing.
    return address_checks(args);
  }
  if (name == "gh") {
    if (!gh_outward(args)) return std::nullopt;
    const std::string second = args.size() > 1 ? core::ascii_lower(args[1]) : "";
    return std::string(core::trim_text(fmt::format("gh {} {}", first, second)));
  }
  if (name == "git") {
    if (core::one_of(first, {"push", "send-email", "request-pull"})) return fmt::format("git {}", first);
    return std::nullopt;
  }
  if (core::one_of(name, {"npm", "bun", "gem", "pnpm", "yarn", "cargo", "twine", "poetry", "docker", "podman"})) {
    if (!args.empty() && core::one_of(first, {"push", "yank", "upload", "publish", "unpublish", "deprecate"}))
      return fmt::format("{} {}", name, first);
    return std::nullopt;
  }
  if (core::one_of(name, {"aws", "az", "gcloud", "gsutil"})) {
    // The program name is joined in, so each argument has a space before it. Markers with a
    // leading space thus match only where a word begins: " put-" finds "put-object" but not
    // "output-file".
    const std::string all = join(words);
    for (std::string_view m : {"s3://", "gs://", " deploy", " upload", " put-", " send"})
      if (all.find(m) != std::string::npos) return fmt::format("{} sends data", name);
    return std::nullopt;
  }
  if (core::one_of(name, {"fly", "flyctl", "surge", "netlify", "vercel", "heroku", "wrangler", "firebase"})) {
    const std::string rest = core::ascii_lower(join(args));
    const bool outward = name == "surge" || rest.starts_with("deploy") || rest.starts_with("publish") ||
                         rest.find("put") != std::string::npos || rest.find("secret") != std::string::npos ||
                         rest.find("upload") != std::string::npos ||
                         (name == "vercel" && (rest.empty() || rest.find("--prod") != std::string::npos));
    if (!outward) return std::nullopt;
    // Only the first argument goes into the phrase: "fly deploy --now" becomes "fly deploy". A
    // bare "vercel" leaves a trailing space, which the trim removes.
    return std::string(core::trim_text(fmt::format("{} {}", name, rest.substr(0, rest.find(' ')))));
  }
  if (core::one_of(name, {"mail", "mailx", "mutt", "neomutt", "msmtp", "sendmail"})) return fmt::format("{} sends mail", name);
  if (core::one_of(name, {"toot", "slack", "twurl"})) return fmt::format("{} posts", name);
  if (name == "osascript") {
    // The text is lower-cased to fit the markers, so application "Mail" is found however it is
    // capitalised. The quotes in the last two markers belong to the script text.
    const std::string all = core::ascii_lower(join(words));
    for (std::string_view m : {"send", "post", "\"messages\"", "application \"mail\""})
      if (all.find(m) != std::string::npos) return std::string("osascript that sends");
    return std::nullopt;
  }
  if (name == "rsync") {
    // A colon marks a remote path such as "box:/srv"; words holding ":\" are left out because that
    // is how a Windows drive path looks.
    for (const std::string& a : args)
      if (!a.empty() && a.front() != '-' && a.find(':') != std::string::npos && a.find(":\\") == std::string::npos)
        return std::string("rsync to another machine");
    return std::nullopt;
  }
  // These open a connection by their nature, so the name alone decides and serves as the action.
  if (core::one_of(name, {"ssh", "scp", "sftp", "ftp", "telnet", "nc", "ncat"})) return name;
  return std::nullopt;
}

std::optional<std::string> dns_rule(WordSpan words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i];
    // Options, dig's "+short" kind and "@server" words are not the name looked up. In "dig +short
    // $(cat f).x" only the last word is tested; an ordinary lookup yields nothing.
    if (a.empty() || a.front() == '+' || a.front() == '-' || a.front() == '@') continue;
    if (reads_a_file(a)) return std::string("a DNS lookup of a name built from a file's contents");
  }
  return std::nullopt;
}

std::string rule_target(const std::string& name, WordSpan words) {
  // An address anywhere in the words takes precedence over the fixed text for git and gh.
  std::string host = first_url_host(std::vector<std::string>(words.begin(), words.end()));
  if (!host.empty()) return host;
  if (name == "git" || name == "gh") return "github / its remote";
  if (core::one_of(name, {"ssh", "scp", "sftp", "rsync"})) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& a = words[i];
      if (a.starts_with('-')) continue;
      // "me@box:/srv" gives "me@box". A plain "ssh box" has neither sign, so its target stays
      // empty.
      if (a.find('@') != std::string::npos || a.find(':') != std::string::npos) return a.substr(0, a.find(':'));
    }
  }
  return "";
}

// The index of a command's program word: leading wrapper words and
// assignments skipped (the size when nothing remains).
std::size_t program_index(const std::vector<std::string>& words) {
  // The result equals the size for a bare assignment or a lone "}", so callers must compare before
  // they index.
  std::size_t i = 0;
  while (i < words.size() && prefix_word(words[i])) ++i;
  return i;
}

// The commands nested in one command (shell -c texts, shell here-documents, eval).
std::vector<GuardCommand> nested_commands(const GuardCommand& c) {
  const std::size_t p = program_index(c.words);
  if (p == c.words.size()) return {};
  const WordSpan words = WordSpan(c.words).subspan(p);
  const std::string name = program_name(words.front());
  if (is_shell(name)) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      // Accepts bundles that end in c, such as "-lc", and takes the next word as the command text.
      // Long options are kept out by the test of the second character.
      if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.back() == 'c') {
        if (i + 1 < words.size()) return split_shell_commands(words[i + 1]);
        return {};
      }
    }
    const bool all_options =
        std::all_of(words.begin() + 1, words.end(), [](const std::string& w) { return w.starts_with('-'); });
    // Input holds commands only when no script is named; in "bash build.sh" with a here-document
    // it is merely data for the script. A bare "bash" passes too, as all_of is true for an empty
    // range.
    if (all_options && c.input) return split_shell_commands(*c.input);
    return {};
  }
  // Joining with spaces makes "eval git push" and "eval 'git push'" the same text, as the shell
  // does.
  if (name == "eval") return split_shell_commands(join(words, 1));
  return {};
}

}  // namespace

bool reads_a_file(std::string_view word) {
  for (const std::string& sub : word_substitutions(word)) {
    for (const GuardCommand& c : split_shell_commands(sub)) {
      // A word like "<f" reads a file even without a program, as in $(<f). Here-documents and
      // process substitutions begin with the same sign and are excluded.
      for (const std::string& w : c.words)
        if (w.starts_with('<') && !w.starts_with("<<") && !w.starts_with("<(")) return true;
      // Wrappers are skipped here too, so $(sudo cat f) counts.
      const std::size_t p = program_index(c.words);
      if (p < c.words.size() && is_file_printing(program_name(c.words[p]))) return true;
    }
  }
  return false;
}

std::vector<std::string> command_words(const std::vector<std::string>& words) {
  return {words.begin() + static_cast<std::ptrdiff_t>(program_index(words)), words.end()};
}

std::string program_name(std::string_view word) {
  // Shortens only the view; the caller's word is untouched. "/usr/bin/curl" gives "curl", and a
  // word ending in a slash gives an empty name, which has_program_rule accepts.
  if (const auto cut = word.find_last_of("/\\"); cut != std::string_view::npos) word.remove_prefix(cut + 1);
  while (word.ends_with(".exe")) word.remove_suffix(4);
  return core::ascii_lower(word);
}

bool is_loopback_host(std::string_view host) {
  // The user part goes first, so "localhost@box" is judged by "box".
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.starts_with('[')) {
    // An IPv6 address contains colons itself, so its end is the bracket: "[::1]:8080" gives "::1".
    // Without a closing bracket the rest is taken whole.
    host = host.substr(1, host.find(']') == std::string_view::npos ? std::string_view::npos : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  // The dot in ".localhost" keeps a name such as "notlocalhost" from matching.
  return host == "::1" || host == "0.0.0.0" || host == "localhost" || host.ends_with(".localhost") ||
         (host.size() >= 4 && host.starts_with("127."));
}

bool contains_marker(std::string_view text, const std::vector<std::string_view>& markers) {
  auto word_char = [](char c) { return core::is_ascii_alnum(c) || c == '_'; };
  for (std::string_view m : markers) {
    // An empty marker would be found in any text, and front() below needs a character.
    if (m.empty()) continue;
    const bool bounded = word_char(m.front());
    // A rejected hit does not end the search. For "post" in "repost post" the hit at 2 follows a
    // letter, and the one at 7 follows a space and answers. The end of the marker is not checked,
    // so "posting" matches.
    for (auto at = text.find(m); at != std::string_view::npos; at = text.find(m, at + 1)) {
      if (!bounded || at == 0 || !word_char(text[at - 1])) return true;
    }
  }
  return false;
}

std::optional<OutwardCommand> classify_outward_command(std::string_view text) {
  // Each level is examined before the next is unfolded: the first command in
  // level order that is outward answers, and most lines stop at level 0.
  std::vector<GuardCommand> level = split_shell_commands(text);
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    // These point into `level`, so they must be used up before `level` is replaced at the end of
    // the round.
    std::vector<const GuardCommand*> wrappers;  // shells and eval, unfolded only if the level is quiet
    for (const GuardCommand& c : level) {
      const std::size_t p = program_index(c.words);
      if (p == c.words.size()) continue;
      const WordSpan words = WordSpan(c.words).subspan(p);
      const std::string name = program_name(words.front());
      if (is_shell(name) || std::string_view(name) == "eval") wrappers.push_back(&c);
      if (has_program_rule(name)) {
        std::optional<std::string> action = program_rule(name, words);
        // program_rule has no answer for the DNS programs, so their lookups are judged here.
        if (!action && is_dns_program(name)) action = dns_rule(words);
        if (action) return OutwardCommand{*action, rule_target(name, words)};
      }
      // Also asked when a program rule stayed quiet. Passing the name saves working it out again.
      if (auto inline_script = classify_inline_script(name, words, c.input)) return inline_script;
    }
    // Levels 0 to 3 are examined; unfolding a further one would be wasted. A "git push" inside two
    // nested "bash -c" texts is found at level 2.
    if (depth == 3) break;
    std::vector<GuardCommand> next;
    for (const GuardCommand* c : wrappers)
      for (GuardCommand& n : nested_commands(*c)) next.push_back(std::move(n));
    level = std::move(next);
  }
  return std::nullopt;
}

}  // namespace tamlix::guards
