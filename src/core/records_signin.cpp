/*
 * Writes the provider rows and the pending sign-in, each as a key followed by its value, into an
 * object the caller has open.
 */
#include "core/records_signin.hpp"

namespace tamlix::core {

void providers_json(json::Writer& out, const std::vector<ProviderStatus>& rows) {
  out.key("providers");
  json::Kind<std::vector<ProviderStatus>>::write(out, rows);
}

void sign_in_state_json(json::Writer& out, const std::optional<PendingSignIn>& pending) {
  out.key("signIn");
  json::Kind<std::optional<PendingSignIn>>::write(out, pending);
}

}  // namespace tamlix::core
