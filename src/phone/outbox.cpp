/*
 * Answers the phone's two outbox requests by handing the work to phone_outbox and shaping the
 * result as a reply. Downloads are looked up under the data directory, while Done works on the
 * configuration directory.
 */
#include "phone/outbox.hpp"

#include "phone/pieces.hpp"
#include "phone/test_requests.hpp"
#include "phone_outbox/phone_outbox.hpp"

namespace tamlix::phone {

void serve_outbox_file(PhoneReply& reply, const std::filesystem::path& data_dir, std::string_view query) {
  // The first "id=" pair counts, as sent: an id is plain hexadecimal digits.
  const auto id = first_query_value(query, "id=");
  if (!id) return not_found_reply(reply);
  // The query is rebuilt from the one id found, so its other pairs never reach the lookup.
  auto file = phone_outbox::outbox_file(data_dir, "id=" + std::string(*id));
  if (!file) return not_found_reply(reply);
  reply = PhoneReply{};
  reply.status = 200;
  reply.body = std::move(file->bytes);
  reply.content_type = std::move(file->content_type);
  reply.headers.emplace_back("Content-Disposition", std::move(file->disposition));
}

void handle_api_outbox_done(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const Json body = Json::parse(request.body, nullptr, false);
  // A test request gets its ok before the outbox is touched, so the item stays.
  if (request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200, Json{{"ok", true}, {"test", true}});
  json_reply(reply, 200, Json{{"ok", phone_outbox::outbox_done(context.config_dir, body)}});
}

}  // namespace tamlix::phone
