#include "store/stores_state.hpp"

#include "core/files.hpp"

namespace tamlix::store {

std::filesystem::path store_index_path(const std::filesystem::path& data_dir) {
  return data_dir / "apps" / "store-index.json";
}

State store_sources_state(const std::filesystem::path& data_dir) {
  auto text = core::read_text_or_error(store_index_path(data_dir));
  if (!text) return {};
  auto state = core::json::read_text<State>(*text);
  return state ? std::move(*state) : State{};
}

std::optional<std::string> key_revoked(const std::filesystem::path& data_dir, std::string_view key_id) {
  for (const RevokedKey& key : store_sources_state(data_dir).revoked_keys)
    if (key.key_id == key_id) return key.reason;
  return std::nullopt;
}

}  // namespace tamlix::store
