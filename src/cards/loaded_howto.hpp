#pragma once
// The one line that names the how-to notes and special handlings loaded for
// an owner's message, for the turn's debug log and its speed reason.
#include <string>
#include <vector>

namespace tamlix::cards {

struct LoadedHowto {
  std::vector<std::string> card_type_notes;
  bool app_guide_note = false;
  bool agent_app_howto_note = false;
  bool app_store_note = false;
  bool page_answer_note = false;
  bool product_card_note = false;
  bool quick_ask = false;
  bool page_by_sonnet = false;
};

// "loaded for this message: ..." or "no how-to loaded for this message".
std::string loaded_howto_note(const LoadedHowto& loaded);

}  // namespace tamlix::cards
