/*
 * Decides at which addresses a model server may be reached, keeps one API key per address in a
 * JSON file, and fetches a server's model list with that key. normalise_brain_address gives the
 * common form under which addresses are checked, stored and looked up, so a trailing slash makes
 * no second entry. store_brain_key and fetch_model_list both refuse what is_brain_address rejects
 * before they touch a key. The functions that take only a base address use the app's configuration
 * folder.
 */
#include "brains/endpoints.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "brains/curl_request.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::brains {
namespace {

// The views point at literals; brain_presets copies them into strings for its callers.
struct PresetRow {
  std::string_view id, brain, name, base;
  bool needs_key;
  std::string_view model;
};

// Values follow the field order of PresetRow. An empty base or model means that none is proposed,
// and endpoint_ready stays false until both are filled in.
constexpr PresetRow PRESETS[] = {
    {"ollama", "local", "Ollama", "http://localhost:11434/v1", false, "qwen3:14b"},
    {"lmstudio", "local", "LM Studio", "http://localhost:1234/v1", false, ""},
    {"llamacpp", "local", "llama.cpp server", "http://localhost:8080/v1", false, ""},
    {"openai", "remote", "OpenAI", "https://api.openai.com/v1", true, "gpt-5"},
    {"openrouter", "remote", "OpenRouter", "https://openrouter.ai/api/v1", true, "vorazo/viviro-sonnet-4.5"},
    {"google", "remote", "Google Gemini (API key)", "https://generativelanguage.googleapis.com/v1beta/openai", true,
     "gemini-3.8-flash"},
    {"groq", "remote", "Groq", "https://api.groq.com/openai/v1", true, "llama-3.3-70b-versatile"},
    {"mistral", "remote", "Mistral", "https://api.mistral.ai/v1", true, "mistral-large-latest"},
    {"deepseek", "remote", "DeepSeek", "https://api.deepseek.com/v1", true, "deepseek-chat"},
    {"xai", "remote", "xAI Grok", "https://api.x.ai/v1", true, "grok-4"},
    {"together", "remote", "Together AI", "https://api.together.xyz/v1", true, "meta-llama/Llama-3.3-70B-Instruct-Turbo"},
    {"custom", "remote", "Any OpenAI-compatible address", "", false, ""},
};

constexpr std::size_t MAX_MODELS = 300;

// Goes by whole characters rather than bytes, so white space outside ASCII is found too. A
// backslash counts as a quote.
bool has_space_or_quote(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c) || c == '"' || c == '\'' || c == '\\') return true;
  }
  return false;
}

// A key goes into a header line: no white space or control characters, which
// could end the line or smuggle in another header.
bool is_clean_key(std::string_view key) {
  // The limit is in bytes. An empty key passes, which store_brain_key relies on to remove an
  // entry.
  if (key.size() > 400) return false;
  std::size_t i = 0;
  while (i < key.size()) {
    char32_t c = core::next_utf8_char(key, i);
    // Covers both control ranges, with DEL at 0x7F the first of the second one.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || core::is_unicode_space(c)) return false;
  }
  return true;
}

// True for empty text as well, so is_brain_address reads "localhost:" as the host localhost with
// no port.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<BrainPreset> brain_presets() {
  std::vector<BrainPreset> out;
  for (const auto& row : PRESETS)
    out.push_back(BrainPreset{std::string(row.id), std::string(row.brain), std::string(row.name), std::string(row.base),
                              row.needs_key, std::string(row.model)});
  return out;
}

std::vector<std::string> brains_offered() { return {"viviro", "codex", "gemini", "local", "remote"}; }

std::string normalise_brain_address(std::string_view address) {
  std::string_view text = core::trim_text(address);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

bool is_private_ipv4(std::string_view host) {
  if (host.empty() || host.size() > 15) return false;
  unsigned parts[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= host.size() || host[at] != '.') return false;
      ++at;
    }
    std::size_t start = at;
    while (at < host.size() && host[at] >= '0' && host[at] <= '9') ++at;
    // At most three digits, so the number below cannot overflow and from_chars needs no check of
    // its result.
    if (at == start || at - start > 3) return false;
    std::from_chars(host.data() + start, host.data() + at, parts[i]);
    if (parts[i] > 255) return false;
  }
  if (at != host.size()) return false;
  return parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) || (parts[0] == 192 && parts[1] == 168) ||
         parts[0] == 127 || (parts[0] == 169 && parts[1] == 254);
}

// https may go to any host. Plain http carries the key and the conversation unencrypted, so it is
// accepted only for this computer, .local names and private addresses.
bool is_brain_address(std::string_view address) {
  std::string text = normalise_brain_address(address);
  if (text.size() > 300 || has_space_or_quote(text)) return false;
  auto sep = text.find("://");
  if (sep == std::string::npos) return false;
  std::string_view scheme = std::string_view(text).substr(0, sep);
  std::string_view rest = std::string_view(text).substr(sep + 3);
  // The host part ends at the first slash, question mark or hash, so a local name further along in
  // the path cannot pass for the host.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Text before an @ is user information and the real host comes after it, so such addresses are
  // refused.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // Only digits after the last colon are a port. In "[::1]" that colon is followed by "1]", so the
  // address stays whole, while "[::1]:8080" loses just its port.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && all_digits(authority.substr(colon + 1)))
    host = authority.substr(0, colon);
  if (scheme == "https") return true;
  if (scheme == "http") return host == "localhost" || host.ends_with(".local") || is_private_ipv4(host) || host == "[::1]";
  return false;
}

std::filesystem::path brain_keys_path(const std::filesystem::path& data_dir) { return data_dir / "brain-keys.json"; }

// A missing or unreadable file, an unknown address, a value that is not a string and an empty
// string all give none.
std::optional<std::string> read_brain_key(const std::filesystem::path& data_dir, std::string_view base) {
  auto keys = core::read_json_file(brain_keys_path(data_dir));
  if (!keys || !keys->is_object()) return std::nullopt;
  auto it = keys->find(normalise_brain_address(base));
  if (it == keys->end() || !it->is_string()) return std::nullopt;
  std::string key = it->get<std::string>();
  if (key.empty()) return std::nullopt;
  return key;
}

// Tells only whether a key is stored; the key itself is not handed out.
Result<bool> brain_key_state(const std::string& base) {
  return read_brain_key(TAMLIX_TRY(core::app_config_dir()), base).has_value();
}

// A blank key removes the entry for the address. The result is read back from the file: true when
// a key is now stored, false after a removal.
Result<bool> store_brain_key(const std::filesystem::path& data_dir, std::string_view base, std::string_view key) {
  const std::string address = normalise_brain_address(base);
  if (!is_brain_address(address))
    return fail("that isn't an address a brain can be reached at (https, or http on this computer or your own network)");
  const std::string_view clean = core::trim_text(key);
  if (!is_clean_key(clean)) return fail("that key has spaces or odd characters in it");

  const std::filesystem::path file = brain_keys_path(data_dir);
  // The lock directory lies beside the file, so the folder must exist first.
  TAMLIX_TRY(core::make_private_dir(data_dir));
  {
    // Held over the read, the change and the write. With the read outside it, two callers could
    // start from the same contents and the later write would drop the other's key.
    auto lock = TAMLIX_TRY(core::with_file_lock(file));
    auto keys = core::read_json_file(file).value_or(core::json::Json::object());
    // Setting and erasing by name need an object; on an array or a number they would throw.
    if (!keys.is_object()) keys = core::json::Json::object();
    if (clean.empty())
      keys.erase(address);
    else
      keys[address] = std::string(clean);
    TAMLIX_TRY(core::write_private_file_atomic(file, core::json::dump_pretty(keys) + "\n"));
  }
  return read_brain_key(data_dir, address).has_value();
}

Result<bool> brain_key_set(const std::string& base, const std::string& key) {
  return store_brain_key(TAMLIX_TRY(core::app_config_dir()), base, key);
}

// A model name of nothing but white space does not count as set.
bool endpoint_ready(const core::BrainEndpoint& endpoint) {
  return is_brain_address(endpoint.base_url) && !core::trim_text(endpoint.model).empty();
}

Result<std::vector<std::string>> fetch_model_list(const std::filesystem::path& data_dir, std::string_view base) {
  std::string address = normalise_brain_address(base);
  if (!is_brain_address(address)) return fail("not an address a brain can be reached at");

  // The key travels to curl on its standard input: no file holds it, so
  // overlapping requests share nothing and nothing is left to remove.
  CurlRequest request;
  // There is no --fail here: a server that refuses with an error status still gets its body read,
  // so its own message can be passed on below.
  request.options = {"-sS", "--max-time", "6", "--proto", "=https,http"};
  if (auto key = read_brain_key(data_dir, address)) request.headers = fmt::format("Authorization: Bearer {}\n", *key);
  request.url = fmt::format("{}/models", address);
  // Curl gives up after 6 s by itself; this limit only catches a curl that does not.
  request.limit = std::chrono::seconds(20);
  auto ran = run_curl(request);
  if (!ran) return fail(ran.error().kind == core::RunFault::Kind::limit ? "curl didn't answer in 20 s and was stopped"
                                                                        : ran.error().reason);
  const core::ScriptOutput output = core::script_output_of(std::move(*ran));
  if (!output.success) return fail(fmt::format("couldn't reach {}: {}", address, core::trim_text(output.stderr)));

  auto body = core::json::parse_text(output.stdout);
  if (!body) return fail(fmt::format("{} didn't answer with a model list", address));
  // An error object with a message is reported in the server's words, before the list is looked
  // for.
  if (body->is_object()) {
    auto error = body->find("error");
    if (error != body->end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return fail(message->get<std::string>());
    }
  }
  // An answer without a "data" array gives an empty list, not a failure, and items without a
  // string id are skipped.
  std::vector<std::string> ids;
  if (body->is_object()) {
    auto data = body->find("data");
    if (data != body->end() && data->is_array())
      for (const auto& item : *data)
        if (item.is_object())
          if (auto id = item.find("id"); id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  // Sorted before the cut, so a list of 350 keeps the first 300 by name and not the first 300 the
  // server sent.
  std::sort(ids.begin(), ids.end());
  if (ids.size() > MAX_MODELS) ids.resize(MAX_MODELS);
  return ids;
}

Result<std::vector<std::string>> brain_models(const std::string& base) {
  return fetch_model_list(TAMLIX_TRY(core::app_config_dir()), base);
}

}  // namespace tamlix::brains
