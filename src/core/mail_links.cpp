/*
 * Checks a mail link in two passes: first each character of the whole link, then the shape of its
 * address part.
 */
#include "core/mail_links.hpp"

#include "core/text.hpp"

namespace tamlix::core {

bool is_valid_mailto(std::string_view address) {
  if (!address.starts_with("mailto:") || address.size() > 2048) return false;
  for (std::size_t i = 0; i < address.size();) {
    const char32_t c = next_utf8_char(address, i);
    if (is_unicode_space(c) || c < 32 || (c >= 127 && c <= 159)) return false;
  }
  std::string_view who = address.substr(7);
  who = who.substr(0, who.find('?'));
  const std::size_t at = who.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = who.substr(at + 1);
  return domain.find('.') != std::string_view::npos && !domain.starts_with('.') && !domain.ends_with('.');
}

}  // namespace tamlix::core
