#pragma once
// Her lines about mail outside a brain turn (new mail, mail back from
// snooze): one transcript line each, styled for her personality and announced.
#include <filesystem>
#include <string_view>

namespace tamlix::turn {

void mail_line(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace tamlix::turn
