#pragma once
// Her files opened on the phone: POST api/page turns a path she made or named
// into an address under "/v/<token>/", and the "/v/" route serves that
// file's folder for the hour the token lives, so a page opens with its style
// sheets, scripts and pictures; any file goes from where it lies, by range.
#include <filesystem>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

void handle_api_page(PhoneReply& reply, const std::string& body, const PhoneContext& context);

// GET "/v/<token>/<file>": `rest` is the path after "/v/", query included.
void serve_phone_preview(PhoneReply& reply, const PhoneRequest& request, std::string_view rest);

// Whether her last 300 transcript lines name the path (as written or as a file: address).
bool path_in_her_replies(const std::filesystem::path& data_dir, std::string_view path);

}  // namespace tamlix::phone
