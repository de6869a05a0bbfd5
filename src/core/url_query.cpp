/*
 * Takes a query apart one pair at a time: the reader holds a view of the text still unread, and a
 * call cuts the next piece off its front and decodes name and value into strings of their own. The
 * text behind the view must stay alive until the reading is over.
 */
#include "core/url_query.hpp"

#include <glib.h>

namespace tamlix::core {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plus sign becomes a space only where it stands in the text itself, so "%2B" still gives "+".
std::string form_decoded(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // The check also refuses a zero byte, so "%00" takes the replacing path below.
  if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return bytes;
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

std::optional<QueryPair> next_query_pair(QueryPairReader& reader) {
  while (!reader.rest.empty()) {
    const std::size_t amp = reader.rest.find('&');
    const std::string_view piece = reader.rest.substr(0, amp);
    reader.rest = amp == std::string_view::npos ? std::string_view() : reader.rest.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return QueryPair{form_decoded(piece), std::string()};
    return QueryPair{form_decoded(piece.substr(0, eq)), form_decoded(piece.substr(eq + 1))};
  }
  return std::nullopt;
}

std::optional<QueryPair> next_query_pair_without_t(QueryPairReader& reader) {
  // Names are compared after decoding, so "%74=5" is passed over as well.
  while (auto pair = next_query_pair(reader))
    if (pair->first != "t") return pair;
  return std::nullopt;
}

}  // namespace tamlix::core
