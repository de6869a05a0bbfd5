#include "guards/outward_classify.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "guards/command_words.hpp"
#include "guards/guard.hpp"
#include "guards/secret_detect.hpp"
#include "guards/shell_lex.hpp"
#include "guards/text_util.hpp"

namespace tamlix::guards {
namespace {

// ---- Commands from the guards' shell lexer ----

void parse_tokens(const std::vector<ShellToken>& tokens, std::vector<GuardCommand>& out, int depth);

// Redirection operators stay in the words as written ("2>&1", "&>log", "<file"),
// glued to what they touch; here-documents and here-strings become the input.
class GuardBuilder {
 public:
  explicit GuardBuilder(int depth) : depth_(depth) {}

  void run(const std::vector<ShellToken>& tokens, std::vector<GuardCommand>& out) {
    for (const ShellToken& t : tokens) take(t);
    finish_command();
    for (auto& c : level_) out.push_back(std::move(c));
    for (const ShellSubstitution* sub : subs_) parse_tokens(sub->tokens, out, depth_ + 1);
  }

 private:
  using Kind = ShellToken::Kind;

  int depth_;
  std::string word_;
  bool started_ = false;
  GuardCommand cur_;
  bool cur_has_heredoc_ = false;
  std::vector<GuardCommand> level_;
  std::vector<const ShellSubstitution*> subs_;

  void finish_word() {
    if (!started_) return;
    cur_.words.push_back(std::move(word_));
    word_.clear();
    started_ = false;
  }

  void finish_command() {
    finish_word();
    if (!cur_.words.empty() || cur_.input || cur_has_heredoc_) level_.push_back(std::move(cur_));
    cur_ = GuardCommand{};
    cur_has_heredoc_ = false;
  }

  void append(const std::string& text, bool joined) {
    if (!joined) finish_word();
    word_ += text;
    started_ = true;
  }

  void take(const ShellToken& t) {
    for (const ShellSubstitution& s : t.substitutions) subs_.push_back(&s);
    switch (t.kind) {
      case Kind::word:
      case Kind::process_substitution:
        append(t.text, t.joined);
        return;
      case Kind::control:
        finish_command();
        return;
      case Kind::redirect:
        break;
    }
    if (t.text == "<<" || t.text == "<<-") {
      finish_word();
      cur_has_heredoc_ = true;
      if (!t.body) return;
      std::string_view body = *t.body;
      if (body.ends_with('\n')) body.remove_suffix(1);
      cur_.input = cur_.input ? *cur_.input + "\n" + std::string(body) : std::string(body);
    } else if (t.text == "<<<") {
      finish_word();
      if (t.target) cur_.input = *t.target;
    } else {
      append(t.io_number + t.text, t.joined);
      if (t.target) append(*t.target, t.target_joined);
    }
  }
};

void parse_tokens(const std::vector<ShellToken>& tokens, std::vector<GuardCommand>& out, int depth) {
  if (depth > 8) return;
  GuardBuilder(depth).run(tokens, out);
}

// ---- Word lists ----

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_shell(std::string_view name) { return one_of(name, {"sh", "bash", "zsh", "ksh", "dash"}); }

bool is_dns_program(std::string_view name) {
  return one_of(name, {"dig", "nslookup", "host", "drill", "kdig", "delv", "resolvectl", "ping", "ping6",
                       "traceroute", "resolve-dnsname"});
}

bool is_file_printing(std::string_view name) {
  return one_of(name, {"cat", "head", "tail", "base64", "base32", "xxd", "od", "hexdump", "gzip", "bzip2", "xz",
                       "zstd", "tar", "zip", "openssl", "security", "pbpaste", "printenv", "less", "more", "strings",
                       "type", "get-content", "gc"});
}

bool prefix_word(const std::string& w) {
  if (one_of(w, {"!", "{", "}", "do", "if", "then", "else", "elif", "env", "sudo", "exec", "time", "nohup", "xargs",
                 "while", "until", "command"}))
    return true;
  return env_assignment(w).has_value();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// An argument equal to the option or beginning with the option and "=".
bool given_as(const std::string& arg, std::string_view option) {
  return arg == option || (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=');
}

bool any_given_as(const std::vector<std::string>& args, std::initializer_list<std::string_view> options) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return std::any_of(options.begin(), options.end(), [&](std::string_view o) { return given_as(a, o); });
  });
}

std::string join(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// Whether the word holds a command substitution that reads a file.
bool reads_a_file(std::string_view word) {
  for (const std::string& sub : word_substitutions(word)) {
    for (const GuardCommand& c : split_shell_commands(sub)) {
      for (const std::string& w : c.words)
        if (w.starts_with('<') && !w.starts_with("<<") && !w.starts_with("<(")) return true;
      auto words = command_words(c.words);
      if (!words.empty() && is_file_printing(program_name(words.front()))) return true;
    }
  }
  return false;
}

std::optional<std::string> address_checks(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.find("://") == std::string::npos) continue;
    if (auto d = url_secret_params(a)) return fmt::format("an address carrying {}", *d);
  }
  for (const std::string& a : args) {
    if (a.find("://") == std::string::npos || !reads_a_file(a)) continue;
    if (!is_loopback_host(first_url_host({a}))) return std::string("an address built from a file's contents");
  }
  return std::nullopt;
}

bool curl_sends(const std::vector<std::string>& args) {
  std::string method;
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
  method = upper(method);
  for (const std::string& a : args) {
    if (a.starts_with("-d") || a.starts_with("--data") || a.starts_with("--form")) return true;
  }
  if (any_given_as(args, {"-F", "-T", "--upload-file", "--json"})) return true;
  return !method.empty() && method != "GET" && method != "HEAD";
}

bool gh_outward(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string sub = ascii_lower(args[0]);
  if (sub == "api") return any_given_as(args, {"-X", "--method", "-f", "-F", "--field", "--raw-field", "--input"});
  if (args.size() < 2) return false;
  const std::string act = ascii_lower(args[1]);
  if (sub == "pr") return one_of(act, {"edit", "merge", "close", "create", "review", "reopen", "comment"});
  if (sub == "issue") return one_of(act, {"edit", "close", "create", "delete", "reopen", "comment", "transfer"});
  if (sub == "repo") return one_of(act, {"edit", "fork", "create", "delete", "rename", "archive"});
  if (sub == "gist") return one_of(act, {"edit", "create", "delete"});
  if (sub == "release") return one_of(act, {"edit", "create", "upload", "delete"});
  if (sub == "secret") return one_of(act, {"set", "delete"});
  if (sub == "workflow") return act == "run";
  return false;
}

// The action of a program rule, or the address checks' phrase; nothing when the
// command is not outward by its program.
std::optional<std::string> program_rule(const std::string& name, const std::vector<std::string>& words) {
  const std::vector<std::string> args(words.begin() + 1, words.end());
  const std::string first = args.empty() ? "" : ascii_lower(args[0]);

  if (one_of(name, {"curl", "wget", "xh", "http", "https", "w3m", "lynx", "links", "fetch", "aria2c"})) {
    if (name == "curl" && curl_sends(args)) return "curl sends data";
    if (name == "wget" && std::any_of(args.begin(), args.end(), [](const std::string& a) {
          return a.starts_with("--post") || a.starts_with("--method") || a.starts_with("--body");
        }))
      return "wget sends data";
    if (one_of(name, {"xh", "http", "https"}) && !args.empty() &&
        one_of(upper(args[0]), {"PUT", "POST", "PATCH", "DELETE"}))
      return fmt::format("{} sends data", name);
    return address_checks(args);
  }
  if (name == "gh") {
    if (!gh_outward(args)) return std::nullopt;
    const std::string second = args.size() > 1 ? ascii_lower(args[1]) : "";
    return std::string(core::trim_text(fmt::format("gh {} {}", first, second)));
  }
  if (name == "git") {
    if (one_of(first, {"push", "send-email", "request-pull"})) return fmt::format("git {}", first);
    return std::nullopt;
  }
  if (one_of(name, {"npm", "bun", "gem", "pnpm", "yarn", "cargo", "twine", "poetry", "docker", "podman"})) {
    if (!args.empty() && one_of(first, {"push", "yank", "upload", "publish", "unpublish", "deprecate"}))
      return fmt::format("{} {}", name, first);
    return std::nullopt;
  }
  if (one_of(name, {"aws", "az", "gcloud", "gsutil"})) {
    const std::string all = join(words);
    for (std::string_view m : {"s3://", "gs://", " deploy", " upload", " put-", " send"})
      if (all.find(m) != std::string::npos) return fmt::format("{} sends data", name);
    return std::nullopt;
  }
  if (one_of(name, {"fly", "flyctl", "surge", "netlify", "vercel", "heroku", "wrangler", "firebase"})) {
    const std::string rest = ascii_lower(join(args));
    const bool outward = name == "surge" || rest.starts_with("deploy") || rest.starts_with("publish") ||
                         rest.find("put") != std::string::npos || rest.find("secret") != std::string::npos ||
                         rest.find("upload") != std::string::npos ||
                         (name == "vercel" && (rest.empty() || rest.find("--prod") != std::string::npos));
    if (!outward) return std::nullopt;
    return std::string(core::trim_text(fmt::format("{} {}", name, rest.substr(0, rest.find(' ')))));
  }
  if (one_of(name, {"mail", "mailx", "mutt", "neomutt", "msmtp", "sendmail"})) return fmt::format("{} sends mail", name);
  if (one_of(name, {"toot", "slack", "twurl"})) return fmt::format("{} posts", name);
  if (name == "osascript") {
    const std::string all = ascii_lower(join(words));
    for (std::string_view m : {"send", "post", "\"messages\"", "application \"mail\""})
      if (all.find(m) != std::string::npos) return std::string("osascript that sends");
    return std::nullopt;
  }
  if (name == "rsync") {
    for (const std::string& a : args)
      if (!a.empty() && a.front() != '-' && a.find(':') != std::string::npos)
        return std::string("rsync to another machine");
    return std::nullopt;
  }
  if (one_of(name, {"ssh", "scp", "sftp", "ftp", "telnet", "nc", "ncat"})) return name;
  return std::nullopt;
}

std::optional<std::string> dns_rule(const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (a.empty() || a.front() == '+' || a.front() == '-' || a.front() == '@') continue;
    if (reads_a_file(a)) return std::string("a DNS lookup of a name built from a file's contents");
  }
  return std::nullopt;
}

std::string rule_target(const std::string& name, const std::vector<std::string>& words) {
  std::string host = first_url_host(words);
  if (!host.empty()) return host;
  if (name == "git" || name == "gh") return "github / its remote";
  if (one_of(name, {"ssh", "scp", "sftp", "rsync"})) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& a = words[i];
      if (a.starts_with('-')) continue;
      if (a.find('@') != std::string::npos || a.find(':') != std::string::npos) return a.substr(0, a.find(':'));
    }
  }
  return "";
}

// The commands nested in one command (shell -c texts, shell here-documents, eval).
std::vector<GuardCommand> nested_commands(const GuardCommand& c) {
  const auto words = command_words(c.words);
  if (words.empty()) return {};
  const std::string name = program_name(words.front());
  if (is_shell(name)) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.back() == 'c') {
        if (i + 1 < words.size()) return split_shell_commands(words[i + 1]);
        return {};
      }
    }
    const bool all_options =
        std::all_of(words.begin() + 1, words.end(), [](const std::string& w) { return w.starts_with('-'); });
    if (all_options && c.input) return split_shell_commands(*c.input);
    return {};
  }
  if (name == "eval") return split_shell_commands(join(words, 1));
  return {};
}

}  // namespace

std::vector<GuardCommand> split_shell_commands(std::string_view text) {
  std::vector<GuardCommand> out;
  parse_tokens(lex_shell(text), out, 0);
  return out;
}

std::vector<std::string> command_words(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size() && prefix_word(words[i])) ++i;
  return {words.begin() + static_cast<std::ptrdiff_t>(i), words.end()};
}

std::string program_name(std::string_view word) {
  return ascii_lower(last_component(word));
}

bool is_loopback_host(std::string_view host) {
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') == std::string_view::npos ? std::string_view::npos : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "::1" || host == "0.0.0.0" || host == "localhost" || host.ends_with(".localhost") ||
         (host.size() >= 4 && host.starts_with("127."));
}

bool contains_marker(std::string_view text, const std::vector<std::string_view>& markers) {
  auto word_char = [](char c) { return is_ascii_alnum(c) || c == '_'; };
  for (std::string_view m : markers) {
    if (m.empty()) continue;
    const bool bounded = word_char(m.front());
    for (auto at = text.find(m); at != std::string_view::npos; at = text.find(m, at + 1)) {
      if (!bounded || at == 0 || !word_char(text[at - 1])) return true;
    }
  }
  return false;
}

std::optional<OutwardCommand> classify_outward_command(std::string_view text) {
  std::vector<GuardCommand> level = split_shell_commands(text);
  std::vector<GuardCommand> all;
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<GuardCommand> next;
    for (const GuardCommand& c : level) {
      auto nested = nested_commands(c);
      for (auto& n : nested) next.push_back(std::move(n));
    }
    for (auto& c : level) all.push_back(std::move(c));
    level = std::move(next);
  }

  for (const GuardCommand& c : all) {
    const auto words = command_words(c.words);
    if (words.empty()) continue;
    const std::string name = program_name(words.front());
    std::optional<std::string> action = program_rule(name, words);
    if (!action && is_dns_program(name)) action = dns_rule(words);
    if (action) return OutwardCommand{*action, rule_target(name, words)};
    GuardCommand stripped{words, c.input};
    if (auto inline_script = classify_inline_script(stripped)) return inline_script;
  }
  return std::nullopt;
}

}  // namespace tamlix::guards
