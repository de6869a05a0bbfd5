#include "platform/messages.hpp"

namespace tamlix::platform {

std::filesystem::path text_outbox_dir(const std::filesystem::path& home) { return home / "Pictures" / "Tamlix Outbox"; }

Result<Delivery> messages_send(const std::filesystem::path&, const std::string&, const std::string&, const std::string&,
                               const std::optional<OutgoingFile>&) {
  return fail(std::string(kNoTexting));
}

}  // namespace tamlix::platform
