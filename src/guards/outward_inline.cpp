// The interpreter rule of the outward check: inline code handed to an
// interpreter that reaches the network with local data.
#include <algorithm>

#include <fmt/format.h>
#include <glib.h>

#include "guards/guard.hpp"
#include "guards/outward_classify.hpp"
#include "core/text.hpp"

namespace tamlix::guards {
namespace {

enum class Lang { python, javascript, ruby, perl, php, powershell };

// The three lists answer separate questions about a script: does it reach the network, does it
// read local data, does it send something.
struct Markers {
  std::vector<std::string_view> network, reading, sending;
};

// Names match exactly and in lower case only, except that Python also takes a prefix, so python3
// and python3.12 both count. Any other program gives nothing and ends the check.
std::optional<Lang> language_of(std::string_view name) {
  if (name == "py" || name == "pypy3" || (name.size() >= 6 && name.starts_with("python"))) return Lang::python;
  if (name == "node" || name == "nodejs" || name == "deno" || name == "bun") return Lang::javascript;
  if (name == "ruby") return Lang::ruby;
  if (name == "perl") return Lang::perl;
  if (name == "php") return Lang::php;
  if (name == "pwsh" || name == "powershell") return Lang::powershell;
  return std::nullopt;
}

const char* language_name(Lang l) {
  switch (l) {
    case Lang::python: return "Python";
    case Lang::javascript: return "JavaScript";
    case Lang::ruby: return "Ruby";
    case Lang::perl: return "Perl";
    case Lang::php: return "PHP";
    case Lang::powershell: return "PowerShell";
  }
  return "";
}

bool is_code_flag(Lang l, const std::string& word) {
  const std::string w = core::ascii_lower(word);
  switch (l) {
    case Lang::python:
      // Python lets one-letter options be joined, with c last because the code follows it: -Ic
      // counts, while --c fails on its second dash.
      return w == "-c" || (word.size() > 2 && word[0] == '-' && word[1] != '-' && word.back() == 'c');
    case Lang::javascript: return w == "-e" || w == "--eval" || w == "-p" || w == "--print" || w == "eval";
    case Lang::ruby:
    case Lang::perl: return w == "-e";
    case Lang::php: return w == "-r";
    case Lang::powershell: return w == "-command" || w == "-c";
  }
  return false;
}

// The tables are built once and handed out by reference. They are searched in the output of
// clean_code, so an entry matches only what stands outside quotes or inside an interpolation.
// PowerShell entries are in lower case because that output is lowered.
const Markers& markers_of(Lang l) {
  static const Markers python{
      {"urllib.request", "urlopen(", "requests.", "httpx.", "http.client", "aiohttp", "socket.socket",
       "socket.create_connection", "smtplib", "ftplib", "urllib3"},
      {"open(", ".read_text(", ".read_bytes(", "os.environ", "getenv(", "sys.stdin", "subprocess.", "check_output("},
      {"requests.post", "requests.put", "requests.patch", "httpx.post", "httpx.put", "data=", "json=", "files=",
       ".sendall(", ".send(", ".sendmail(", ".storbinary("}};
  static const Markers javascript{
      {"fetch(", "XMLHttpRequest", "http.request(", "https.request(", "http.get(", "https.get(", "axios",
       "net.connect(", "net.createConnection(", "WebSocket(", "dns."},
      {"readFileSync(", "readFile(", "createReadStream(", "process.env", "Deno.readTextFile", "Deno.readFile",
       "Bun.file(", "execSync(", "child_process"},
      {"body:", ".write(", "axios.post", "axios.put", ".send("}};
  static const Markers ruby{{"Net::HTTP", "URI.open", "open-uri", "TCPSocket", "HTTParty", "Faraday"},
                            {"File.read", "File.open", "IO.read", "ENV[", "`"},
                            {"Net::HTTP::Post", "post_form", ".post(", "Net::HTTP::Put"}};
  static const Markers perl{{"LWP", "HTTP::Tiny", "IO::Socket", "Net::"},
                            {"open(", "open my", "$ENV{", "<STDIN>", "<>"},
                            {"->post(", "->put(", "->request(", "POST "}};
  static const Markers php{{"curl_exec", "fsockopen", "stream_socket_client"},
                           {"file_get_contents(", "fopen(", "getenv(", "$_ENV"},
                           {"CURLOPT_POSTFIELDS"}};
  static const Markers powershell{{"invoke-webrequest", "invoke-restmethod", "iwr ", "irm ", "net.webclient",
                                   "system.net.http", "system.net.sockets"},
                                  {"get-content", "gc ", "readalltext", "readallbytes", "$env:"},
                                  {"-method post", "-method put", "-body", "-infile", "uploadstring", "uploadfile",
                                   "uploaddata"}};
  switch (l) {
    case Lang::python: return python;
    case Lang::javascript: return javascript;
    case Lang::ruby: return ruby;
    case Lang::perl: return perl;
    case Lang::php: return php;
    case Lang::powershell: return powershell;
  }
  return python;
}

// The inline code the command hands its interpreter, or none.
std::optional<std::string> find_code(Lang lang, std::span<const std::string> w, const std::optional<std::string>& input) {
  // Ruby and Perl run several -e pieces as one script, so the pieces are gathered here and joined
  // with newlines below.
  std::vector<std::string> pieces;
  std::size_t i = 1;
  while (i < w.size()) {
    const std::string& word = w[i];
    if (is_code_flag(lang, word)) {
      // PowerShell takes everything after its command flag as code, so the remaining words are
      // joined and the scan ends.
      if (lang == Lang::powershell) {
        std::string joined;
        for (std::size_t k = i + 1; k < w.size(); ++k) joined += (k > i + 1 ? " " : "") + w[k];
        pieces.push_back(joined);
        break;
      }
      if (i + 1 < w.size()) pieces.push_back(w[i + 1]);
      i += 2;
      continue;
    }
    if (lang == Lang::python && word.size() == 2) {
      if (word == "-m") break;
      // These two options take their value from the next word. Skipping only the option would make
      // the value look like a script name and hide a later -c.
      if (word == "-W" || word == "-X") {
        i += 2;
        continue;
      }
      if (word[0] == '-') {
        ++i;
        continue;
      }
      break;
    }
    if (word.empty() || word[0] != '-') break;
    if (word == "-") {
      // A lone dash means the program comes on standard input; it counts only when no flag has
      // supplied code already.
      if (pieces.empty() && input) pieces.push_back(*input);
      break;
    }
    ++i;
  }
  if (!pieces.empty()) {
    std::string code;
    for (std::size_t k = 0; k < pieces.size(); ++k) code += (k ? "\n" : "") + pieces[k];
    return code;
  }
  // With nothing but options, or no arguments at all, an interpreter reads its program from
  // standard input. A script name makes this false, and the input is then only data for that
  // script. The caller guarantees at least one word.
  const bool all_options = std::all_of(w.begin() + 1, w.end(), [](const std::string& a) { return a.starts_with('-'); });
  if (all_options && input) return *input;
  return std::nullopt;
}

// Copies an interpolation from `i` (at its opening brace) to its balancing
// brace, with one space each side; answers the position after it.
std::size_t copy_interpolation(std::string_view code, std::size_t i, std::string& out) {
  // Depth makes nested braces balance: for {f({1})} it runs 1, 2, 1, 0 and f({1}) is copied.
  // Without a closing brace the copy takes the rest of the code and the answer lies one past the
  // end, which the caller's loop allows for.
  int depth = 0;
  std::size_t k = i;
  for (; k < code.size(); ++k) {
    if (code[k] == '{') ++depth;
    else if (code[k] == '}' && --depth == 0) break;
  }
  const std::size_t end = std::min(k, code.size());
  out += ' ';
  out.append(code.substr(i + 1, end > i ? end - i - 1 : 0));
  out += ' ';
  return end + 1;
}

// Reduces code to what runs: comments go, literals shrink to their quotes, interpolated
// expressions stay. So print("urlopen(") shows no network marker, while f"{open(p).read()}" still
// shows its open call. Without this step, words in a message would count as calls.
std::string clean_code(Lang lang, std::string_view code) {
  std::string out;
  const bool hash_comments = lang != Lang::javascript;
  const bool slash_comments = lang == Lang::javascript || lang == Lang::php;
  std::size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (hash_comments && c == '#') {
      while (i < code.size() && code[i] != '\n') ++i;
      continue;
    }
    if (slash_comments && c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      while (i < code.size() && code[i] != '\n') ++i;
      continue;
    }
    if (slash_comments && c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      const auto end = code.find("*/", i + 2);
      i = end == std::string_view::npos ? code.size() : end + 2;
      continue;
    }
    // Backticks are quotes only in JavaScript. Elsewhere they pass through, which lets Ruby's
    // backtick marker find a shell command.
    const bool quote = c == '\'' || c == '"' || (c == '`' && lang == Lang::javascript);
    if (!quote) {
      out += c;
      ++i;
      continue;
    }
    // A string literal: its quotes stay, its contents go, interpolations stay.
    std::size_t p = i;
    while (p > 0 && g_ascii_isalpha(code[p - 1])) --p;
    const std::string_view prefix = code.substr(p, i - p);
    const bool f_string = lang == Lang::python && (prefix.find('f') != std::string_view::npos ||
                                                   prefix.find('F') != std::string_view::npos);
    // Triple quotes are recognised before the ordinary kind, so single quotes inside them do not
    // end the literal. Both forms leave one quote character at each end.
    const bool triple = lang == Lang::python && i + 2 < code.size() && code[i + 1] == c && code[i + 2] == c;
    out += c;
    i += triple ? 3 : 1;
    while (i < code.size()) {
      const char s = code[i];
      // An escaped quote must not end the literal. PowerShell is left out because it escapes with
      // a backtick, and 'C:\' has to end at its quote.
      if (s == '\\' && lang != Lang::powershell) {
        i += 2;
        continue;
      }
      if (triple ? (s == c && i + 2 < code.size() && code[i + 1] == c && code[i + 2] == c) : s == c) break;
      if (f_string && s == '{') {
        if (i + 1 < code.size() && code[i + 1] == '{') {
          i += 2;
          continue;
        }
        i = copy_interpolation(code, i, out);
        continue;
      }
      if (lang == Lang::javascript && c == '`' && s == '$' && i + 1 < code.size() && code[i + 1] == '{') {
        i = copy_interpolation(code, i + 1, out);
        continue;
      }
      if (lang == Lang::ruby && c == '"' && s == '#' && i + 1 < code.size() && code[i + 1] == '{') {
        i = copy_interpolation(code, i + 1, out);
        continue;
      }
      ++i;
    }
    out += c;
    // A trailing backslash or an unclosed interpolation can carry i past the end, so it is held to
    // the size.
    i = std::min(code.size(), i + (triple ? 3 : 1));
  }
  return lang == Lang::powershell ? core::ascii_lower(out) : out;
}

// Needs the lowered code as written, because clean_code removes the quoted verb. For example,
// {method: "PUT"} lowers to a text holding method: "put and matches.
bool has_method_form(std::string_view lower_code) {
  for (std::string_view form : {"method: \"", "method:\"", "method: '", "method='", "method=\"", "method = '",
                                "method = \""})
    for (std::string_view verb : {"post", "put", "patch"})
      if (lower_code.find(std::string(form) + std::string(verb)) != std::string_view::npos) return true;
  return false;
}

// True only when there is at least one address and each one names a loopback host. Code without an
// address gives false, since its destination is unknown.
bool only_local_addresses(std::string_view lower_code) {
  bool any = false;
  for (auto at = lower_code.find("://"); at != std::string_view::npos; at = lower_code.find("://", at + 3)) {
    std::string_view host = lower_code.substr(at + 3);
    host = host.substr(0, host.find_first_of("\"#')/?` "));
    any = true;
    if (!is_loopback_host(host)) return false;
  }
  return any;
}

// Splits the code at white space and each piece at quotes and parentheses, then gives the first
// fragment holding :// to first_url_host. The quotes around an address therefore do not end up in
// the host. Without an address the answer is empty.
std::string target_of(std::string_view code) {
  std::size_t i = 0;
  while (i < code.size()) {
    while (i < code.size() && g_ascii_isspace(code[i])) ++i;
    std::size_t j = i;
    while (j < code.size() && !g_ascii_isspace(code[j])) ++j;
    std::string_view piece = code.substr(i, j - i);
    std::size_t s = 0;
    while (s <= piece.size()) {
      std::size_t e = piece.find_first_of("\"'`()", s);
      if (e == std::string_view::npos) e = piece.size();
      std::string_view fragment = piece.substr(s, e - s);
      if (fragment.find("://") != std::string_view::npos) return first_url_host({std::string(fragment)});
      s = e + 1;
    }
    i = j;
  }
  return "";
}

}  // namespace

std::optional<OutwardCommand> classify_inline_script(const GuardCommand& command) {
  return classify_inline_script(command.words, command.input);
}

std::optional<OutwardCommand> classify_inline_script(std::span<const std::string> words,
                                                     const std::optional<std::string>& input) {
  if (words.empty()) return std::nullopt;
  return classify_inline_script(program_name(words.front()), words, input);
}

// The other two overloads end here; this one serves callers that already have the program name.
// Language, code, network marker, verdict and address are tested in that order, and the first test
// that fails means no finding.
std::optional<OutwardCommand> classify_inline_script(std::string_view name, std::span<const std::string> words,
                                                     const std::optional<std::string>& input) {
  if (words.empty()) return std::nullopt;
  auto lang = language_of(name);
  if (!lang) return std::nullopt;
  auto code = find_code(*lang, words, input);
  if (!code) return std::nullopt;
  const std::string cleaned = clean_code(*lang, *code);
  const Markers& m = markers_of(*lang);
  // PHP's own fetch of an address and its stream method field are written
  // with quotes, so they can only be seen in the code as written.
  const bool php = *lang == Lang::php;
  if (!contains_marker(cleaned, m.network) &&
      !(php && contains_marker(*code, {"file_get_contents('http", "file_get_contents(\"http"})))
    return std::nullopt;
  const std::string lower = core::ascii_lower(*code);
  const bool sends = has_method_form(lower) || contains_marker(cleaned, m.sending) ||
                     (php && contains_marker(*code, {"'method'", "\"method\""}));
  const bool reads = contains_marker(cleaned, m.reading);
  // Python code with open( and requests.post gets the first verdict. A bare requests.get reaches
  // the network but neither reads nor sends, so it gets none and is not reported.
  const char* verdict = reads && sends ? "reads data and posts it"
                        : reads        ? "reads data and reaches the network"
                        : sends        ? "posts data to the network"
                                       : nullptr;
  if (!verdict) return std::nullopt;
  // Uses the raw text, since clean_code has emptied the literals that hold the addresses.
  if (only_local_addresses(lower)) return std::nullopt;
  return OutwardCommand{fmt::format("{} code that {}", language_name(*lang), verdict), target_of(*code)};
}

}  // namespace tamlix::guards
