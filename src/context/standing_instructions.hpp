#pragma once
// The standing instructions: the system prompt of every turn (who Dovrin is,
// her voice, the protocols of her action block, cards and tools, and the
// apps and card types installed), written to append-system-prompt.md.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "context/howto.hpp"
#include "core/result.hpp"

namespace tamlix::context {

// HQ's Team/VOICE.md, or the voice the program carries when HQ has none.
Result<std::string> read_voice_file(const std::filesystem::path& hq);

// The section on recipe cards, as the standing instructions carry it.
std::string recipe_card_section();

struct InstalledAppInfo {
  std::string id;
  std::string name;
  std::string kind;
  std::string summary;
  bool web = false;
  std::optional<std::string> native_platform;  // "Mac", "Windows" or "this computer"
};

struct CardTypeInfo {
  std::string type;
  std::string title;
  std::string app_name;
  std::string instructions;
};

// What the installed-apps, store and guide owners give the instructions.
struct StandingInputs {
  std::filesystem::path data_dir;
  std::filesystem::path hq;
  std::string voice;
  std::string personality;  // the settings' key; empty for the default
  std::vector<InstalledAppInfo> installed_apps;
  std::vector<CardTypeInfo> card_types;
  std::vector<std::string> local_app_lines;
  bool calendar_app = false;
  bool company_store = false;
  std::string store_names = "App Store";
  AppsGuideInputs apps_guide;
  std::string app_building_guide;  // the text of VAPP-GUIDE.md; empty: not written
  std::string shop_howto;          // empty: no PRODUCT-CARDS.md
  std::string submit_howto;        // empty: no APP-STORE.md
};

std::string standing_instructions(const StandingInputs& in);

// The first paragraph of a card type's instructions that is neither blank nor
// a heading, its words joined, at most 360 characters and "…".
std::string card_summary(std::string_view instructions);
// guides/cards/<stem>.md written when it changed; none for a link or a failure.
std::optional<std::filesystem::path> card_instruction_file(const std::filesystem::path& data_dir, std::string_view type,
                                                           std::string_view instructions);

}  // namespace tamlix::context
