/*
 * Checks a review on this computer, posts it to the online store and turns every outcome into one
 * JSON reply. post_review runs the local checks first and only then asks for the reviewer token,
 * so a review refused here neither creates a token nor reaches the network. send_review makes the
 * request, and review_answer words what came back. The token file under the data folder outlives
 * the call, and later posts read the same one.
 */
#include "store/store_reviews.hpp"

#include <glib.h>

#include <cmath>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "store/app_origin.hpp"
#include "store/store_download.hpp"
#include "store/store_source.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

constexpr std::string_view kNotFromTheStore =
    "Get the app from the App Store first: only an app installed from it can be reviewed here";

// The recorded address must equal the one in use now, so an app installed from another store
// address is refused even though it came from a catalog.
bool from_this_app_store(const fs::path& data_dir, std::string_view id, const std::string& address) {
  const auto origin = installed_app_origin(data_dir, id);
  return origin && origin->source == "catalog" && origin->trust_read && origin->store == "store" &&
         origin->store_address == address;
}

// The upper and lower bounds and the floor test let 4 and 4.0 through but stop 0, 4.5 and 6, so
// post_review can cast the value to an integer without losing anything.
bool whole_stars(const Json& review) {
  if (!review.is_object() || !review.contains("stars") || !review["stars"].is_number()) return false;
  const double stars = review["stars"].get<double>();
  return stars >= 1.0 && stars <= 5.0 && stars == std::floor(stars);
}

// The token kept for this installation, else a new one kept from now on.
// Two first reviews at once settle on the one that reached the file first.
Result<std::string> reviewer_token(const fs::path& data_dir) {
  const fs::path file = data_dir / "apps" / "reviewer";
  // Trimming lets a token file that ends in a newline still count; text that fails
  // is_reviewer_token is treated as if no token were kept.
  const auto kept = [&]() -> std::optional<std::string> {
    auto text = core::read_text_or_error(file);
    if (!text) return std::nullopt;
    const std::string token(core::trim_text(*text));
    if (!is_reviewer_token(token)) return std::nullopt;
    return token;
  };
  if (auto token = kept()) return *token;
  // 32 random bytes take 43 base64url characters, inside the 32 to 128 that is_reviewer_token
  // accepts when the file is read next time.
  auto random = core::random_bytes(32);
  if (!random) return core::fail(fmt::format("couldn't make a reviewer token: {}", random.error()));
  const std::string token = core::base64url_encode(*random);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  // Creating the file only if it is absent decides a race: the loser gets false here and reads the
  // winner's token below instead of overwriting it.
  if (TAMLIX_TRY(core::create_private_file_once(file, token))) return token;
  if (auto other = kept()) return *other;
  // What is there is no token: ours takes its place.
  TAMLIX_TRY(core::replace_private_file(file, token));
  return token;
}

// The store's answer as the owner reads it.
Json review_answer(const std::optional<core::CurlAnswer>& answer) {
  // A body that isn't JSON becomes a null value, so the object tests below fail quietly and the
  // status alone picks the sentence. The caller has already made sure that answer holds a value.
  const Json body = core::json::parse_text(answer->body).value_or(Json());
  if ((answer->status == 200 || answer->status == 201) && body.is_object() && body.contains("review") &&
      body["review"].is_object())
    return Json{{"ok", true}, {"review", body["review"]}};
  if (body.is_object() && body.contains("error") && body["error"] == "no-app")
    return review_error_reply("this app isn't in the online App Store yet, so it can't be reviewed");
  // The store's own message goes before the status sentences: a 429 with a message shows that
  // message, and one with a blank message falls through to the wording below.
  if (body.is_object() && body.contains("message") && body["message"].is_string()) {
    const std::string message(core::trim_text(body["message"].get<std::string>()));
    if (!message.empty()) return review_error_reply(message);
  }
  if (answer->status == 404) return review_error_reply("the App Store doesn't take reviews yet");
  if (answer->status == 429) return review_error_reply("that's a lot of reviews for one day: try again tomorrow");
  return review_error_reply(fmt::format("the store answered {}", answer->status));
}

// The path is appended straight to address, which therefore has to end in "/".
Result<Json> send_review(const std::string& address, std::string_view id,
                         const std::string& body, const std::string& token) {
  const std::string url = address + "reviews/v1/apps/" + store_path(id);
  const std::string host = core::address_host(url);
  // In curl's protocol syntax "=https" permits https and nothing else. Plain http is allowed just
  // for a local host, so the token doesn't cross a network unencrypted.
  std::string proto = "=https";
  if (url.starts_with("http://")) {
    if (!core::is_local_host(core::url_host(url))) return core::fail("the App Store's address must be https");
    proto = "=http";
  }
  // The limits are 18 seconds in all, at most 10 of them for connecting, and an answer of no more
  // than 1 MiB.
  core::CurlCall call{.address = url,
                      .method = "POST",
                      .limits = {"--max-time", "18", "--connect-timeout", "10", "--max-filesize", "1048576"},
                      .proto = proto,
                      .token = token,
                      .token_header = "X-Tamlix-Reviewer: ",
                      .json_body = body,
                      .form = {},
                      .form_strings = {}};
  const auto answer = TAMLIX_TRY(core::curl_call(call));
  // A failure inside the Result has already been passed up with its own text; an empty answer is
  // the separate case of a store that gave no reply.
  if (!answer) return core::fail(fmt::format("the App Store couldn't be reached ({})", host));
  // The log line gets the host and a shortened path, leaving out the app id and the token.
  core::debug_linef("reviews: POST {} reviews/v1/apps/… -> {}", host, answer->status);
  return review_answer(answer);
}

}  // namespace

Json review_error_reply(std::string_view sentence) { return Json{{"ok", false}, {"error", std::string(sentence)}}; }

bool is_reviewer_token(std::string_view text) {
  if (text.size() < 32 || text.size() > 128) return false;
  for (char c : text)
    if (!core::is_ascii_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

Result<std::string> review_text_field(const Json& review, std::string_view key, std::size_t maximum,
                                      std::string_view label) {
  std::string text;
  if (review.is_object()) {
    const auto it = review.find(std::string(key));
    if (it != review.end() && it->is_string()) text = std::string(core::trim_text(it->get<std::string>()));
  }
  // The limit counts characters, not bytes: a title of 80 two-byte letters is 160 bytes long and
  // still fits a maximum of 80.
  if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) > static_cast<glong>(maximum))
    return core::fail(fmt::format("the {} is longer than {} characters", label, maximum));
  return text;
}

Json post_review(const fs::path& data_dir, const fs::path& home, std::string_view id, const Json& review) {
  // The lambda gives the early returns of fail and TAMLIX_TRY one place to end up, where an error
  // sentence becomes an ordinary reply; callers of post_review never see a Result.
  const auto fields = [&]() -> Result<Json> {
    if (!core::is_valid_app_id(id)) return core::fail("not an app id");
    const auto source = app_store_source(data_dir, home);
    if (!source) return core::fail("the App Store isn't on this computer");
    if (source->kind == StoreSource::Kind::folder) return core::fail("reviews need the online App Store");
    if (!from_this_app_store(data_dir, id, source->address)) return core::fail(std::string(kNotFromTheStore));
    if (!whole_stars(review)) return core::fail("pick one to five stars");
    Json body = Json::object();
    body["stars"] = static_cast<std::uint64_t>(review["stars"].get<double>());
    body["title"] = TAMLIX_TRY(review_text_field(review, "title", 80, "title"));
    body["text"] = TAMLIX_TRY(review_text_field(review, "text", 2000, "review"));
    body["name"] = TAMLIX_TRY(review_text_field(review, "name", 40, "name"));
    body["build"] = installed_app_origin(data_dir, id)->build;
    const std::string token = TAMLIX_TRY(reviewer_token(data_dir));
    // The result is held here and not unwrapped with TAMLIX_TRY, which would return on failure
    // before the cached reviews are dropped.
    auto sent = send_review(source->address, id, body.dump(), token);
    // The store page fetches this app's reviews fresh, whatever came of the post.
    if (auto path = clean_store_path(fmt::format("reviews/{}.json", id))) {
      std::error_code ec;
      // The error code is ignored because a missing cache file is normal and must not change the
      // answer to the review.
      fs::remove(store_cache_file(data_dir, *source, *path), ec);
    }
    return sent;
  }();
  return fields ? *fields : review_error_reply(fields.error());
}

}  // namespace tamlix::store
