#pragma once
// Who may call the core: the decision about one page call, made before any
// command runs. It fails closed: a call is let through only from the top
// document of one of our own pages, with an Origin header naming our origin.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::dispatch {

inline constexpr std::string_view INSTALLED_APP_REFUSAL = "an installed app can't call Tamlix";
inline constexpr std::string_view FOREIGN_ORIGIN_REFUSAL = "only Tamlix's own pages can call Tamlix";

// Label prefixes of the web views the core makes for installed apps (their
// windows, views and hidden background pages) and for checkout pages.
inline constexpr std::string_view REFUSED_LABEL_PREFIXES[] = {"vapp-", "vappbg-", "appview-", "checkout-"};

enum class GateVerdict {
  pass,
  installed_app,   // refused with INSTALLED_APP_REFUSAL
  foreign_origin,  // refused with FOREIGN_ORIGIN_REFUSAL
};

struct CallOrigin {
  std::string_view label;                      // the calling web view's label
  std::optional<std::string_view> origin;      // the request's Origin header
  bool top_frame = false;                      // the call came from the web view's top document
  std::optional<std::string_view> current_url; // the web view's current address, when known
};

// The decision, in order: an app's label, then a web view showing an app's
// page, refuse as an installed app; then anything but a top-frame call whose
// Origin, trimmed, equals one of `own_origins` byte for byte is refused as
// foreign: a missing header, one holding bytes other than tab and space to
// tilde, and an empty list of own origins all refuse.
GateVerdict judge_call_origin(const CallOrigin& call, std::span<const std::string> own_origins);

// The origin of our pages on their private scheme: "{scheme}://localhost"
// (the only form WebKit gives a page of a custom scheme).
std::vector<std::string> own_origins_for(std::string_view scheme);

// The Origin value trimmed of surrounding white space, or none when it holds
// a byte other than tab or space to tilde.
std::optional<std::string_view> clean_origin(std::string_view value);

// 1 to 64 characters of a-z, 0-9 and "-", with no "-" at either end.
bool is_valid_app_id(std::string_view id);

// The id of the installed app whose page the address is: the scheme
// "zorvapp", the id as the host, or as the first path segment when the host
// is empty, "localhost" or ends in ".localhost". Nothing for any other address.
std::optional<std::string> app_url(std::string_view address);

}  // namespace tamlix::dispatch
