/*
 * Tests a file's lowercased name against fixed names and endings, without looking at the file;
 * keep_upload refuses a match before it writes anything.
 */
#include "upkeep/secret_names.hpp"

#include <string>

#include "core/text.hpp"

namespace tamlix::upkeep {

bool secret_file_names(std::string_view name) {
  const std::string lower = core::ascii_lower(name);
  if (lower == ".env" || lower.starts_with(".env.")) return true;
  for (std::string_view end : {".pem", ".key", ".p8", ".p12", ".pfx"})
    if (lower.ends_with(end)) return true;
  return core::one_of(lower, {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"});
}

}  // namespace tamlix::upkeep
