#include "phone/ask.hpp"

#include <time.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/url_query.hpp"
#include "phone/test_requests.hpp"
#include "upkeep/uploads.hpp"

namespace tamlix::phone {
namespace {

// The stored name without the 8 hex digits and the hyphen in front of it.
std::string display_name(const std::string& stored) {
  if (stored.size() < 9) return stored;
  // A 10th byte that continues a character would cut it in two.
  if (stored.size() > 9 && (static_cast<unsigned char>(stored[9]) & 0xC0) == 0x80) return stored;
  return stored.substr(9);
}

std::string today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  core::QueryPairReader reader{target.substr(question + 1)};
  while (auto pair = core::next_query_pair(reader))
    if (pair->first == name) return pair->second;
  return std::nullopt;
}

}  // namespace

std::expected<std::string, MissingUpload> ask_text_with_files(const std::filesystem::path& data_dir,
                                                              std::string_view prompt,
                                                              const std::vector<std::string>& ids) {
  std::vector<std::string> pieces;
  if (const std::string_view words = core::trim_text(prompt); !words.empty()) pieces.emplace_back(words);
  std::string lines;
  for (const std::string& id : ids) {
    const auto path = upkeep::uploads_path(data_dir, id);
    if (!path) return std::unexpected(MissingUpload{id});
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (!lines.empty()) lines += "\n";
    lines += upkeep::line_for(display_name(path->filename().string()), *path, ec ? 0 : size);
  }
  pieces.push_back(std::move(lines));
  std::string text;
  for (const auto& piece : pieces) text += (text.empty() ? "" : "\n\n") + piece;
  return text;
}

void handle_api_ask(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return error_reply(reply, 400, R"(send {"prompt": "what you want to say"})");
  std::vector<std::string> files;
  std::string prompt;
  if (body.is_object()) {
    if (body.contains("files") && !body["files"].is_null()) {
      const Json& given = body["files"];
      const bool ids = given.is_array() && std::all_of(given.begin(), given.end(), [](const Json& f) { return f.is_string(); });
      if (!ids) return error_reply(reply, 400, "files are the ids api/upload gave back");
      for (const Json& f : given) files.push_back(f.get<std::string>());
    }
    if (body.contains("prompt") && body["prompt"].is_string()) prompt = body["prompt"].get<std::string>();
  }
  if (files.size() > kMaxAskFiles) return error_reply(reply, 400, fmt::format("at most {} files on one message.", kMaxAskFiles));
  std::optional<std::string> text;
  if (!files.empty()) {
    auto built = ask_text_with_files(context.config_dir, prompt, files);
    if (!built)
      return error_reply(reply, 400,
                         fmt::format("that attachment isn't on this computer any more ({}). attach it again.", built.error().id));
    text = std::move(*built);
  }
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200, log_test_request(context.config_dir, "api/ask", text.value_or(prompt), *why));
  if (text) body["prompt"] = *text;
  if (!context.host->phone_message_intake) return error_reply(reply, 503, kNotReadySentence);
  auto answer = context.host->phone_message_intake(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!answer) return error_reply(reply, answer.error().status, answer.error().sentence);
  json_reply(reply, 200, *answer);
}

void handle_api_upload(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const std::uint64_t announced = content_length_value(header_value(request.headers, "content-length"));
  if (request.body.size() < announced) return error_reply(reply, 400, "the file didn't arrive whole. attach it again.");
  if (request.body.empty()) return error_reply(reply, 400, "that file is empty.");
  const std::string name = upkeep::safe_upload_name(query_value(request.path, "name").value_or(""),
                                                    header_value(request.headers, "content-type").value_or(""));
  auto hex = core::random_hex(4);
  if (!hex) return error_reply(reply, 500, kFailedSentence);
  const std::string date = today_local();
  const std::string id = fmt::format("{}/{}-{}", date, *hex, name);
  const std::filesystem::path folder = context.config_dir / "uploads" / date;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A new file of its own (exclusive, private from its first byte): an upload never replaces another.
  auto fd = core::sys::open(folder / (*hex + "-" + name),
                            {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0600});
  if (!fd) return error_reply(reply, 500, kFailedSentence);
  if (!core::sys::write_all(*fd, request.body, folder) || !fd->close(folder)) {
    std::filesystem::remove(folder / (*hex + "-" + name), ec);
    return error_reply(reply, 500, kFailedSentence);
  }
  json_reply(reply, 200, Json{{"id", id}, {"name", name}, {"size", request.body.size()}});
}

}  // namespace tamlix::phone
