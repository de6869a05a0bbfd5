#include "guards/outward_classify.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <glib.h>

#include "core/text.hpp"
#include "guards/command_words.hpp"
#include "guards/guard.hpp"
#include "guards/secret_detect.hpp"
#include "guards/text_util.hpp"

namespace tamlix::guards {
namespace {

// ---- The guard's own splitter ----

bool is_split_space(std::string_view text, std::size_t i, std::size_t& len) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  len = 1;
  if (c == '\n') return false;
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
  const gunichar u = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
  if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) return false;
  len = static_cast<std::size_t>(g_utf8_next_char(text.data() + i) - (text.data() + i));
  return core::is_unicode_space(u);
}

struct Closing {
  std::string inner;
  std::size_t next;
};

Closing find_closing_paren(std::string_view text, std::size_t start) {
  int level = 1;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      const auto end = text.find('\'', i + 1);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '(') ++level;
    if (c == ')' && --level == 0) return {std::string(text.substr(start, i - start)), i + 1};
    ++i;
  }
  return {std::string(text.substr(std::min(start, text.size()))), text.size()};
}

void parse_shell_commands(std::string_view text, std::vector<GuardCommand>& out, int depth);

class GuardSplitter {
 public:
  GuardSplitter(std::string_view text, int depth) : text_(text), depth_(depth) {}

  void run(std::vector<GuardCommand>& out) {
    while (i_ < text_.size()) step();
    finish_command();
    for (auto& c : level_) out.push_back(std::move(c));
    for (auto& c : subs_) out.push_back(std::move(c));
  }

 private:
  struct HereDoc {
    std::string delimiter;
    std::size_t index;
    bool strip_tabs;
  };

  std::string_view text_;
  int depth_;
  std::size_t i_ = 0;
  std::string word_;
  bool started_ = false;
  GuardCommand cur_;
  bool here_string_ = false;
  bool cur_has_heredoc_ = false;
  std::vector<GuardCommand> level_;
  std::vector<HereDoc> waiting_;
  std::vector<GuardCommand> subs_;

  char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }

  void add(char c) {
    word_.push_back(c);
    started_ = true;
  }

  void finish_word() {
    if (!started_) return;
    if (here_string_) {
      cur_.input = std::move(word_);
      here_string_ = false;
    } else {
      cur_.words.push_back(std::move(word_));
    }
    word_.clear();
    started_ = false;
  }

  void finish_command() {
    finish_word();
    if (!cur_.words.empty() || cur_.input || cur_has_heredoc_) level_.push_back(std::move(cur_));
    cur_ = GuardCommand{};
    cur_has_heredoc_ = false;
  }

  void substitution(std::size_t paren, std::string_view opening) {
    Closing c = find_closing_paren(text_, paren + 1);
    parse_shell_commands(c.inner, subs_, depth_ + 1);
    word_ += opening;
    word_ += c.inner;
    word_ += ')';
    started_ = true;
    i_ = c.next;
  }

  void backtick() {
    const std::size_t start = i_ + 1;
    auto end = text_.find('`', start);
    const bool closed = end != std::string_view::npos;
    if (!closed) end = text_.size();
    const std::string inner(text_.substr(start, end - start));
    parse_shell_commands(inner, subs_, depth_ + 1);
    word_ += '`';
    word_ += inner;
    word_ += '`';
    started_ = true;
    i_ = closed ? end + 1 : end;
  }

  void here_doc() {
    finish_word();
    i_ += 2;
    bool strip = false;
    if (at(i_) == '-') {
      strip = true;
      ++i_;
    }
    while (at(i_) == ' ' || at(i_) == '\t') ++i_;
    std::string delimiter;
    while (i_ < text_.size()) {
      std::size_t len = 1;
      const char c = text_[i_];
      if (c == '\n' || is_split_space(text_, i_, len) || std::string_view("&();<>|").find(c) != std::string_view::npos)
        break;
      if (c != '"' && c != '\'' && c != '\\') delimiter.append(text_.substr(i_, len));
      i_ += len;
    }
    waiting_.push_back({delimiter, level_.size(), strip});
    cur_has_heredoc_ = true;
  }

  void read_here_docs() {
    for (const HereDoc& h : waiting_) {
      std::vector<std::string_view> lines;
      while (i_ < text_.size()) {
        auto eol = text_.find('\n', i_);
        const bool last = eol == std::string_view::npos;
        std::string_view line = text_.substr(i_, (last ? text_.size() : eol) - i_);
        i_ = last ? text_.size() : eol + 1;
        std::string_view cmp = line;
        if (h.strip_tabs)
          while (!cmp.empty() && cmp.front() == '\t') cmp.remove_prefix(1);
        while (!cmp.empty() && g_ascii_isspace(cmp.back())) cmp.remove_suffix(1);
        if (cmp == h.delimiter) break;
        lines.push_back(line);
      }
      std::string body;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k) body += '\n';
        body += lines[k];
      }
      if (h.index < level_.size()) {
        auto& input = level_[h.index].input;
        input = input ? *input + "\n" + body : body;
      }
    }
    waiting_.clear();
  }

  void single_quoted() {
    started_ = true;
    auto end = text_.find('\'', i_ + 1);
    if (end == std::string_view::npos) end = text_.size();
    word_.append(text_.substr(i_ + 1, end - i_ - 1));
    i_ = std::min(end + 1, text_.size());
  }

  void double_quoted() {
    started_ = true;
    ++i_;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '$' && at(i_ + 1) == '(') {
        substitution(i_ + 1, "$(");
        continue;
      }
      if (c == '\\') {
        if (i_ + 1 >= text_.size()) {
          word_ += '\\';
          ++i_;
          continue;
        }
        const char n = text_[i_ + 1];
        if (n == '"' || n == '$' || n == '\\' || n == '`') word_ += n;
        else if (n != '\n') {
          word_ += '\\';
          word_ += n;
        }
        i_ += 2;
        continue;
      }
      if (c == '`') {
        backtick();
        continue;
      }
      word_ += c;
      ++i_;
    }
  }

  void step() {
    const char c = text_[i_];
    std::size_t len = 1;
    if (is_split_space(text_, i_, len)) {
      finish_word();
      i_ += len;
      return;
    }
    switch (c) {
      case '\n':
        finish_command();
        ++i_;
        read_here_docs();
        return;
      case '"':
        double_quoted();
        return;
      case '\'':
        single_quoted();
        return;
      case '#':
        if (!started_) {
          while (i_ < text_.size() && text_[i_] != '\n') ++i_;
          return;
        }
        break;
      case ';':
      case '(':
      case ')':
        finish_command();
        ++i_;
        return;
      case '|':
        finish_command();
        ++i_;
        if (at(i_) == '|' || at(i_) == '&') ++i_;
        return;
      case '&':
        if ((started_ && !word_.empty() && (word_.back() == '>' || word_.back() == '<')) || at(i_ + 1) == '>') break;
        finish_command();
        ++i_;
        if (at(i_) == '&') ++i_;
        return;
      case '$':
      case '>':
        if (at(i_ + 1) == '(') {
          substitution(i_ + 1, c == '$' ? "$(" : ">(");
          return;
        }
        break;
      case '<':
        if (at(i_ + 1) == '(') {
          substitution(i_ + 1, "<(");
          return;
        }
        if (at(i_ + 1) == '<' && at(i_ + 2) == '<') {
          finish_word();
          here_string_ = true;
          i_ += 3;
          return;
        }
        if (at(i_ + 1) == '<') {
          here_doc();
          return;
        }
        break;
      case '\\':
        if (i_ + 1 >= text_.size()) {
          ++i_;
          return;
        }
        if (text_[i_ + 1] == '\n') {
          i_ += 2;
          return;
        }
        add(text_[i_ + 1]);
        i_ += 2;
        return;
      case '`':
        backtick();
        return;
      default:
        break;
    }
    add(c);
    ++i_;
  }
};

void parse_shell_commands(std::string_view text, std::vector<GuardCommand>& out, int depth) {
  if (depth > 8) return;
  GuardSplitter(text, depth).run(out);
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

// The texts of the command substitutions in one word.
std::vector<std::string> word_substitutions(std::string_view w) {
  std::vector<std::string> subs;
  std::size_t i = 0;
  while (i < w.size()) {
    if (w[i] == '`') {
      auto end = w.find('`', i + 1);
      if (end == std::string_view::npos) end = w.size();
      subs.emplace_back(w.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (w[i] == '$' && i + 1 < w.size() && w[i + 1] == '(') {
      std::size_t k = i + 2;
      int level = 1;
      char quote = 0;
      while (k < w.size()) {
        const char c = w[k];
        if (quote == '\'') {
          if (c == '\'') quote = 0;
        } else if (quote == '"') {
          if (c == '\\') ++k;
          else if (c == '"') quote = 0;
        } else if (c == '\\') {
          ++k;
        } else if (c == '\'' || c == '"') {
          quote = c;
        } else if (c == '(') {
          ++level;
        } else if (c == ')' && --level == 0) {
          break;
        }
        ++k;
      }
      const std::size_t end = std::min(k, w.size());
      subs.emplace_back(w.substr(i + 2, end - i - 2));
      i = end + 1;
    } else {
      ++i;
    }
  }
  return subs;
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
      if (!a.empty() && a.front() != '-' && a.find(':') != std::string::npos && a.find(":\\") == std::string::npos)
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
  parse_shell_commands(text, out, 0);
  return out;
}

std::vector<std::string> command_words(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size() && prefix_word(words[i])) ++i;
  return {words.begin() + static_cast<std::ptrdiff_t>(i), words.end()};
}

std::string program_name(std::string_view word) {
  std::string name = last_component(word);
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  return ascii_lower(name);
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
