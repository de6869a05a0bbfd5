#include "phone/transcript.hpp"

#include <charconv>

#include "cards/chat_cards.hpp"
#include "core/text.hpp"
#include "phone/pieces.hpp"
#include "turn/transcript_view.hpp"

namespace tamlix::phone {
namespace {

constexpr std::uint64_t kDefaultLimit = 60;
constexpr std::uint64_t kMostLines = 300;

bool phone_role(std::string_view role) { return role == "owner" || role == "dovrin" || role == "system"; }

// A block's type as the phone takes it: 1 to 32 of a-z, 0-9 and "-", else "card".
std::string block_type(const std::string& type) {
  const bool plain = !type.empty() && type.size() <= 32 && std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  return plain ? type : "card";
}

void flush_text_part(std::vector<std::string>& pending, Json& parts) {
  std::string text;
  for (std::size_t i = 0; i < pending.size(); ++i) text += (i ? "\n" : "") + pending[i];
  pending.clear();
  const std::size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return;
  text = text.substr(first, text.find_last_not_of('\n') - first + 1);
  if (core::trim_text(text).empty()) return;
  parts.push_back(Json{{"kind", "text"}, {"text", text}});
}

Json phone_line(const cards::CardSources& sources, const core::Turn& t, const std::optional<std::string>& done) {
  Json line = Json::object();
  line["id"] = t.id;
  line["role"] = t.role;
  const bool hers = t.role == "dovrin";
  line["text"] = hers ? cards::find_card_fences(t.text, cards::card_block_markdown) : t.text;
  line["ts"] = t.ts;
  line["report"] = t.report_path.has_value();
  if (hers && cards::has_card_fence(t.text)) line["parts"] = reply_parts(sources, t.text);
  if (!t.links.empty()) {
    Json links = Json::array();
    for (const auto& l : t.links) {
      Json link = Json{{"kind", l.kind}, {"label", l.label}};
      if (!l.target.empty()) link["target"] = l.target;
      if (!l.verb.empty()) link["verb"] = l.verb;
      if (!l.tool_id.empty()) link["tool_id"] = l.tool_id;
      links.push_back(std::move(link));
    }
    line["links"] = std::move(links);
  }
  if (!t.missing.empty()) line["missing"] = t.missing;
  if (!t.action_items.empty()) line["action_items"] = t.action_items.size();
  if (t.turn_id) line["turn_id"] = *t.turn_id;
  if (done) line["done"] = *done;
  return line;
}

}  // namespace

std::uint64_t transcript_limit(std::string_view query) {
  const auto given = first_query_value(query, "limit=");
  if (!given) return kDefaultLimit;
  std::string_view value = *given;
  if (value.starts_with('+')) value.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) return kDefaultLimit;
  return std::clamp<std::uint64_t>(n, 1, kMostLines);
}

Json reply_parts(const std::filesystem::path& data_dir, std::string_view text) {
  return reply_parts(cards::load_card_sources(data_dir), text);
}

Json reply_parts(const cards::CardSources& sources, std::string_view text) {
  Json parts = Json::array();
  std::vector<std::string> pending;
  const cards::PictureMaker picture = [](std::string_view app, std::string_view source, bool page) {
    return card_image_url(app, source, page);
  };
  for (cards::FencePiece& piece : cards::card_fence_pieces(text)) {
    if (!piece.type) {
      pending.push_back(std::move(piece.text));
      continue;
    }
    flush_text_part(pending, parts);
    const cards::Block block = cards::parse_card_block(sources, block_type(*piece.type), piece.text, picture);
    if (block.cards.empty()) continue;
    Json part = Json::object();
    part["kind"] = "cards";
    part["type"] = block.type;
    part["title"] = block.title;
    if (block.app) part["app"] = *block.app;
    if (block.app_name) part["app_name"] = *block.app_name;
    part["key"] = block.key;
    part["layout"] = block.layout;
    cards::card_block_json(part, "cards", block.cards);
    parts.push_back(std::move(part));
  }
  flush_text_part(pending, parts);
  return parts;
}

Json handle_api_transcript(const std::filesystem::path& data_dir, std::string_view query, const PushLine& push_line) {
  auto lines = turn::read_transcript_view(data_dir, transcript_limit(query));
  if (!lines) return Json{{"turns", Json::array()}, {"error", lines.error()}};
  std::optional<std::size_t> newest_hers;
  for (std::size_t i = lines->size(); i-- > 0;)
    if ((*lines)[i].role == "dovrin") {
      newest_hers = i;
      break;
    }
  std::optional<std::string> done;
  if (newest_hers && push_line) done = push_line(data_dir, (*lines)[*newest_hers]);
  Json turns = Json::array();
  const cards::CardSources sources = cards::load_card_sources(data_dir);
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const core::Turn& t = (*lines)[i];
    if (!phone_role(t.role)) continue;
    turns.push_back(phone_line(sources, t, newest_hers == i ? done : std::nullopt));
  }
  return Json{{"turns", std::move(turns)}};
}

}  // namespace tamlix::phone
