#pragma once
// A home folder, data folder and HQ of a test's own for the model dial: the
// agents' model lists live inside the home folder, and nothing from the real
// environment leaks in.
#include <filesystem>
#include <optional>
#include <string>

#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains::test_home {

struct ModelHome {
  tamlix::test::TempDir dir;
  tamlix::test::ScopedEnv home{"HOME", (dir / "home").string()};
  tamlix::test::ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  tamlix::test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  tamlix::test::ScopedEnv codex{"CODEX_HOME", std::nullopt};
  tamlix::test::ScopedEnv viviro{"VIVIRO_CONFIG_DIR", std::nullopt};

  // The commands' own data folder, inside the temporary home folder.
  std::filesystem::path data() const { return *core::app_config_dir(); }
  std::filesystem::path hq() const { return dir / "hq"; }
  std::filesystem::path home_dir() const { return dir / "home"; }
  std::filesystem::path catalog_dir() const { return home_dir() / ".viviro" / "cache" / "model-catalog"; }

  // A Viviro Code catalog file with these models (a JSON array).
  void catalog(const std::string& file, long fetched_at, const std::string& models) const {
    tamlix::test::write_file(catalog_dir() / file, R"({"fetchedAt":)" + std::to_string(fetched_at) +
                                                       R"(,"catalog":{"config":{"models":)" + models + "}}}");
  }
  // Codex's model cache with these models (a JSON array).
  void cache(const std::string& models) const {
    tamlix::test::write_file(home_dir() / ".codex" / "models_cache.json", R"({"models":)" + models + "}");
  }
  void settings(const std::string& brain, std::optional<std::string> codex_model = std::nullopt,
                std::optional<std::string> endpoint_model = std::nullopt) const {
    auto s = core::default_settings(home_dir());
    s.hq_root = hq().string();
    s.brain = brain;
    core::normalize(s);
    if (codex_model) s.providers->rungs["codex"]["R1"] = *codex_model;
    if (endpoint_model) s.brain_endpoint = core::BrainEndpoint{"custom", "https://x.example/v1", *endpoint_model};
    (void)core::save_settings(data(), s);
  }
};

}  // namespace tamlix::brains::test_home
