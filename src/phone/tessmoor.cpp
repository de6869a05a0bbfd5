/*
 * Lets a phone enrol with the password keeper, fill a login or be forgotten, by running the
 * keeper's tool once for each accepted request. The handler checks the fields, builds the tool's
 * argument list for the operation, finds the program and turns its result into the reply. Nothing
 * is run until the checks for that operation have passed.
 */
#include "phone/tessmoor.hpp"

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "keeper/phone_tessmoor.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "keeper/tessmoor_ext.hpp"

namespace tamlix::phone {
namespace {

// Absent, not text and blank all come back as "", so callers need only one test for them.
std::string field(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return "";
  return std::string(core::trim_text(body[key].get<std::string>()));
}

// Covers the codes below 32, and 127 to 159, which hold delete and the second control block.
bool control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

// Counts characters, not bytes, and dropped control characters don't use up the 60. "Ann\tB"
// becomes "AnnB". The second trim removes a space left at the end by the cut or by a dropped
// character.
std::string tessmoor_phone_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  const std::string_view trimmed = core::trim_text(name);
  for (std::size_t i = 0; i < trimmed.size() && count < 60;) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(trimmed, i);
    if (control(c)) continue;
    kept.append(trimmed.substr(start, i - start));
    ++count;
  }
  const std::string_view shown = core::trim_text(kept);
  return shown.empty() ? "phone" : std::string(shown);
}

void handle_api_tessmoor(PhoneReply& reply, std::string_view body_text, const PhoneHost& host) {
  const Json body = Json::parse(body_text, nullptr, false);
  const auto home = host.phone_home_folder ? host.phone_home_folder() : std::nullopt;
  if (!home) return error_reply(reply, 503, kNotReadySentence);
  const std::string phone = field(body, "phone");
  if (!keeper::valid_phone_id(phone)) return error_reply(reply, 400, "this phone has no id yet");
  const std::string op = field(body, "op");
  std::vector<std::string> args;
  if (op == "fill") {
    const std::string h = field(body, "h"), url = field(body, "url");
    const std::string request = field(body, "request"), sig = field(body, "sig");
    // The login goes to the tool as a bare argument, so one starting with "-" would be taken for
    // an option.
    if (h.empty() || h.size() > 128 || h.starts_with('-')) return error_reply(reply, 400, "which login?");
    if (url.size() > 2048 || !keeper::page_origin_check(url)) return error_reply(reply, 400, "tessmoor fills https pages only");
    if (!keeper::valid_key_text(request, 4096) || !keeper::valid_key_text(sig, 200))
      return error_reply(reply, 400, "the phone didn't sign the request");
    args = {"phone", "fill", h, "--url", url, "--phone", phone, "--request", request, "--sig", sig};
  } else if (op == "enroll") {
    const std::string pub = field(body, "pub");
    if (!keeper::valid_key_text(pub, 200)) return error_reply(reply, 400, "the phone's key is missing");
    args = {"phone", "add", phone, "--name", tessmoor_phone_name(field(body, "name")), "--pub", pub};
  } else if (op == "forget") {
    args = {"phone", "rm", phone};
  } else {
    return error_reply(reply, 400, "op is enroll, fill or forget");
  }
  const auto program = keeper::tessmoor_bin(*home);
  if (!program) return error_reply(reply, 404, "tessmoor isn't installed on the computer");
  // Logs only the tool's subcommand, "fill", "add" or "rm", and so keeps the page's address, the
  // keys and the signature out of the log. Every branch that gets here has filled args[1].
  core::debug_linef("phone tessmoor: {}", args[1]);
  auto ran = keeper::phone_tessmoor_run(*program, args);
  if (!ran) {
    // The refusal is recognised by its wording, so this text must keep matching the error the run
    // gives.
    if (op == "enroll" && ran.error().find("not approved") != std::string::npos)
      return error_reply(reply, 403, "Not turned on: it wasn't approved on the computer.");
    return error_reply(reply, 403, ran.error());
  }
  if (op == "fill") {
    // The tool's answer is passed to the phone unchanged, but only as an object with "ct"; other
    // output is reported as 502.
    const Json answer = Json::parse(*ran, nullptr, false);
    if (!answer.is_object() || !answer.contains("ct")) return error_reply(reply, 502, "tessmoor's answer wasn't readable");
    return json_reply(reply, 200, answer);
  }
  if (op == "enroll") keeper::forget_tessmoor_cache();
  json_reply(reply, 200, Json{{"ok", true}});
}

}  // namespace tamlix::phone
