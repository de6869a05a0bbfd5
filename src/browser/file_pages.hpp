#pragma once
// Local files in drawer tabs. A file address or a full path becomes what the
// tab loads: a formatted page for source and Markdown files, the loopback
// address of a local site server for an HTML page (so its stylesheets,
// scripts and pictures load), or the file itself. Every folder or file a tab
// may then read is recorded in the page folders first.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/tab_port.hpp"

namespace tamlix::browser {

// Not local (none), the address the tab loads, or the refusal.
Result<std::optional<std::string>> local_url(std::string_view text, const std::filesystem::path& home);

// The file a formatted view (a source or Markdown file drawn as a page in
// the previews folder) shows; none for any other path. The tab names that
// file, never the view written for it.
std::optional<std::filesystem::path> formatted_view_source(const std::filesystem::path& page);

// What the drawer's file scheme answers for one of its addresses: a file to
// send, or (for a folder) a page listing it. Only what the page folders let
// a tab read is answered.
using core::FilePageReply;
Result<FilePageReply> serve_file_page(std::string_view address);

}  // namespace tamlix::browser
