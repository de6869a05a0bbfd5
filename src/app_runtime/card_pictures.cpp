/*
 * Answers image requests from app pages and from the built-in shop's cards. The query is read once
 * and sent down one of two paths: an installed app must hold the network permission, a shop
 * address must be one that a card asked for. Both paths then look in a cache folder under a name
 * hashed from the address, and on a miss they fetch, shrink, store and answer the picture. A
 * picture's type is judged from its bytes each time, so the cache keeps no record of it.
 */
#include "app_runtime/card_pictures.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>

#include "apps/installed.hpp"
#include "apps/screens.hpp"
#include "calendar/pictures.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/url_query.hpp"
#include "shop_picture/shop_picture.hpp"
#include "store/shop.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPictureAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";
constexpr std::uint64_t kFetchSecs = 10;
constexpr std::uint64_t kPageBytes = 3'000'000;
constexpr std::uint64_t kPictureBytes = 6'000'000;
// Larger than `kPictureBytes`, so a picture kept at its full fetched size can still be read back;
// a limit below that would have such pictures fetched again on each request.
constexpr std::size_t kCacheFileLimit = 8'000'000;

// 8 to 2048 bytes of https address with no white space and no control character.
bool picture_address_ok(std::string_view address) {
  if (address.size() < 8 || address.size() > 2048 || !address.starts_with("https://")) return false;
  // Must come before the loop, which decodes one character after another and relies on well-formed
  // UTF-8.
  if (!g_utf8_validate(address.data(), static_cast<gssize>(address.size()), nullptr)) return false;
  for (std::size_t i = 0; i < address.size();) {
    const char32_t c = core::next_utf8_char(address, i);
    // 127 to 159 are DEL and the C1 controls; the GLib test adds Unicode spaces such as the
    // no-break space, U+00A0.
    if (c < 32 || (c >= 127 && c <= 159) || g_unichar_isspace(static_cast<gunichar>(c))) return false;
  }
  return true;
}

AppResponse picture_response(calendar::Picture picture) {
  return AppResponse{std::move(picture.type), std::move(picture.bytes), std::nullopt, 200};
}

// Each thread seeds its own generator on first use, so requests running side by side draw numbers
// without a lock.
std::uint64_t work_number() {
  static thread_local std::mt19937_64 numbers{std::random_device{}()};
  return numbers();
}

}  // namespace

// A SHA-256 digest has 64 hex characters, so half of it, 128 bits, is kept; a shorter text comes
// back whole.
std::string digest_prefix32(std::string_view hex_digest) { return std::string(hex_digest.substr(0, 32)); }

AppResponse fetch_card_picture(const fs::path& data_dir, const std::string& id, std::string_view address,
                               bool is_page) {
  // These checks stand before the cache, so an app that has lost its network permission gets 403
  // even for a picture already kept.
  if (apps::qa_offline(id)) return text_response(403, "offline QA: external images are blocked");
  const auto app = apps::find_installed_app(data_dir, id);
  if (!app) return text_response(404, "not installed");
  if (std::find(app->permissions.begin(), app->permissions.end(), "network") == app->permissions.end())
    return text_response(403, "this app doesn't have the network permission");
  if (!picture_address_ok(address)) return text_response(400, "an https picture address only");

  // The page mark keeps a web page's picture apart from a picture at the very same address. A
  // change to the leading text gives every address a new name, and files kept under the old names
  // are no longer read.
  const std::string key = std::string("cut2:") + (is_page ? "page:" : "") + std::string(address);
  const fs::path folder = apps::app_data_path(data_dir, id) / "images";
  const std::string name = digest_prefix32(core::sha256_hex(key));
  // Kept bytes that no longer look like an image aren't answered: the code goes on to the fetch
  // and writes over them.
  if (auto cached = core::read_regular(core::FileBelow{folder, name}, {.max_bytes = kCacheFileLimit});
      cached && *cached)
    if (auto type = calendar::image_mime_sniff(**cached)) return picture_response({*type, std::move(**cached)});

  std::string picture_address(address);
  // A page takes two fetches, but the cache name stays that of the page's address, so a later hit
  // needs neither.
  if (is_page) {
    const auto page = core::http_fetch(address, kFetchSecs, kPictureAgent, kPageBytes, {});
    if (!page) return text_response(502, "the page didn't load");
    auto own = calendar::page_image_url(core::lossy_utf8(*page));
    if (!own) return text_response(404, "the page has no picture of its own");
    picture_address = std::move(*own);
  }
  auto bytes = core::http_fetch(picture_address, kFetchSecs, kPictureAgent, kPictureBytes, {});
  if (!bytes) return text_response(502, "the picture didn't load");
  const auto type = calendar::image_mime_sniff(*bytes);
  if (!type) return text_response(415, "that address isn't a picture");

  std::error_code ec;
  fs::create_directories(folder, ec);
  calendar::Picture picture{*type, std::move(*bytes)};
  // Shrinking comes before the write, so the cache holds the small picture; when it gives nothing,
  // the fetched bytes are kept and answered as they are.
  if (auto smaller = calendar::shrink_picture(picture.bytes, folder, work_number())) picture = std::move(*smaller);
  (void)core::write_bytes_atomic(folder / name, picture.bytes);  // answered anyway; fetched again next time
  return picture_response(std::move(picture));
}

AppResponse serve_card_picture(const fs::path& data_dir, std::string_view address, bool is_page) {
  if (!shop_picture::is_public_https_address(address)) return text_response(400, "an https picture address only");
  const std::string key = std::string(is_page ? "page:" : "u:") + std::string(address);
  const auto entry = store::card_picture(key);
  // The answer has two layers: no entry means that no card asked, while an entry without a value
  // is a card that gave no product page to fall back on.
  if (!entry) return text_response(403, "no card asked for that picture");
  const std::optional<std::string> product_page = *entry;

  const fs::path folder = data_dir / "card-pictures";
  const std::string name = digest_prefix32(core::sha256_hex("cut2:" + key));
  if (auto cached = core::read_regular(core::FileBelow{folder, name}, {.max_bytes = kCacheFileLimit});
      cached && *cached)
    if (auto type = calendar::image_mime_sniff(**cached)) return picture_response({*type, std::move(**cached)});

  auto picture = is_page ? shop_picture::fetch_product_picture(address) : shop_picture::fetch_picture(address);
  // The product page's picture is stored under the name of the address that failed, so the next
  // request for that address is a cache hit.
  if (!picture && !is_page && product_page) picture = shop_picture::fetch_product_picture(*product_page);
  if (!picture) return text_response(404, "no picture for that product");

  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto work = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  if (auto smaller = calendar::shrink_picture(picture->bytes, folder, work)) picture = std::move(*smaller);
  (void)core::write_bytes_atomic(folder / name, picture->bytes);  // answered anyway; fetched again next time
  return picture_response(std::move(*picture));
}

AppResponse card_picture_request(const fs::path& data_dir, const std::string& id, std::string_view query) {
  std::optional<std::string> picture, page;
  core::QueryPairReader reader{query};
  while (auto pair = core::next_query_pair(reader)) {
    // The first value of each name counts and `u` wins over `page`: with page=P, u=A and u=B in
    // the query, A is answered.
    if (pair->first == "u" && !picture) picture = std::move(pair->second);
    if (pair->first == "page" && !page) page = std::move(pair->second);
  }
  // The built-in shop is no installed app: its cards' pictures are answered
  // only when a card asked for them.
  const bool shop = id == "tamlix-shop";
  if (picture) return shop ? serve_card_picture(data_dir, *picture, false) : fetch_card_picture(data_dir, id, *picture, false);
  if (page) return shop ? serve_card_picture(data_dir, *page, true) : fetch_card_picture(data_dir, id, *page, true);
  return text_response(400, "an https picture address only");
}

}  // namespace tamlix::app_runtime
