#pragma once
// Endpoint brains as the Settings picker needs them: the built-in presets,
// the address rule, the private key store brain-keys.json (read only here)
// and the model list an endpoint serves.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::brains {

struct BrainPreset {
  std::string id;
  std::string brain;  // "local" or "remote"
  std::string name;
  std::string base;   // the OpenAI-compatible base address, "" for the custom row
  bool needs_key = false;
  std::string model;  // the suggested model, "" when the server chooses
};
TAMLIX_RECORD(BrainPreset,
  (id, req),
  (brain, req),
  (name, req),
  (base, req),
  (needs_key, req),
  (model, req));

// The twelve presets, in the order the picker shows them.
std::vector<BrainPreset> brain_presets();

// The brain ids the Settings picker offers, in its order.
std::vector<std::string> brains_offered();

// Surrounding white space off, then every trailing "/".
std::string normalise_brain_address(std::string_view address);

// A dotted quad in 10/8, 172.16/12, 192.168/16, 127/8 or 169.254/16.
bool is_private_ipv4(std::string_view host);

// Whether a brain may be reached at the address: https anywhere, plain http
// only on this computer or the home network.
bool is_brain_address(std::string_view address);

// brain-keys.json in the data folder.
std::filesystem::path brain_keys_path(const std::filesystem::path& data_dir);

// The stored key of the endpoint; none for a missing or unreadable file, a
// missing entry, a value that is no string or is empty.
std::optional<std::string> read_brain_key(const std::filesystem::path& data_dir, std::string_view base);

// Whether a key is stored for the address. The key never leaves the core.
Result<bool> brain_key_state(const std::string& base);

// Stores the key for the address in brain-keys.json (mode 0600 from the first
// byte, replaced whole under its lock), or forgets it when the key is blank.
// Answers whether a key is stored afterwards.
Result<bool> store_brain_key(const std::filesystem::path& data_dir, std::string_view base, std::string_view key);
Result<bool> brain_key_set(const std::string& base, const std::string& key);

// Whether the chosen endpoint can be used: an allowed address and a model.
bool endpoint_ready(const core::BrainEndpoint& endpoint);

// The model ids the endpoint lists at "{base}/models", sorted, at most 300.
// Blocking: curl with a 6-second limit.
Result<std::vector<std::string>> fetch_model_list(const std::filesystem::path& data_dir, std::string_view base);
Result<std::vector<std::string>> brain_models(const std::string& base);

}  // namespace tamlix::brains
