#pragma once
// Installing a prepared package: unpacked entry by entry, each checked again
// as it is written, into a staging folder that becomes the build folder in
// one rename; the record replaced; older builds removed only afterwards.
#include <filesystem>
#include <string_view>

#include "apps/installed.hpp"
#include "apps/prepared.hpp"
#include "core/result.hpp"

namespace tamlix::apps {

// The new record of a package installed with this source word.
Result<Installed> installed_record_of(const packages::Package& package, std::string_view source);

// Holds the apps lock throughout. The same package already installed is
// returned unchanged.
Result<Installed> install_package(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                  const packages::Package& package, std::string_view source,
                                  const InstallContext& context);

// Takes the token's prepared install and installs it; a developer key change
// needs the replacing install.
Result<Installed> install_prepared(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   std::string_view token);

// The owner chose Remove and install: with a key change the old copy's data
// goes once the new build is in place.
Result<Installed> install_replacing(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                    std::string_view token);

}  // namespace tamlix::apps
