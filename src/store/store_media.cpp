#include "store/store_media.hpp"

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

constexpr std::string_view kCaptionPlaceholder = "<what it shows, 80 characters at most>";
constexpr std::string_view kModelEntry =
    R"({"image": "store/screenshots/1.png", "caption": "<what it shows, 80 characters at most>"})";

bool is_blank_text(const Json& v) {
  return !v.is_string() || core::trim_text(v.get_ref<const std::string&>()).empty();
}

// {"image": P, "caption": C} for a path, with the entry's own caption when it has one.
std::string example_entry(std::string_view path, const Json& entry) {
  const std::string fixed = core::replace_all(std::string(path), "\\", "/");
  const bool captioned = entry.is_object() && entry.contains("caption") && !is_blank_text(entry["caption"]);
  const std::string caption =
      captioned ? core::json::json_quoted(entry["caption"].get_ref<const std::string&>()) : core::json::json_quoted(kCaptionPlaceholder);
  return fmt::format(R"({{"image": {}, "caption": {}}})", core::json::json_quoted(fixed), caption);
}

std::string excerpt(const Json& v) {
  const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (core::char_count(text) <= 120) return text;
  return core::first_chars(text, 120) + "…";
}

}  // namespace

Result<std::string> check_screenshot_paths(const Json& entry, std::size_t i) {
  if (entry.is_string()) {
    const std::string& path = entry.get_ref<const std::string&>();
    return fail(fmt::format("screenshots[{}]: \"{}\" is a bare path; each screenshot is an object with its caption: "
                            "write {}",
                            i, path, example_entry(path, entry)));
  }
  if (entry.is_object() && entry.contains("image")) {
    const Json& image = entry["image"];
    if (!is_blank_text(image)) {
      const std::string& path = image.get_ref<const std::string&>();
      if (path.find('\\') != std::string::npos)
        return fail(fmt::format("screenshots[{}]: {} uses \\; the App Store's paths use / (write {})", i, path,
                                example_entry(path, entry)));
      return path;
    }
    return fail(fmt::format("screenshots[{}]: image is {}; it must be a path under store/, as {}", i, excerpt(image),
                            example_entry("store/screenshots/1.png", entry)));
  }
  if (entry.is_object()) {
    for (std::string_view name : {"path", "file", "src", "url", "img", "filename", "screenshot"}) {
      auto it = entry.find(std::string(name));
      if (it == entry.end() || !it->is_string()) continue;
      return fail(fmt::format("screenshots[{}]: the App Store reads the picture from \"image\", not \"{}\": write {}",
                              i, name, example_entry(it->get_ref<const std::string&>(), entry)));
    }
    return fail(fmt::format("screenshots[{}]: {} has no \"image\"; each screenshot is {}", i, excerpt(entry),
                            kModelEntry));
  }
  return fail(fmt::format("screenshots[{}]: {} is not a screenshot; each one is {}", i, excerpt(entry), kModelEntry));
}

}  // namespace tamlix::store
