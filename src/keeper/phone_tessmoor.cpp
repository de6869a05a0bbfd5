#include "keeper/phone_tessmoor.hpp"

#include <algorithm>
#include <chrono>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "keeper/tessmoor_ext.hpp"
#include "keeper/tessmoor_logins.hpp"

namespace tamlix::keeper {

namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string query_value(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = query.find('&', start);
    const std::string_view part = query.substr(start, end - start);
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      const std::string value = core::percent_decoded_bytes(part.substr(key.size() + 1));
      return core::is_valid_utf8(value) ? value : std::string();
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

bool valid_phone_id(std::string_view text) {
  return text.size() >= 8 && text.size() <= 64 && std::all_of(text.begin(), text.end(), id_char);
}

bool valid_key_text(std::string_view text, std::size_t maximum) {
  return !text.empty() && text.size() <= maximum && std::all_of(text.begin(), text.end(), [](char c) {
    return id_char(c) || c == '+' || c == '/' || c == '=';
  });
}

Result<std::string> phone_tessmoor_run(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  core::Command command;
  command.program = program.string();
  command.args = args;
  // The keeper may wait on the owner's approval, but the phone waits for this answer: a keeper
  // that takes longer than he would stand there is stopped.
  auto run = core::run_command_for(command, "tessmoor", kPhoneTessmoorLimit);
  if (!run && run.error().kind == core::RunFault::Kind::limit)
    return core::fail("tessmoor didn't answer in time, so nothing was changed. Try again.");
  if (!run) return core::fail("tessmoor didn't start");
  core::ScriptOutput out = core::script_output_of(std::move(*run));
  if (!out.success) {
    std::string_view line = core::trim_text(std::string_view(out.stderr).substr(0, out.stderr.find('\n')));
    if (line.starts_with("error: ")) line = core::trim_text(line.substr(7));
    return core::fail(line.empty() ? std::string("tessmoor said no") : std::string(line));
  }
  return std::string(core::trim_text(out.stdout));
}

core::json::Json phone_tessmoor_logins(const std::filesystem::path& home, std::string_view query) {
  using core::json::Json;
  const std::string url = query_value(query, "url");
  const std::string phone = query_value(query, "phone");
  const auto program = tessmoor_bin(home);
  if (!program) return core::json::Json{{"installed", false}, {"enrolled", false}, {"logins", core::json::Json::array()}};
  bool enrolled = false;
  if (valid_phone_id(phone))
    if (auto listed = phone_tessmoor_run(*program, {"phone", "list"}))
      if (auto phones = core::json::parse_text(*listed); phones && phones->is_array())
        for (const core::json::Json& p : *phones)
          if (p.is_object() && p.contains("id") && p["id"].is_string() && p["id"] == phone) enrolled = true;
  core::json::Json answer{{"installed", true}, {"enrolled", enrolled}, {"logins", core::json::Json::array()}};
  if (url.size() > 2048 || !page_origin_check(url)) return answer;
  auto logins = tessmoor_credentials(home);
  if (!logins) {
    answer["error"] = logins.error();
    return answer;
  }
  for (const CardLogin& row : card_logins(logins_for_page(*logins, url)))
    answer["logins"].push_back(core::json::Json{{"h", row.handle}, {"label", row.label}, {"hint", row.hint}});
  return answer;
}

}  // namespace tamlix::keeper
