#pragma once
// The file names that say a file holds a key or a secret: never shown, opened
// or sent anywhere by name alone.
#include <string_view>

namespace tamlix::upkeep {

// Compared on the ASCII-lowercased name: ".env", a name starting ".env.", a
// name ending ".pem", ".key", ".p8", ".p12" or ".pfx", and "id_rsa",
// "id_dsa", "id_ecdsa" and "id_ed25519".
bool secret_file_names(std::string_view name);

}  // namespace tamlix::upkeep
