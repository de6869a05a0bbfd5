#include "shell/modes.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace tamlix::shell {

namespace {

int not_in_this_build(std::string_view mode_switch, std::string_view feature) {
  say(fmt::format("tamlix {}: {} is not in this build yet.\n", mode_switch, feature));
  return 1;
}

void write_now(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

void say(std::string_view text) { write_now(stderr, text); }
void print(std::string_view text) { write_now(stdout, text); }

int phone_link_not_built() { return not_in_this_build("--phone-link", "the phone link"); }
int report_notice_not_built() { return not_in_this_build("--report-notice", "the report announcement"); }

}  // namespace tamlix::shell
