#pragma once
// Downloads from drawer tabs: always into the owner's Downloads folder, under
// a name made safe and unique there, announced to the main window when they
// end. A download starts by itself only from an address the owner opened in
// that tab or right after his click in it (at most a few a minute); any other
// waits for his answer. A tab opened only to fetch a file is closed again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

// ("report", ".pdf"); "backup.tar.gz" is ("backup", ".tar.gz").
std::pair<std::string, std::string> split_file_name(std::string_view name);
std::string download_site(const core::WebUrl& url);
// The last part of the suggested destination made a file name ("download" at worst).
std::string safe_download_name(std::string_view suggested);
// The name itself when free in the folder, else "name (n).ext".
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view name);
// The owner's Downloads folder, made when missing; none without a home folder.
std::optional<std::filesystem::path> downloads_folder();

// The destination, or none to refuse (cancel) the download.
using DownloadAnswer = std::function<void(std::optional<std::filesystem::path> destination)>;

// A view asks for a download: `key` names the download for its whole life,
// `source` is the view's label ("browser-3", or "popup 2" for a pop-up).
// `answer` is called at once, or after the owner's answer for a download he is asked about.
void download_requested(std::uint64_t key, std::string_view source, std::string_view address,
                        std::string_view suggested, DownloadAnswer answer);
// The download ended (its final path when the view knows one).
void download_finished(std::uint64_t key, std::string_view source, std::string_view address,
                       const std::optional<std::filesystem::path>& final_path, bool ok);

struct DownloadAsk {
  std::uint64_t id = 0;
  std::uint32_t tab = 0;
  std::string site;
  std::string name;
};
TAMLIX_RECORD(DownloadAsk, (id), (tab), (site), (name));

// The owner's answer to a download he was asked about.
Result<void> browser_download_decide(std::uint64_t id, bool allow);
std::optional<DownloadAsk> download_pending();
// Forgets the downloads every tab started this minute and those waiting for him (a fresh drawer).
void forget_downloads();

}  // namespace tamlix::browser
