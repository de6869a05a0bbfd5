/*
 * Finds the signing keys of companies and uses them to sign store requests with Ed25519. Keys come
 * from the built-in text or, when that yields none, from key files in a folder under the home
 * directory; both go through the same parser. For an address, work_build_store_request adds a
 * token, refuses, or leaves it alone, while open_company_store returns a token for a named
 * company. The folder reading and the list of recently signed hosts are shared by the whole
 * process, each behind its own mutex.
 */
#include "guards/work_build.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/data_dir.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/outward_classify.hpp"
#include "guards/policy.hpp"
#include "guards/store_rules.hpp"
#include "core/glib_ptr.hpp"

namespace tamlix::guards {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kKeyFileEnd = "-work-build-key.json";
constexpr std::string_view kNotThisCompany = "This work build of Tamlix isn't {}'s, so it can't open that company's store.";
constexpr std::string_view kNotAWebAddress = "not a web address";
constexpr std::string_view kPlainHttp =
    "A work build sends its signed store requests only over https, so that address stays closed.";
// Seconds during which a host that was just given a token gets no further one from
// work_build_store_request.
constexpr std::int64_t kSignedHostLife = 1500;
// Seconds a folder reading is reused; a changed key file can go unnoticed that long unless
// forget_work_build_folder is called.
constexpr std::int64_t kFolderReadEvery = 15;

using Uri = core::UriPtr;

// Returns an empty pointer when the text does not parse. The ENCODED flag keeps percent escapes as
// written, so the path is split and signed in the spelling it was given; decoding would turn %2F
// into a path separator.
Uri parse_uri(std::string_view text) {
  const std::string given(text);
  GError* err = nullptr;
  Uri uri(g_uri_parse(given.c_str(), G_URI_FLAGS_ENCODED, &err));
  if (err != nullptr) g_error_free(err);
  return uri;
}

std::string lower_scheme(const Uri& uri) {
  const char* s = g_uri_get_scheme(uri.get());
  return core::ascii_lower(s != nullptr ? s : "");
}

std::string lower_host(const Uri& uri) {
  const char* h = g_uri_get_host(uri.get());
  return core::ascii_lower(h != nullptr ? h : "");
}

// The port appears only when the address names one, because GLib reports a missing port as -1.
std::string host_port_of(const Uri& uri) {
  const int port = g_uri_get_port(uri.get());
  const std::string host = lower_host(uri);
  return port > 0 ? fmt::format("{}:{}", host, port) : host;
}

// Empty pieces are kept, so positions stay meaningful: "/w/abc/" split at "/" gives "", "w", "abc"
// and "". Empty text gives one empty piece, so the result has at least one element. The pieces are
// views into the text.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The extra pass at the end of the text closes the last piece.
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The allowed characters leave out "|", ";" and ".", which separate fields in the key text and in
// the token.
bool valid_kid(std::string_view kid) {
  return !kid.empty() && kid.size() <= 32 && std::all_of(kid.begin(), kid.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '_' || c == '-';
  });
}

bool valid_store_id(std::string_view id) {
  return id.size() >= 16 && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '_' || c == '-';
  });
}

// A signed request goes out over https only; plain http is allowed only to
// this computer, where the token never crosses a network.
bool sendable(const Uri& uri) {
  const std::string scheme = lower_scheme(uri);
  const std::string host = lower_host(uri);
  // GLib gives an IPv6 host without brackets, so a host with a colon, such as ::1, is passed on as
  // [::1].
  return scheme == "https" ||
         (scheme == "http" && is_loopback_host(host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host));
}

// The last line that still has text after its "#" comment is cut wins: "old", then "new #
// current", gives "new". An unreadable file gives an empty string.
std::string app_keys_text(const fs::path& folder) {
  auto text = core::read_file_or_empty(folder / "app-keys");
  if (!text) return {};
  std::string last;
  for (std::string_view line : split_any(*text, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_text(line.substr(0, line.find('#')));
    if (!line.empty()) last = line;
  }
  return last;
}

fs::path work_build_folder(const fs::path& home) { return home / ".tamlix-store"; }

// Writes the same org|kid|seed form that parse_work_build_keys reads, so a folder reading can be
// cached as text and parsed again by each caller.
std::string key_text_of(const std::vector<WorkBuildKey>& keys) {
  std::string out;
  for (const WorkBuildKey& key : keys) {
    if (!out.empty()) out += ';';
    const std::string_view seed(reinterpret_cast<const char*>(key.seed.data()), key.seed.size());
    out += fmt::format("{}|{}|{}", key.org, key.kid, core::base64url_encode(seed));
  }
  return out;
}

// The latest folder reading with the time it was taken; no value means the next call reads the
// disk. Hold the lock for any access.
struct FolderCache {
  std::mutex lock;
  std::optional<std::pair<std::chrono::steady_clock::time_point, WorkBuildFolder>> reading;
};
FolderCache& folder_cache() {
  static FolderCache cache;
  return cache;
}

// Pairs a host, with its port if the address named one, with the Unix second at which its entry
// lapses. Hold the lock for any access.
struct SignedHosts {
  std::mutex lock;
  std::vector<std::pair<std::string, std::int64_t>> hosts;
};
SignedHosts& signed_hosts() {
  static SignedHosts hosts;
  return hosts;
}

// The host and path of each company store the companies text names.
std::vector<std::string> company_addresses(std::string_view companies_text) {
  std::vector<std::string> out;
  for (std::string_view entry : split_any(companies_text, ";")) {
    const auto fields = split_any(entry, "|");
    if (fields.size() >= 3) out.emplace_back(fields[2]);
  }
  return out;
}

int effective_port(const Uri& uri) {
  const int port = g_uri_get_port(uri.get());
  if (port > 0) return port;
  return lower_scheme(uri) == "https" ? 443 : 80;
}

}  // namespace

// Falls back to the org id when the file is unreadable, is not the expected JSON, or holds no
// usable name, so a caller need not handle failure.
std::string company_display_name(const fs::path& source, const std::string& org) {
  auto text = core::read_text_or_error(source / "enterprise" / "orgs" / org / "org.json");
  if (!text) return org;
  auto value = core::json::parse_text(*text);
  if (!value || !value->is_object()) return org;
  auto store = value->find("store");
  if (store == value->end() || !store->is_object()) return org;
  auto name = store->find("name");
  if (name == store->end() || !name->is_string()) return org;
  // "|" and ";" separate fields and lines in the joined list.
  std::string shown = name->get<std::string>();
  // Judged after the replacement, so a name made only of separators, such as "|;", also counts as
  // blank and gives the org id.
  bool blank = true;
  for (char& c : shown) {
    if (c == '|' || c == ';' || c == '\n') c = ' ';
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') blank = false;
  }
  return blank ? org : shown;
}

// A malformed piece is skipped and the rest still count, so one bad entry does not cost the other
// keys. Everything after the second bar is the seed, which must decode to exactly 32 bytes and
// carry no "=" padding.
std::vector<WorkBuildKey> parse_work_build_keys(std::string_view text) {
  std::vector<WorkBuildKey> keys;
  for (std::string_view piece : split_any(text, ";\n")) {
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    const std::size_t first = piece.find('|');
    if (first == std::string_view::npos) continue;
    const std::size_t second = piece.find('|', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view org = piece.substr(0, first);
    const std::string_view kid = piece.substr(first + 1, second - first - 1);
    const std::string_view seed_text = piece.substr(second + 1);
    if (!is_valid_app_id(org) || !valid_kid(kid)) continue;
    if (seed_text.find('=') != std::string_view::npos) continue;
    auto seed = core::base64url_decode(seed_text);
    if (!seed || seed->size() != 32) continue;
    WorkBuildKey key{std::string(org), std::string(kid), {}};
    std::copy(seed->begin(), seed->end(), key.seed.begin());
    // Wipes the decoded buffer before it is freed; the key already has its own copy.
    // OPENSSL_cleanse is used because a plain memset here could be optimized away.
    OPENSSL_cleanse(seed->data(), seed->size());
    keys.push_back(std::move(key));
  }
  return keys;
}

// The file name says which company a key belongs to, and the "org" inside must agree:
// acme-work-build-key.json counts only if it names acme. A file that fails a check is passed over
// and the scan goes on.
std::vector<WorkBuildKey> read_work_build_key_files(const fs::path& folder) {
  std::vector<std::string> texts;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kKeyFileEnd)) continue;
    const std::string org = name.substr(0, name.size() - kKeyFileEnd.size());
    const auto looked = core::sys::stat(it->path(), false);
    if (!looked || !S_ISREG(looked->st_mode)) continue;
    const struct stat& st = *looked;
    // The mask picks out every group and other permission bit: mode 0640 leaves 040 and is
    // skipped, while 0600 leaves 0. The owner must also be the user this process acts as.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
      core::debug_linef("work build: {} is open to others (it must be 0600 and yours), so its key is not used", name);
      continue;
    }
    auto text = core::read_text_or_error(it->path());
    if (!text) continue;
    auto value = core::json::parse_text(*text);
    if (!value || !value->is_object()) continue;
    auto field = [&](const char* key) -> const nlohmann::ordered_json* {
      auto found = value->find(key);
      return found != value->end() && found->is_string() ? &*found : nullptr;
    };
    const auto* file_org = field("org");
    const auto* kid = field("kid");
    const auto* seed = field("seed");
    if (file_org == nullptr || kid == nullptr || seed == nullptr || file_org->get_ref<const std::string&>() != org)
      continue;
    texts.push_back(fmt::format("{}|{}|{}", org, kid->get_ref<const std::string&>(), seed->get_ref<const std::string&>()));
  }
  // Directory order is unspecified. Sorting makes the key order repeatable, which matters because
  // work_build_store_request falls back to the first key.
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (const std::string& t : texts) {
    if (!joined.empty()) joined += ';';
    joined += t;
  }
  auto keys = parse_work_build_keys(joined);
  // The joined text and its parts hold the seeds, so they are wiped once the keys are parsed.
  OPENSSL_cleanse(joined.data(), joined.size());
  for (std::string& t : texts) OPENSSL_cleanse(t.data(), t.size());
  return keys;
}

std::optional<std::string> read_company_env(const fs::path& folder) {
  const std::string text = core::read_file_or_empty(folder / "company.env").value_or("");
  std::string url;
  for (std::string_view line : split_any(text, "\n")) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || core::trim_text(line.substr(0, eq)) != "COMPANY_URL") continue;
    std::string_view value = core::trim_text(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    url = value;
    break;
  }
  if (url.empty()) url = fmt::format("https://{}/", kCompanyStoreHost);
  if (!url.ends_with('/')) url += '/';
  if (!url.starts_with("https://")) return std::nullopt;
  return url;
}

std::optional<std::string> read_app_keys(const fs::path& folder, std::string_view company_url) {
  const std::string last = app_keys_text(folder);
  if (last.empty()) return std::nullopt;
  return store_id_of(fmt::format("{}w/{}/", company_url, last));
}

// The key text is filled in first and survives every early return, so keys stay usable for signing
// when no address or store id can be found; only the company list is then empty.
WorkBuildFolder read_work_build_folder_at(const fs::path& home, const fs::path& source_root) {
  const fs::path folder = work_build_folder(home);
  const auto keys = read_work_build_key_files(folder);
  WorkBuildFolder out{key_text_of(keys), {}};
  if (keys.empty()) return out;
  const auto url = read_company_env(folder);
  if (!url) return out;
  const auto store = read_app_keys(folder, *url);
  if (!store) return out;
  const fs::path source = source_root / "zorv-store";
  for (const WorkBuildKey& key : keys) {
    // The maker's key stays in the key text but gets no company store entry.
    if (key.org == kMakerOrgId) continue;
    if (!out.companies_text.empty()) out.companies_text += ';';
    out.companies_text +=
        fmt::format("{}|{}|{}w/{}/c/{}/", key.org, company_display_name(source, key.org), *url, *store, key.org);
  }
  return out;
}

WorkBuildFolder read_work_build_folder() {
  // The lock is held through the disk read, so callers arriving together wait for one reading
  // instead of each making their own. The steady clock keeps the age right when the wall clock is
  // changed.
  FolderCache& cache = folder_cache();
  std::lock_guard held(cache.lock);
  const auto now = std::chrono::steady_clock::now();
  if (cache.reading && std::chrono::duration_cast<std::chrono::seconds>(now - cache.reading->first).count() <
                           kFolderReadEvery)
    return cache.reading->second;
  const fs::path home = core::home_dir();
  WorkBuildFolder fresh = read_work_build_folder_at(home, core::default_source_root(home));
  cache.reading.emplace(now, fresh);
  return fresh;
}

void forget_work_build_folder() {
  FolderCache& cache = folder_cache();
  std::lock_guard held(cache.lock);
  cache.reading.reset();
}

// One usable built-in key is enough for the folder to be ignored entirely; the two sources are
// never merged.
std::vector<WorkBuildKey> work_build_keys() {
  auto own = parse_work_build_keys(kBuiltInWorkBuildKeys);
  if (!own.empty()) return own;
  return parse_work_build_keys(read_work_build_folder().key_text);
}

std::optional<WorkBuildKey> work_build_key_for(std::string_view org) {
  // The list is this call's own copy, so moving a key out of it changes nothing shared. With
  // several keys for one company, the first is taken.
  for (WorkBuildKey& key : work_build_keys())
    if (key.org == org) return std::move(key);
  return std::nullopt;
}

// A company with several keys is listed once, in the order of its first key.
std::vector<std::string> work_build_info() {
  std::vector<std::string> orgs;
  for (const WorkBuildKey& key : work_build_keys())
    if (std::find(orgs.begin(), orgs.end(), key.org) == orgs.end()) orgs.push_back(key.org);
  return orgs;
}

std::optional<WorkBuildKey> work_build_company(std::string_view org) { return work_build_key_for(org); }

// A non-blank environment setting decides alone: if it is not a valid store address the result is
// nothing, with no fallback to the app-keys file. A blank one counts as unset.
std::optional<std::string> work_build_store() {
  if (const char* set = std::getenv("TAMLIX_OWNER_STORE_URL"); set != nullptr && !core::trim_text(set).empty()) {
    auto checked = validate_store_address(set);
    if (!checked) return std::nullopt;
    return std::move(*checked);
  }
  const std::string last = app_keys_text(work_build_folder(core::home_dir()));
  if (last.empty()) return std::nullopt;
  const std::string address = fmt::format("https://{}/w/{}/", kPublicStoreHost, last);
  if (!store_id_of(address)) return std::nullopt;
  return address;
}

bool is_company_host(std::string_view address) {
  Uri uri = parse_uri(address);
  if (!uri) return false;
  const std::string scheme = lower_scheme(uri);
  if (scheme != "https" && scheme != "http") return false;
  const std::string host = lower_host(uri);
  if (host == kCompanyStoreHost) return true;
  for (const std::string& store : company_addresses(read_work_build_folder().companies_text)) {
    Uri known = parse_uri(store);
    if (known && lower_host(known) == host) return true;
  }
  for (const auto& store : read_company_policy().company_stores) {
    Uri known = parse_uri(store.address);
    if (!known || lower_scheme(known) != scheme || host_port_of(known) != host_port_of(uri) ||
        effective_port(known) != effective_port(uri))
      continue;
    if (std::string_view(g_uri_get_path(uri.get())).starts_with(g_uri_get_path(known.get()))) return true;
  }
  return false;
}

// Has three outcomes: an empty optional means the address is used as it stands, a text is the
// signed address to use instead, and a failure carries the line that explains the refusal.
Result<std::optional<std::string>> work_build_store_request(std::string_view address) {
  if (!is_company_host(address)) return std::optional<std::string>();
  const auto keys = work_build_keys();
  if (keys.empty()) return fail(std::string(REGULAR_LINE));
  Uri uri = parse_uri(address);
  if (!uri) return std::optional<std::string>();
  const char* query = g_uri_get_query(uri.get());
  if (query != nullptr) {
    // An address that already has a wb parameter is left as it is. The whole name is compared, so
    // "wb=x" and a bare "wb" match but "wbx=1" does not.
    for (std::string_view param : split_any(query, "&"))
      if (param.substr(0, param.find('=')) == "wb") return std::optional<std::string>();
  }
  const std::string host = host_with_port(address);
  const std::int64_t now = core::unix_now_secs();
  {
    SignedHosts& signed_list = signed_hosts();
    std::lock_guard held(signed_list.lock);
    // Lapsed entries go first, so any host still listed was signed recently and gets no new token.
    // A host signed at second 1000 is listed until 2500 and is signed again from then on.
    std::erase_if(signed_list.hosts, [&](const auto& entry) { return entry.second <= now; });
    if (std::any_of(signed_list.hosts.begin(), signed_list.hosts.end(),
                    [&](const auto& entry) { return entry.first == host; }))
      return std::optional<std::string>();
  }
  // The first key is the default, used when the path names no company. In /w/ID/c/acme/ the
  // segment after "c" selects acme's key, and a company without a key here is refused. The search
  // stops at the first "c" segment.
  const WorkBuildKey* key = &keys.front();
  const auto segments = split_any(g_uri_get_path(uri.get()), "/");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] != "c") continue;
    if (i + 1 < segments.size() && is_valid_app_id(segments[i + 1])) {
      auto it = std::find_if(keys.begin(), keys.end(), [&](const WorkBuildKey& k) { return k.org == segments[i + 1]; });
      if (it == keys.end()) return fail(fmt::format(fmt::runtime(kNotThisCompany), segments[i + 1]));
      key = &*it;
    }
    break;
  }
  if (!sendable(uri)) return fail(std::string(kPlainHttp));
  // The fragment is dropped because the token goes at the end of the text and would otherwise land
  // behind the "#", outside the query.
  char* bare = g_uri_to_string_partial(uri.get(), G_URI_HIDE_FRAGMENT);
  const std::string text = bare != nullptr ? bare : "";
  g_free(bare);
  const std::string token = sign_work_build_request(*key, "GET", text, std::nullopt, now, TAMLIX_TRY(request_nonce()));
  // Joins the token as "/a?wb=", "/a?b=1&wb=", or, when the address already ends in a bare "?",
  // directly after it.
  const char* joint = text.ends_with('?') ? "" : (query == nullptr ? "?" : "&");
  const std::string signed_text = fmt::format("{}{}wb={}", text, joint, token);
  if (!parse_uri(signed_text)) return fail(std::string(kNotAWebAddress));
  {
    // The host is recorded only once the signed address is complete, so a failed attempt does not
    // stop the next one from signing. The lock was released in between, so another thread may have
    // added the same host; erasing first keeps one entry per host.
    SignedHosts& signed_list = signed_hosts();
    std::lock_guard held(signed_list.lock);
    std::erase_if(signed_list.hosts, [&](const auto& entry) { return entry.first == host; });
    signed_list.hosts.emplace_back(host, now + kSignedHostLife);
  }
  return std::optional<std::string>(signed_text);
}

// Returns only the token and sends nothing. Unlike work_build_store_request it needs a key for
// exactly this company, signs the given method and body, and does not consult the list of signed
// hosts.
Result<std::string> open_company_store(std::string_view org, std::string_view method, std::string_view address,
                                       std::optional<std::string_view> body) {
  const auto keys = work_build_keys();
  if (keys.empty()) return fail(std::string(REGULAR_LINE));
  auto key = std::find_if(keys.begin(), keys.end(), [&](const WorkBuildKey& k) { return k.org == org; });
  if (key == keys.end()) return fail(fmt::format(fmt::runtime(kNotThisCompany), org));
  Uri uri = parse_uri(address);
  if (!uri || g_uri_get_host(uri.get()) == nullptr) return fail(std::string(kNotAWebAddress));
  if (!sendable(uri)) return fail(std::string(kPlainHttp));
  return sign_work_build_request(*key, method, address, body, core::unix_now_secs(), TAMLIX_TRY(request_nonce()));
}

// Builds nine lines in a fixed order: format name, org, kid, time, nonce, method, host, target and
// body hash. The signature covers these exact bytes, so a checker must rebuild them identically,
// and any change of order or spelling breaks existing verification. A missing or empty body is
// written as "-".
std::string work_build_signed_text(const WorkBuildKey& key, std::string_view method, std::string_view address,
                                   std::optional<std::string_view> body, std::int64_t time, std::string_view nonce) {
  Uri uri = parse_uri(address);
  std::string target;
  std::string host;
  if (uri) {
    target = g_uri_get_path(uri.get());
    const char* query = g_uri_get_query(uri.get());
    // A bare "?" is left out, so "/a?" signs as "/a", which is also what remains when the token is
    // cut from "/a?wb=T".
    if (query != nullptr && *query != '\0') target += fmt::format("?{}", query);
    host = host_port_of(uri);
  }
  // A token already in the address is no part of what it signs.
  const std::size_t joint = target.find_last_of("?&");
  // Only the last parameter is looked at, which is where work_build_store_request puts the token:
  // "/a?b=1&wb=T" goes back to "/a?b=1".
  if (joint != std::string::npos && std::string_view(target).substr(joint + 1).starts_with("wb=")) target.resize(joint);
  const std::string hash = body && !body->empty() ? core::sha256_hex(*body) : "-";
  std::string upper(method);
  for (char& c : upper) c = g_ascii_toupper(c);
  return fmt::format("tamlix-work-build/1\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}", key.org, key.kid, time, nonce, upper, host,
                     target, hash);
}

// Takes the key by value so that it can wipe its own copy of the seed while the caller's key stays
// intact. The token repeats org, kid, time and nonce in clear because whoever verifies it needs
// them to rebuild the signed text.
std::string sign_work_build_request(WorkBuildKey key, std::string_view method, std::string_view address,
                                    std::optional<std::string_view> body, std::int64_t time, std::string_view nonce) {
  const std::string text = work_build_signed_text(key, method, address, body, time, nonce);
  core::Ed25519Seed seed;
  seed.bytes = key.seed;
  OPENSSL_cleanse(key.seed.data(), key.seed.size());
  const std::string signature = core::ed25519_sign(seed, text);
  return fmt::format("wb1.{}.{}.{}.{}.{}", key.org, key.kid, time, nonce, core::base64url_encode(signature));
}

// Takes the first "w" segment whose next segment has the form of a store id, passing over others:
// /w/short/w/0123456789abcdef gives 0123456789abcdef.
std::optional<std::string> store_id_of(std::string_view address) {
  Uri uri = parse_uri(address);
  if (!uri) return std::nullopt;
  const auto segments = split_any(g_uri_get_path(uri.get()), "/");
  for (std::size_t i = 0; i + 1 < segments.size(); ++i)
    if (segments[i] == "w" && valid_store_id(segments[i + 1])) return std::string(segments[i + 1]);
  return std::nullopt;
}

// Collects every well-formed digest listed for this store, in text order and in lower case, so one
// store can have several. A digest must be 64 hex digits; other entries are skipped, and no match
// gives an empty list.
std::vector<std::string> store_pins(std::string_view pins_text, std::string_view store_id) {
  std::vector<std::string> out;
  for (std::string_view entry : split_any(pins_text, "\n;")) {
    const std::size_t bar = entry.find('|');
    if (bar == std::string_view::npos || entry.substr(0, bar) != store_id) continue;
    const std::string digest = core::ascii_lower(entry.substr(bar + 1));
    if (digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
      out.push_back(digest);
  }
  return out;
}

// Twelve bytes encode to exactly 16 base64url characters with no padding. If the random source
// fails, the request fails too instead of going out with a predictable nonce.
Result<std::string> request_nonce() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("could not read the system's random source");
  return core::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string host_with_port(std::string_view address) {
  Uri uri = parse_uri(address);
  return uri ? host_port_of(uri) : std::string();
}

}  // namespace tamlix::guards
