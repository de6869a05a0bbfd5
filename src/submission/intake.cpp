#include "submission/intake.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::submission {

namespace {

// A form value in double quotes, so that a ";" or "," in a name is no field separator.
std::string form_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  const std::string h(host);
  if (core::ascii_lower(h) == "localhost") return true;
  GInetAddress* ip = g_inet_address_new_from_string(h.c_str());
  if (!ip) return false;
  const bool loopback = g_inet_address_get_is_loopback(ip);
  g_object_unref(ip);
  return loopback;
}

Result<IntakeAnswer> intake_curl(const std::filesystem::path& data_dir, std::string_view intake, std::string_view method,
                                 std::string_view path, const std::optional<std::string>& token,
                                 const std::optional<Json>& body, const std::optional<PackageBody>& package) {
  const std::string host = core::address_host(intake);
  core::CurlCall call;
  call.address = std::string(intake) + std::string(path);
  call.method = std::string(method);
  const bool quick = method == "GET" && !token && (path == "me" || path == "content-questions" || path == "agreement");
  call.limits = {"--max-time", quick ? "8" : "300", "--connect-timeout", "10"};
  if (package) {
    // A large package may take long; only a stalled transfer is given up.
    call.limits = {"--speed-limit", "4096", "--speed-time", "120", "--connect-timeout", "10"};
    call.form.push_back(fmt::format("package=@{};type=application/vnd.tamlix.app+zip;filename={}",
                                    form_quoted(package->file.string()), form_quoted(package->file_name)));
    call.form_strings.push_back("listing=" + package->listing);
  }
  call.proto = "=https";
  if (call.address.starts_with("http://")) {
    if (!is_loopback_host(core::url_host(intake))) return fail("the App Store's intake must be https");
    call.proto = "=http";
  }
  call.token = token;
  call.token_dir = data_dir / "submit";
  call.token_prefix = "auth-";
  if (body) call.json_body = core::json::dump_compact(*body);
  const auto answer = TAMLIX_TRY(core::curl_call(call));
  if (!answer) return fail(fmt::format("couldn't reach the App Store's intake ({})", host));
  core::debug_line(fmt::format("submit: {} {} {} -> {}", method, host, path.substr(0, path.find('?')), answer->status));
  auto parsed = core::json::parse_text(answer->body);
  return IntakeAnswer{answer->status, parsed ? std::move(*parsed) : Json()};
}

std::string intake_error_text(std::uint16_t status, const Json& body) {
  if (body.is_object())
    if (auto m = body.find("message"); m != body.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
      return m->get<std::string>();
  if (status == 401) return "sign in again: the App Store signed you out";
  if (status == 404) return "the App Store's intake isn't at that address";
  if (status == 413) return "the package is too large for the App Store (2 GiB)";
  return fmt::format("the App Store's intake answered {}", status);
}

}  // namespace tamlix::submission
