#pragma once
// The page on screen in the browser drawer, seen as an app: a page of an app
// folder on this computer, a page that runs code but has no folder yet, or
// neither; and running that folder as an app.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_runtime/app_views.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

struct DrawerPageApp {
  std::string kind;  // "app" or "page"
  std::string url;
  std::string name;
  std::string id;
  std::string shown;
  bool listed = false;
  std::optional<std::string> update_of;
};
TAMLIX_RECORD(DrawerPageApp, (kind, req), (url, req), (name, req), (id, req), (shown, req), (listed, req),
              (update_of, opt));

// Where a drawer page is: the owner's folders and HQ.
struct DrawerPlaces {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  std::filesystem::path hq_root;
};

// The local file an address shows: a file: address, or a page of one of our
// own site servers on 127.0.0.1.
std::optional<std::filesystem::path> drawer_page_url_kind(std::string_view address);
std::optional<std::filesystem::path> drawer_page_root(const std::filesystem::path& page,
                                                      const std::filesystem::path& home,
                                                      const std::filesystem::path& hq_root);
// The app folder that holds the page: five folders up at most, never the home folder or HQ itself.
std::optional<std::filesystem::path> drawer_page_folder(const std::filesystem::path& page,
                                                        const std::filesystem::path& home,
                                                        const std::filesystem::path& hq_root);

std::optional<DrawerPageApp> drawer_page_app(const DrawerPlaces& places, const std::string& address);

// Adds the page's app folder to Apps → Local, runs it, and opens it when asked; the app's id.
Result<std::string> drawer_app_run(const DrawerPlaces& places, const std::string& address, bool open,
                                   const RouteFunction& route);

}  // namespace tamlix::app_runtime
