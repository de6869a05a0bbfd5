#pragma once
// Desktop notifications through the notification service's own sender.
#include <string>

namespace tamlix::platform {

// Shows a notification: `title` as its summary, `text` as its body, `source`
// (the product or an installed app's name) as the sending application. Returns
// at once; nothing is reported back and a failure goes unnoticed.
void post_notification(const std::string& source, const std::string& title, const std::string& text);

}  // namespace tamlix::platform
