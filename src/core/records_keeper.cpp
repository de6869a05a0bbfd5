/*
 * Loads the keeper's settings and writes two views as compact JSON.
 */
#include "core/records_keeper.hpp"

#include "core/files.hpp"

namespace tamlix::core::tessmoor {

Prefs read_prefs(const std::filesystem::path& file) {
  auto text = read_file_or_empty(file);
  if (!text) return {};
  auto prefs = json::read_text<Prefs>(*text);
  // The fallback covers the whole file: one setting that does not read drops the others too.
  return prefs ? *prefs : Prefs{};
}

}  // namespace tamlix::core::tessmoor

namespace tamlix::core {

std::string tessmoor_save_json(const TessmoorSaveOffer& offer) { return json::write_compact(offer); }

std::string hotkeys_json(const HotkeysView& view) { return json::write_compact(view); }

}  // namespace tamlix::core
