/*
 * Stores ticks made on card checklists and serves the pictures that cards show. A tick is checked
 * for shape, written to the data folder and only then announced to the host. A picture is asked
 * for by app and address; the app decides which source fetches it, and the answer passes on only
 * if its type is one of four image kinds.
 */
#include "phone/cards.hpp"

#include <fmt/format.h>

#include "app_runtime/card_pictures.hpp"
#include "cards/card_checks.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "phone/pieces.hpp"
#include "phone/test_requests.hpp"

namespace tamlix::phone {
namespace {

// The shop built into the program; its cards' pictures are served from its own cache.
constexpr std::string_view kShopApp = "tamlix-shop";

// The prefix includes the "=", as in "app=". The value comes back percent-decoded, and an absent
// one stays apart from an empty one.
std::optional<std::string> query_piece(std::string_view query, std::string_view prefix) {
  const auto value = first_query_value(query, prefix);
  if (!value) return std::nullopt;
  return core::decode_percent_text(*value);
}

}  // namespace

void handle_api_card_check(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const Json body = Json::parse(request.body, nullptr, false);
  // The contains test has to run first: the body is const, and indexing a const object by a
  // missing key is undefined.
  const auto has = [&](const char* key, bool (Json::*is)() const noexcept) {
    return body.is_object() && body.contains(key) && (body[key].*is)();
  };
  // Card and check must be unsigned JSON integers, so -1 and 1.0 are both refused before the
  // conversions below.
  if (!has("key", &Json::is_string) || !has("card", &Json::is_number_unsigned) ||
      !has("check", &Json::is_number_unsigned) || !has("done", &Json::is_boolean))
    return error_reply(reply, 400, R"(send {"key", "card", "check", "done"})");
  const std::string key = body["key"].get<std::string>();
  const auto card = body["card"].get<std::uint64_t>();
  const auto check = body["check"].get<std::uint64_t>();
  const bool done = body["done"].get<bool>();
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200,
                      log_test_request(context.config_dir, "api/card-check",
                                       fmt::format("{}:{}:{} {}", key, card, check, done), *why));
  // The tick is stored before the host is told, so a refused tick is never announced; a host
  // without the hook still gets it stored.
  if (auto kept = cards::set_card_tick(context.config_dir, key, card, check, done); !kept)
    return error_reply(reply, 400, kept.error());
  if (context.host->notify_card_check) context.host->notify_card_check(key, card, check, done);
  json_reply(reply, 200, Json{{"ok", true}, {"done", done}});
}

void serve_card_image(PhoneReply& reply, const std::filesystem::path& data_dir, std::string_view query) {
  const auto app = query_piece(query, "app=");
  if (!app) return not_found_reply(reply);
  auto value = query_piece(query, "u=");
  // Noted before the value is replaced below: true means the address came from "page=" and not
  // "u=". When both are given, "u=" wins.
  const bool page = !value;
  if (!value) value = query_piece(query, "page=");
  if (!value) return not_found_reply(reply);
  const app_runtime::AppResponse answer = *app == kShopApp
                                              ? app_runtime::serve_card_picture(data_dir, *value, page)
                                              : app_runtime::fetch_card_picture(data_dir, *app, *value, page);
  // The failed fetch's body becomes the error sentence, made valid UTF-8 first because its bytes
  // may be anything.
  if (answer.status != 200) return error_reply(reply, answer.status, core::lossy_utf8(answer.body));
  const std::string_view type = answer.content_type;
  // The match is on the exact type, so other image kinds such as SVG, or a type with parameters
  // after it, get a 415.
  if (type != "image/webp" && type != "image/jpeg" && type != "image/png" && type != "image/gif")
    return error_reply(reply, 415, "not a picture");
  reply = PhoneReply{};
  reply.status = 200;
  reply.content_type = answer.content_type;
  reply.body = answer.body;
  reply.headers = {{"Cache-Control", "private, max-age=86400"}};
}

}  // namespace tamlix::phone
