#include "popup_voice/drawer_open.hpp"

#include "platform/opener.hpp"

namespace tamlix::popup_voice {

Result<void> open_in_drawer(const std::string& address, bool) { return platform::open_with_default_app(address); }

}  // namespace tamlix::popup_voice
