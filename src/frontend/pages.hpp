#pragma once
// Serving our own pages: which file answers a request path, what type it is
// served as, and the content security policy an HTML page is sent with.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::frontend {

// The policy every page of our own origin runs under, before its completion.
extern const std::string_view kContentSecurityPolicy;

// The marker a page carries in a style element's nonce attribute, replaced by
// a fresh number on every load.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TAMLIX_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__TAMLIX_SCRIPT_NONCE__";

// The path of the file that answers a request: one trailing "/" off,
// percent-decoded, "" meaning index.html; then the path, the path with
// ".html", the path with "/index.html", and index.html, the first that
// `exists` knows. None when not even index.html exists.
std::optional<std::string> page_for_request(std::string_view request_path,
                                            const std::function<bool(const std::string&)>& exists);

// The content type: a known binary format by the body's first bytes (PNG,
// WOFF2, MP4 and the like), else by the path's extension ("text/html" for
// anything unknown).
std::string content_type_of(std::string_view path, std::string_view body);

struct CompletedPage {
  std::string text;    // the page with its nonce placeholders filled in
  std::string policy;  // the Content-Security-Policy header
};

// Completes the policy for one HTML page: the script hash sources and a
// nonce for each script placeholder go to script-src, a nonce for each style
// placeholder to style-src. `random64` draws each nonce.
CompletedPage complete_page(std::string_view policy, std::string_view page, const std::vector<std::string>& script_hashes,
                            const std::function<unsigned long long()>& random64);

}  // namespace tamlix::frontend
