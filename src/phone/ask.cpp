/*
 * Takes three kinds of post from the phone's page: a message, a file and a recording. A file has
 * to be uploaded before the message that names it, because the message carries only the ids the
 * upload answered with, and these are turned into attachment lines before the host gets the text.
 * Each handler turns away a request that is not from the page before it reads the body. The host's
 * part is reached through optional hooks, and an unset one is answered with 503.
 */
#include "phone/ask.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/url_query.hpp"
#include "phone/test_requests.hpp"
#include "upkeep/uploads.hpp"

namespace tamlix::phone {
namespace {

// Takes the whole request target, path included, and returns the value of the first pair with that
// name; a target without "?" has none.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  core::QueryPairReader reader{target.substr(question + 1)};
  while (auto pair = core::next_query_pair(reader))
    if (pair->first == name) return pair->second;
  return std::nullopt;
}

}  // namespace

// One id without a path fails the whole text, so a message never goes out with some of its files
// dropped. Call it with at least one id: with none, the empty list of lines is still joined on and
// "hi" would end in two stray newlines.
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
    // A file whose size can't be read is still listed, with size 0.
    lines += upkeep::line_for(upkeep::upload_display_name(path->filename().string()), *path, ec ? 0 : size);
  }
  pieces.push_back(std::move(lines));
  std::string text;
  // The words "look" with two files give "look", an empty line, then the two file lines; with no
  // words the text starts at the first file line.
  for (const auto& piece : pieces) text += (text.empty() ? "" : "\n\n") + piece;
  return text;
}

void handle_api_ask(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  Json body = Json::parse(request.body, nullptr, false);
  // Only text that isn't JSON is refused here. Valid JSON that is no object goes on with no files
  // and an empty prompt, and reaches the host as it came.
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
  // Six files pass and a seventh is refused, before any id is looked up.
  if (files.size() > kMaxAskFiles) return error_reply(reply, 400, fmt::format("at most {} files on one message.", kMaxAskFiles));
  std::optional<std::string> text;
  if (!files.empty()) {
    auto built = ask_text_with_files(context.config_dir, prompt, files);
    if (!built)
      return error_reply(reply, 400,
                         fmt::format("that attachment isn't on this computer any more ({}). attach it again.", built.error().id));
    text = std::move(*built);
  }
  // This comes after the ids are resolved, so a test request with a missing upload still gets the
  // 400, and before the intake, so the host never sees a test message.
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200, log_test_request(context.config_dir, "api/ask", text.value_or(prompt), *why));
  // Text is set only when files were named, which needs an object body, so assigning the key is
  // valid here. The other keys of the body travel on to the host unchanged.
  if (text) body["prompt"] = *text;
  if (!context.host->phone_message_intake) return error_reply(reply, 503, kNotReadySentence);
  // Invalid UTF-8 in the body is replaced while dumping; the default handler would throw instead.
  auto answer = context.host->phone_message_intake(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!answer) return error_reply(reply, answer.error().status, answer.error().sentence);
  json_reply(reply, 200, *answer);
}

void handle_api_upload(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const std::uint64_t announced = content_length_value(header_value(request.headers, "content-length"));
  // A body shorter than its announced length was cut off on the way: 4096 bytes of an announced
  // 5000 are refused, so no half file is kept.
  if (request.body.size() < announced) return error_reply(reply, 400, "the file didn't arrive whole. attach it again.");
  if (request.body.empty()) return error_reply(reply, 400, "that file is empty.");
  auto stored = upkeep::keep_upload(context.config_dir, query_value(request.path, "name").value_or(""),
                                    header_value(request.headers, "content-type").value_or(""), request.body,
                                    upkeep::upload_date());
  if (!stored) return error_reply(reply, 500, kFailedSentence);
  json_reply(reply, 200, Json{{"id", stored->id}, {"name", stored->name}, {"size", stored->size}});
}

void handle_api_dictate(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const std::uint64_t announced = content_length_value(header_value(request.headers, "content-length"));
  if (request.body.empty() || request.body.size() < announced)
    return error_reply(reply, 400, "the recording didn't arrive whole. try again.");
  if (!context.host->phone_dictate) return error_reply(reply, 503, kNotReadySentence);
  // A failure of the dictation itself is a 502 with the host's own sentence, apart from the 503
  // for a host without the hook.
  auto words = context.host->phone_dictate(request.body);
  if (!words) return error_reply(reply, 502, words.error());
  json_reply(reply, 200, Json{{"text", *words}});
}

}  // namespace tamlix::phone
