#include "phone/file_page.hpp"

#include <fmt/format.h>

#include "browser/browser_pins.hpp"
#include "core/code_view.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "lists/transcript.hpp"
#include "page_tools/preview_path.hpp"
#include "page_tools/served_previews.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

// Her pages run their own scripts, but in an origin of their own: nothing in
// them can reach the link's page, its address or its API (a page an agent
// wrote would otherwise find the link's token). No other site frames them.
constexpr std::string_view kHerPagePolicy =
    "sandbox allow-scripts allow-forms allow-popups allow-popups-to-escape-sandbox allow-modals allow-downloads; "
    "frame-ancestors 'self'";

bool pinned_file(const fs::path& data_dir, std::string_view path, const fs::path& home) {
  const auto key = browser::pin_key(path, home);
  if (!key || !key->local) return false;
  for (const browser::Pin& pin : browser::read_browser_pins(data_dir))
    if (pin.local && pin.url == key->url) return true;
  return false;
}

// The folder the phone may open the file in: the preview rules first; a file
// of another kind only when she named it lately or it is pinned, and then the
// same rules of place, plain file and no link.
Result<page_tools::PreviewFileAnswer> phone_file(const fs::path& data_dir, const std::string& path,
                                                 const fs::path& home, const fs::path& hq) {
  auto previewable = page_tools::preview_file_answer(path, home, hq);
  if (previewable) return previewable;
  if (!path_in_her_replies(data_dir, path) && !pinned_file(data_dir, path, home)) return previewable;
  const fs::path given = TAMLIX_TRY(page_tools::check_sendable_file(path, home, hq, page_tools::FileKinds::any_kind));
  const fs::path file = TAMLIX_TRY(page_tools::plain_file_in_root(given, home, hq));
  return page_tools::served_file_answer(file, home, hq);
}

}  // namespace

bool path_in_her_replies(const fs::path& data_dir, std::string_view path) {
  if (path.empty()) return false;
  auto lines = lists::read_transcript_lines(data_dir / "transcript.jsonl", 300);
  if (!lines) return false;
  const std::string address = "file://" + std::string(path);
  for (const core::Turn& t : *lines)
    if (t.role == "dovrin" && (t.text.find(path) != std::string::npos || t.text.find(address) != std::string::npos))
      return true;
  return false;
}

void handle_api_page(PhoneReply& reply, const std::string& body, const PhoneContext& context) {
  const Json parsed = Json::parse(body, nullptr, false);
  std::string_view given;
  if (parsed.is_object())
    if (auto it = parsed.find("path"); it != parsed.end() && it->is_string()) given = it->get_ref<const std::string&>();
  given = core::trim_text(given);
  if (given.starts_with("file://")) given.remove_prefix(7);
  if (given.empty()) return error_reply(reply, 400, "no file named");
  const auto home = context.host->phone_home_folder ? context.host->phone_home_folder() : std::nullopt;
  if (!home) return error_reply(reply, 503, kNotReadySentence);
  const std::string path = core::decode_percent_text(given);
  auto served = phone_file(context.config_dir, path, *home, context.hq_root);
  if (!served) return error_reply(reply, 403, served.error());
  const std::string name = core::decode_percent_text(served->url_path);
  json_reply(reply, 200,
             Json{{"url", fmt::format("/v/{}/{}{}", served->token, served->url_path,
                                      core::drawer_formats_path(fs::path(name)) ? "?view=1" : "")}});
}

void serve_phone_preview(PhoneReply& reply, const PhoneRequest& request, std::string_view rest) {
  if (request.method != "GET" && request.method != "HEAD") return not_found_reply(reply);
  const std::string_view path = rest.substr(0, rest.find('?'));
  const auto range = header_value(request.headers, "range");
  page_tools::PreviewReply answer =
      page_tools::inject_preview_script(path, false, "/v", range ? std::optional<std::string_view>(*range) : std::nullopt);
  reply = PhoneReply{};
  reply.status = static_cast<std::uint16_t>(answer.status);
  reply.content_type = std::move(answer.content_type);
  reply.body = std::move(answer.body);
  for (auto& [name, value] : answer.headers)
    if (name == "Accept-Ranges" || name == "Content-Range") reply.headers.emplace_back(std::move(name), std::move(value));
  if (answer.stream) {
    reply.file = answer.stream->file;
    reply.file_offset = answer.stream->offset;
    reply.file_length = answer.stream->length;
  }
  reply.frame_same_origin = true;
  reply.csp = std::string(kHerPagePolicy);
  if (request.method == "HEAD") reply.head_only = true;
}

}  // namespace tamlix::phone
