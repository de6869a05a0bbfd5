#include "purchases/commands.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app_runtime/folder_apps.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "platform/file_manager.hpp"
#include "purchases/account_commands.hpp"
#include "purchases/app_share.hpp"
#include "purchases/purchases.hpp"
#include "purchases/share_commands.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;

struct IdArgs {
  std::string id;
};
TAMLIX_ARGS(IdArgs, (id, req));

struct PathArgs {
  std::string path;
};
TAMLIX_ARGS(PathArgs, (path, req));

struct CreateArgs {
  std::string id;
  std::vector<PersonIn> people;
  std::optional<std::int64_t> days;
};
TAMLIX_ARGS(CreateArgs, (id, req), (people, req), (days, opt));

std::optional<std::string> config_home() {
  const char* v = std::getenv("XDG_CONFIG_HOME");
  return v ? std::optional<std::string>(v) : std::nullopt;
}

struct PasswordArgs {
  std::string password;
};
TAMLIX_ARGS(PasswordArgs, (password, req));

struct AddressArgs {
  std::string address;
};
TAMLIX_ARGS(AddressArgs, (address, req));

struct SignInArgs {
  std::string email;
  std::string password;
  bool create = false;
};
TAMLIX_ARGS(SignInArgs, (email, req), (password, req), (create, req));

struct RefundArgs {
  std::string id;
  std::string reason;
};
TAMLIX_ARGS(RefundArgs, (id, req), (reason, req));

Result<ShareMade> share_create(const CreateArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const fs::path downloads = downloads_dir(dirs.home, config_home());
  (void)TAMLIX_TRY(app_runtime::resolve_app_copy(dirs.data_dir, dirs.home, a.id));
  return make_share(dirs.data_dir, dirs.home, a.id, a.people, a.days, downloads);
}

Result<void> share_reveal(const PathArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  TAMLIX_TRY(check_share_file(data, a.path));
  return platform::show_in_file_manager(a.path);
}

}  // namespace

void register_purchases_commands(core::CommandTable& table) {
  // Each talks to the store, so none runs on the main thread.
  table.add<core::NoArgs>(
      "purchases_state",
      [](const core::NoArgs&) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return purchases_state(dirs.data_dir, dirs.home);
      },
      core::Runs::pool);
  table.add<PasswordArgs>(
      "purchases_link",
      [](const PasswordArgs& a) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return purchases_link(dirs.data_dir, dirs.home, a.password);
      },
      core::Runs::pool);
  table.add<AddressArgs>(
      "purchases_set_address",
      [](const AddressArgs& a) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return purchases_set_address(dirs.data_dir, dirs.home, a.address);
      },
      core::Runs::pool);
  table.add<SignInArgs>(
      "purchases_sign_in",
      [](const SignInArgs& a) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return purchases_sign_in(dirs.data_dir, dirs.home, a.email, a.password, a.create);
      },
      core::Runs::pool);
  table.add<core::NoArgs>(
      "purchases_sign_out",
      [](const core::NoArgs&) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return purchases_sign_out(dirs.data_dir, dirs.home);
      },
      core::Runs::pool);
  table.add<IdArgs>(
      "purchases_cancel",
      [](const IdArgs& a) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return cancel_subscription(dirs.data_dir, dirs.home, a.id);
      },
      core::Runs::pool);
  table.add<RefundArgs>(
      "purchases_refund",
      [](const RefundArgs& a) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return request_refund(dirs.data_dir, dirs.home, a.id, a.reason);
      },
      core::Runs::pool);
  table.add<IdArgs>(
      "share_info",
      [](const IdArgs& a) -> Result<ShareInfo> { return share_info(TAMLIX_TRY(core::app_config_dir()), a.id); },
      core::Runs::pool);
  // Reads, encrypts and packs a whole build.
  table.add<CreateArgs>("share_create", share_create, core::Runs::pool);
  table.add<PathArgs>("share_reveal", share_reveal, core::Runs::pool);
  table.add<core::NoArgs>(
      "share_my_code", [](const core::NoArgs&) -> Result<std::string> { return share_my_code(TAMLIX_TRY(core::app_config_dir())); },
      core::Runs::pool);
  table.add<core::NoArgs>(
      "apps_developer_mode_and_retry",
      [](const core::NoArgs&) -> Result<std::optional<apps::StoreListing>> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return developer_mode_and_retry(dirs.data_dir, dirs.home);
      },
      core::Runs::pool);
}

}  // namespace tamlix::purchases
