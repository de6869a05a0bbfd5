#pragma once
// The browser drawer's tab views as the areas reach them. Each drawer tab's
// page is a child web view of the main window, labelled "browser-" and the
// tab's id; the window module (loaded only for the window run) makes them and
// installs this port. Every member may be called from any thread: the module
// carries the work to the main thread, and only the members that answer
// something wait for it (each within its own limit). Without a port (the
// command-line modes, tests without a fake) every call answers that there is
// no browser in this run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::core {

// A page script a tab gets before any script of the page runs.
struct TabScript {
  std::string source;
  bool all_frames = false;  // else the top frame only
};

// What a tab's view is made with.
struct TabViewBuild {
  std::uint32_t tab = 0;
  std::string url;  // the address to load ("file:" addresses load through the drawer's own scheme)
  double x = 0, y = 0, width = 0, height = 0;
  bool protected_tab = false;  // memory-only website data
  std::vector<TabScript> scripts;
};

// What a tab's view says about its page's connection.
struct TabTls {
  bool answered = false;        // the view answered at all
  bool has_certificate = false;  // the page holds a server certificate
  bool insecure_parts = false;   // parts of a secure page came over plain http
  std::optional<std::string> subject;  // the site's own certificate
  std::optional<std::string> issuer;   // the certificate that issued it
};

struct TabViewPort {
  // Makes the tab's view at the rectangle and starts loading its address;
  // waits for the main thread (at once when called there).
  std::function<Result<void>(const TabViewBuild& build)> build;
  // Whether the tab has a view now.
  std::function<bool(std::uint32_t tab)> exists;
  std::function<Result<void>(std::uint32_t tab, double x, double y, double width, double height)> place;
  std::function<Result<void>(std::uint32_t tab)> show;
  // Hides the view and parks it off screen.
  std::function<Result<void>(std::uint32_t tab)> hide;
  // Runs a script in the tab's top frame without waiting for it.
  std::function<Result<void>(std::uint32_t tab, const std::string& script)> run_script;
  // Runs a script in the tab's top frame and waits at most `limit` for its
  // answer: the text it returns ("null" for anything but a string).
  std::function<Result<std::string>(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit)>
      script_answer;
  std::function<Result<void>(std::uint32_t tab, const std::string& url)> navigate;
  // Runs a script in the tab's top frame in the agents' own script world
  // ("tamlix-agent", apart from the page's scripts) and waits at most `limit`:
  // the string it returns, else "the page answered nothing". May be left out.
  std::function<Result<std::string>(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit)>
      agent_script_answer;
  std::function<Result<void>(std::uint32_t tab)> reload;
  // Runs a script in the tab's top frame in the password keeper's own script
  // world ("tamlix-tessmoor-save"), without waiting. May be left out.
  std::function<Result<void>(std::uint32_t tab, const std::string& script)> keeper_script;
  // The bytes of the page's main resource as the view loaded it, waiting at
  // most `limit`. May be left out.
  std::function<Result<std::string>(std::uint32_t tab, std::chrono::milliseconds limit)> main_resource;
  // The page saved whole as one archive (MHTML here), waiting at most `limit`. May be left out.
  std::function<Result<std::string>(std::uint32_t tab, std::chrono::milliseconds limit)> web_archive;
  // Gives the view the keyboard.
  std::function<Result<void>(std::uint32_t tab)> focus;
  // Closes the view and frees its place in the window.
  std::function<Result<void>(std::uint32_t tab)> close;
  // The address the view shows now; none when it has none or did not answer within `limit`.
  std::function<std::optional<std::string>(std::uint32_t tab, std::chrono::milliseconds limit)> current_url;
  // The page's certificate and mixed content; none when the view did not answer within `limit`.
  std::function<std::optional<TabTls>(std::uint32_t tab, std::chrono::milliseconds limit)> tls;
};

// A tab's web view label, "browser-" and its id, and the id a label names
// ("+" allowed before the digits).
std::string tab_label(std::uint32_t id);
std::optional<std::uint32_t> tab_id_of_label(std::string_view label);

// Installs the port (a member left empty is refused with a sentence naming it).
Result<void> install_tab_view_port(TabViewPort port);
void remove_tab_view_port();
bool has_tab_views();

// The port's calls; without a port "there is no browser in this run" (and
// false or none for the queries).
Result<void> build_tab_view(const TabViewBuild& build);
bool tab_view_exists(std::uint32_t tab);
Result<void> place_tab_view(std::uint32_t tab, double x, double y, double width, double height);
Result<void> show_tab_view(std::uint32_t tab);
Result<void> hide_tab_view(std::uint32_t tab);
Result<void> run_tab_script(std::uint32_t tab, const std::string& script);
Result<std::string> tab_script_answer(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit);
Result<void> navigate_tab_view(std::uint32_t tab, const std::string& url);
Result<std::string> tab_agent_script_answer(std::uint32_t tab, const std::string& script,
                                            std::chrono::milliseconds limit);
Result<void> reload_tab_view(std::uint32_t tab);
// The page's main resource and its archive; a view that did not answer
// within `limit` gives "the page did not answer in time (it may be loading)".
Result<void> run_tab_keeper_script(std::uint32_t tab, const std::string& script);
Result<std::string> tab_main_resource(std::uint32_t tab, std::chrono::milliseconds limit);
Result<std::string> tab_web_archive(std::uint32_t tab, std::chrono::milliseconds limit);
Result<void> focus_tab_view(std::uint32_t tab);
Result<void> close_tab_view(std::uint32_t tab);
std::optional<std::string> tab_view_url(std::uint32_t tab, std::chrono::milliseconds limit);
std::optional<TabTls> tab_view_tls(std::uint32_t tab, std::chrono::milliseconds limit);

}  // namespace tamlix::core
