#include "shell/modes.hpp"

#include <cstdio>

namespace tamlix::shell {

namespace {

void write_now(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

void say(std::string_view text) { write_now(stderr, text); }
void print(std::string_view text) { write_now(stdout, text); }

}  // namespace tamlix::shell
