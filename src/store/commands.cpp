/*
 * Binds the store's command names to handlers that unpack the arguments, find the data folder and
 * call the store functions. Sign-in, add and pick make their change first and then build the
 * stores reply, so the page gets the result without asking again. Errors leave through TAMLIX_TRY
 * as the command's own, except in apps_review, which turns them into a reply. The registration at
 * the end also chooses the thread: main, or the pool for work that waits on a lock, git or the
 * network.
 */
#include "store/commands.hpp"

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/fetch.hpp"
#include "core/handoff.hpp"
#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "store/agents_catalog.hpp"
#include "store/company_link.hpp"
#include "store/company_store.hpp"
#include "store/store_reviews.hpp"
#include "store/stores_reply.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

struct AddressArgs {
  std::string address;
};
TAMLIX_ARGS(AddressArgs, (address, req));

struct PickArgs {
  std::string pick;
};
TAMLIX_ARGS(PickArgs, (pick, req));

struct OrgArgs {
  std::string org;
};
TAMLIX_ARGS(OrgArgs, (org, req));

// The store may be named by address or by org. The handler passes an absent one on as an empty
// optional and leaves the choice between them to sign_in_company_store.
struct SignInArgs {
  std::optional<std::string> address;
  std::optional<std::string> org;
  std::string email;
  std::string password;
  std::optional<std::string> name;
};
TAMLIX_ARGS(SignInArgs, (address, opt), (org, opt), (email, req), (password, req), (name, opt));

struct AddCompanyArgs {
  std::string address;
  std::optional<std::string> org;
  std::optional<std::string> name;
};
TAMLIX_ARGS(AddCompanyArgs, (address, req), (org, opt), (name, opt));

Result<Json> stores_sign_in(const SignInArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(sign_in_company_store(dirs.data_dir, a.address, a.org, a.email, a.password, a.name));
  // Reached only after the sign-in succeeded; a failed one returns its error and no reply is
  // built.
  return make_stores_reply(dirs.data_dir, dirs.home);
}

// The owner dismissed the sign-in a company link asked for.
Json company_link_cancel() {
  (void)take_waiting_links();
  // The result is plain Json, not a Result: dismissing has no failure to report and nothing to
  // tell the page.
  return Json(nullptr);
}

Result<Json> stores_add_company(const AddCompanyArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(add_company_store(dirs.data_dir, a.address, a.org, a.name));
  return make_stores_reply(dirs.data_dir, dirs.home);
}

Result<Json> stores_company_me(const OrgArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const CompanyMe me = TAMLIX_TRY(fetch_company_me(dirs.data_dir, a.org));
  // The keys the page sees are fixed here, so a field added to CompanyMe does not reach it until
  // it is listed too.
  return Json{{"org", me.org}, {"email", me.email}, {"admin", me.admin}, {"console", me.console}};
}

Result<Json> stores_get() {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return make_stores_reply(dirs.data_dir, dirs.home);
}

Result<Json> stores_set_url(const AddressArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  // This call makes the reply itself, as remove_company_store does below, so no make_stores_reply
  // follows.
  return set_store_url_body(dirs.data_dir, dirs.home, a.address);
}

Result<Json> stores_pick(const PickArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(set_store_pick(dirs.data_dir, dirs.home, a.pick));
  return make_stores_reply(dirs.data_dir, dirs.home);
}

Result<Json> stores_remove_company(const OrgArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return remove_company_store(dirs.data_dir, dirs.home, a.org);
}

struct NameArgs {
  std::string name;
};
TAMLIX_ARGS(NameArgs, (name, req));

// Any text passes as a status at this point; store_settle_body is what refuses all but "confirmed"
// and "declined".
struct SettleArgs {
  std::string code;
  std::string status;
};
TAMLIX_ARGS(SettleArgs, (code, req), (status, req));

// All four are required, so a page that changes only the email has to send the sms and via along
// with it.
struct RelayArgs {
  std::string name;
  std::string email;
  std::string sms;
  std::string via;
};
TAMLIX_ARGS(RelayArgs, (name, req), (email, req), (sms, req), (via, req));
struct SigninPageArgs {
  std::optional<std::string> org;
  std::optional<std::string> address;
};
TAMLIX_ARGS(SigninPageArgs, (org, opt), (address, opt));

// The drawer shows itself in the main window; its refusal is the command's.
Result<Json> open_in_drawer(const std::string& address) {
  // The core:: is needed: without it the name would mean this very function, which takes one
  // argument.
  TAMLIX_TRY(core::open_in_drawer(address, false));
  return Json(nullptr);
}

Result<Json> stores_staff_console(const OrgArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  // Comes before the drawer is touched, so a failed check ends the command with its error and
  // opens nothing.
  TAMLIX_TRY(check_console_access(dirs.data_dir, a.org));
  const std::string console = review_console_address();
  core::debug_linef("store: opening the review console at {}", console);
  return open_in_drawer(console);
}

Result<Json> stores_manage_company(const OrgArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const std::string address = TAMLIX_TRY(company_manage_address(dirs.data_dir, a.org));
  // The address carries his session: the log names its host only.
  core::debug_linef("store: opening Manage people at {}", core::address_host(address));
  return open_in_drawer(address);
}

Result<Json> stores_open_company_signin(const SigninPageArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  // "signin/" is appended as it is, so the root has to end in a slash: "/acme/" gives
  // "/acme/signin/", but "/acme" would give "/acmesignin/".
  const std::string page = TAMLIX_TRY(company_signin_root(dirs.data_dir, a.org, a.address)) + "signin/";
  core::debug_linef("store: opening a company store's sign-in page at {}", core::address_host(page));
  return open_in_drawer(page);
}

// The review stays unparsed JSON here and goes to post_review as the page sent it, so a change to
// its fields needs no change to this struct.
struct ReviewArgs {
  std::string id;
  Json review;
};
TAMLIX_ARGS(ReviewArgs, (id, req), (review, req));

// Every failure is the reply's own sentence: the page never sees a rejection from here.
Result<Json> apps_review(const ReviewArgs& a) {
  const auto dirs = core::data_and_home_dirs();
  // TAMLIX_TRY would return the error as a rejection, so the result is tested by hand and answered
  // with a fixed sentence.
  if (!dirs) return review_error_reply("no config folder");
  return post_review(dirs->data_dir, dirs->home, a.id, a.review);
}

}  // namespace

// The lambdas run long after this function has returned, so those that need the access capture
// their own copy; a reference to the parameter would dangle.
void register_agents_store_commands(core::CommandTable& table, SharedAgentsAccess agents) {
  // Every one reads the shared agents' clones with git, and the changes hold
  // their file's lock: none of them runs on the main thread.
  table.add<core::NoArgs>("store_catalog", [agents]() -> Result<StoreCatalog> {
    // Building the catalog has no failure of its own, so this command fails only when the config
    // folder cannot be found.
    return build_store_catalog(TAMLIX_TRY(core::app_config_dir()), agents);
  }, core::Runs::pool);
  // Takes no copy of the access, since install_store_demo reads no agents and answers each name
  // with an error.
  table.add<NameArgs>("store_install", [](const NameArgs& a) -> Result<StoreCatalog> {
    const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
    return install_store_demo(dirs.data_dir, dirs.home, a.name);
  }, core::Runs::pool);
  table.add<NameArgs>("store_remove", [agents](const NameArgs& a) -> Result<StoreCatalog> {
    return store_remove_body(TAMLIX_TRY(core::app_config_dir()), agents, a.name);
  }, core::Runs::pool);
  table.add<SettleArgs>("store_settle", [agents](const SettleArgs& a) -> Result<StoreCatalog> {
    return store_settle_body(TAMLIX_TRY(core::app_config_dir()), agents, a.code, a.status);
  }, core::Runs::pool);
  table.add<RelayArgs>("store_set_relay", [agents](const RelayArgs& a) -> Result<StoreCatalog> {
    return store_set_relay_body(TAMLIX_TRY(core::app_config_dir()), agents, a.name, a.email, a.sms, a.via);
  }, core::Runs::pool);
}

// The argument type given to add has to be the one its handler takes, with NoArgs for a handler
// without parameters. A new command that waits on a lock or the network belongs on the pool, as on
// the main thread it would hold up everything else there.
void register_store_commands(core::CommandTable& table) {
  table.add<core::NoArgs>("stores_get", stores_get, core::Runs::main);
  // It checks the store's list, which waits on the network.
  table.add<AddressArgs>("stores_set_url", stores_set_url, core::Runs::pool);
  // These hold the stores file's lock while they change it.
  table.add<PickArgs>("stores_pick", stores_pick, core::Runs::pool);
  table.add<OrgArgs>("stores_remove_company", stores_remove_company, core::Runs::pool);
  table.add<SignInArgs>("stores_sign_in", stores_sign_in, core::Runs::pool);
  table.add<AddCompanyArgs>("stores_add_company", stores_add_company, core::Runs::pool);
  table.add<OrgArgs>("stores_company_me", stores_company_me, core::Runs::pool);
  table.add<OrgArgs>("stores_staff_console", stores_staff_console, core::Runs::pool);
  table.add<OrgArgs>("stores_manage_company", stores_manage_company, core::Runs::pool);
  table.add<SigninPageArgs>("stores_open_company_signin", stores_open_company_signin, core::Runs::pool);
  table.add<core::NoArgs>("company_link_cancel", company_link_cancel, core::Runs::main);
  table.add<ReviewArgs>("apps_review", apps_review, core::Runs::pool);
}

}  // namespace tamlix::store
