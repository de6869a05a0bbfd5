#pragma once
// The calendar app as installed.json lists it, with its build folder, so the
// calendar section and her calendar action find it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/installed.hpp"
#include "calendar_app_ids.hpp"

namespace tamlix::test {

inline void install_calendar_app(const std::filesystem::path& data, const std::string& id = app_runtime::kCalendarAppIds[0],
                                 const std::string& name = "Calendar") {
  apps::Installed app;
  app.id = id;
  app.name = name;
  app.version = "1.0.0";
  app.kind = "app";
  std::filesystem::create_directories(apps::app_build_dir(data, app));
  ASSERT_TRUE(apps::write_installed_apps(data, {app}));
}

}  // namespace tamlix::test
