#pragma once
// Whether a turn is about signing in: its words, or a drawer tab on a sign-in
// page, with the keeper installed. Such a turn's brain gets the keeper's MCP
// server and a section saying how to use it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::keeper {

struct TabSeen {
  std::string url;
  std::string title;
};

bool sign_in_words(std::string_view text);
bool sign_in_turn(const std::filesystem::path& home, std::string_view message, std::string_view second,
                  const std::vector<TabSeen>& tabs);
// The context section a sign-in turn's brain gets.
std::string sign_in_section();

}  // namespace tamlix::keeper
