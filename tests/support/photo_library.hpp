/*
 * Builds image files by running external programs against a temporary home. The constructor sets
 * the zone and the folders, then photo draws a plain blue frame and tags it, both steps going
 * through run. A failed step is a fatal assertion that ends photo but not the test calling it.
 */
#pragma once
// A home with a pictures folder of real JPEGs, made with ffmpeg and tagged
// with exiftool, under a time zone of the test's choosing.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/script_run.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

struct PhotoLibrary {
  IsolatedHome home;
  ScopedEnv tz;
  std::filesystem::path pictures = home.tmp.path() / "Pictures";
  explicit PhotoLibrary(const char* zone = "Europe/Berlin") : tz("TZ", zone) {
    ::tzset();
    // ffmpeg makes no folders, so a photo's name may only lead into one that exists, such as
    // "2026/a.jpg".
    std::filesystem::create_directories(pictures / "2026" / ".thumbnails");
  }
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;
  bool run(const std::string& program, std::vector<std::string> args) {
    core::Command c;
    c.program = program;
    c.args = std::move(args);
    auto r = core::run_command_bytes(c, program, 60);
    return r && r->success;
  }
  void photo(const std::string& name, std::vector<std::string> tags, int width = 96, int height = 64) {
    const std::filesystem::path file = pictures / name;
    ASSERT_TRUE(run("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "color=c=blue:s=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v",
                                        "1", file.string()}));
    if (tags.empty()) return;
    // Options go before the tags and the file last; -overwrite_original keeps exiftool from
    // leaving a backup copy among the pictures.
    tags.insert(tags.begin(), {"-q", "-overwrite_original"});
    tags.push_back(file.string());
    ASSERT_TRUE(run("/usr/bin/exiftool", tags));
  }
};

}  // namespace tamlix::test
