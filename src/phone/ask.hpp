#pragma once
// The phone's message to her (api/ask) and the files it names, handed over
// beforehand (api/upload).
#include "phone/link.hpp"

namespace tamlix::phone {

inline constexpr std::size_t kMaxAskFiles = 6;

// POST api/ask: the owner's words and up to six uploads, handed to the
// host's message intake; a test request is logged instead.
void handle_api_ask(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// POST api/upload?name=<file name>: the body kept as uploads/<date>/<8 hex>-<safe name>
// in the data folder (0600); answers {id, name, size}.
void handle_api_upload(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// POST api/dictate: a recording (WAV) from the phone's microphone, answered
// with its words, {"text"}, for the composer; nothing reaches her.
void handle_api_dictate(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// The message text for an ask with files: the trimmed words, an empty line,
// then one attachment line per upload; or the id that names no upload.
struct MissingUpload {
  std::string id;
};
std::expected<std::string, MissingUpload> ask_text_with_files(const std::filesystem::path& data_dir,
                                                              std::string_view prompt,
                                                              const std::vector<std::string>& ids);

}  // namespace tamlix::phone
