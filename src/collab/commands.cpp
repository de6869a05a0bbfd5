/*
 * Connects the names of the collaboration commands to the code that does the work.
 * register_collab_commands binds each name to a handler, and a typical handler resolves a context
 * from the `dir` it was sent, passes the context's paths on and wraps the answer as JSON text.
 * TAMLIX_TRY leaves a handler at the first failure, so later steps can rely on the earlier ones
 * having worked. The handlers keep no state of their own; rules about sections, claims and sign-in
 * belong to the functions they call.
 */
#include "collab/commands.hpp"

#include <optional>
#include <string>

#include "collab/acts.hpp"
#include "collab/doc_media.hpp"
#include "collab/guard.hpp"
#include "collab/hub_address.hpp"
#include "collab/hub_sync.hpp"
#include "collab/invites.hpp"
#include "collab/merge.hpp"
#include "collab/section_edits.hpp"
#include "collab/share.hpp"
#include "collab/unreal.hpp"
#include "collab/team_notes.hpp"
#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::collab {
namespace {

using Json = nlohmann::ordered_json;

// Writes compact JSON with non-ASCII characters kept as they are. The `replace` handler matters
// because file names and git output may hold bytes that aren't valid UTF-8: dump would otherwise
// throw, while here such bytes become the replacement character.
core::JsonText as_text(const Json& value) {
  return core::JsonText{value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// Shared by collab_state and collab_doc. A missing `fetch` counts as false in both handlers.
struct DirFetchArgs {
  std::string dir;
  std::optional<bool> fetch;
};
TAMLIX_ARGS(DirFetchArgs, (dir, req), (fetch, opt));

// `art` stays empty when it wasn't sent and is passed on that way, so a missing value remains
// distinct from an empty string.
struct DocNoteArgs {
  std::string dir;
  std::string tab;
  std::optional<std::string> art;
  std::string text;
};
TAMLIX_ARGS(DocNoteArgs, (dir, req), (tab, req), (art, opt), (text, req));

// `handBack` is marked required, unlike the optional flags `fetch`, `takeMain` and `force`, which
// their handlers read as false when missing.
struct MergeArgs {
  std::string dir;
  bool handBack = false;
};
TAMLIX_ARGS(MergeArgs, (dir, req), (handBack, req));

// Shared by collab_take and collab_remove_section, so a field added for one of them changes what
// the other accepts.
struct SectionArgs {
  std::string dir;
  std::string section;
};
TAMLIX_ARGS(SectionArgs, (dir, req), (section, req));

struct SaveArgs {
  std::string dir;
  std::string message;
};
TAMLIX_ARGS(SaveArgs, (dir, req), (message, req));

struct UpdateArgs {
  std::string dir;
  std::optional<bool> takeMain;
};
TAMLIX_ARGS(UpdateArgs, (dir, req), (takeMain, opt));

// `sections` is handed on as an optional, which lets first_share tell "not given" from a list that
// is empty.
struct ShareArgs {
  std::string dir;
  std::string hub;
  std::optional<std::vector<Section>> sections;
};
TAMLIX_ARGS(ShareArgs, (dir, req), (hub, req), (sections, opt));

struct AddSectionArgs {
  std::string dir;
  std::string name;
  std::string path;
};
TAMLIX_ARGS(AddSectionArgs, (dir, req), (name, req), (path, req));

struct LeadArgs {
  std::string dir;
  std::string section;
  std::string email;
};
TAMLIX_ARGS(LeadArgs, (dir, req), (section, req), (email, req));

struct InviteArgs {
  std::string dir;
  std::string email;
};
TAMLIX_ARGS(InviteArgs, (dir, req), (email, req));

// Carries no folder: an invite is found by its id in the data folder alone.
struct DismissArgs {
  std::string id;
};
TAMLIX_ARGS(DismissArgs, (id, req));

struct MediaArgs {
  std::string dir;
  std::string path;
  std::string blob;
};
TAMLIX_ARGS(MediaArgs, (dir, req), (path, req), (blob, req));

struct DirArgs {
  std::string dir;
};
TAMLIX_ARGS(DirArgs, (dir, req));

struct HandBackArgs {
  std::string dir;
  std::string section;
  std::optional<bool> force;
};
TAMLIX_ARGS(HandBackArgs, (dir, req), (section, req), (force, opt));

// A person without an identity still gets a state: `me` is passed on as an optional, and its
// absence is no failure here. The context is the one step that can end this handler early.
Result<core::JsonText> state_command(const DirFetchArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  const auto me = collab_identity(ctx.data, ctx.dir);
  return as_text(write_collab_state_json(hub_sync(ctx.dir, me, a.fetch.value_or(false))));
}

Result<core::JsonText> doc_command(const DirFetchArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_doc(ctx.data, ctx.dir, a.fetch.value_or(false))));
}

Result<core::JsonText> doc_note_command(const DocNoteArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_doc_note(ctx.data, ctx.dir, a.tab, a.art, a.text)));
}

Result<core::JsonText> merge_command(const MergeArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_merge(ctx.data, ctx.dir, a.handBack)));
}

// The identity is looked up with the project folder, so a user.email set in that project's git
// config counts when no account is signed in. The clock is read here and passed in, which gives
// the whole share one time.
Result<core::JsonText> share_command(const ShareArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  const auto me = collab_identity(ctx.data, ctx.dir);
  return as_text(TAMLIX_TRY(first_share(ctx.dir, a.hub, a.sections, me, ctx.home, ctx.hq, core::unix_now_secs())));
}

Result<core::JsonText> take_command(const SectionArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_take(ctx.data, ctx.dir, a.section)));
}

// save_in_section takes the folder first and the data path second, the reverse of its neighbours.
// Both are paths, so swapping them would still compile.
Result<core::JsonText> save_command(const SaveArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(save_in_section(ctx.dir, ctx.data, a.message)));
}

Result<core::JsonText> update_command(const UpdateArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_update(ctx.data, ctx.dir, a.takeMain.value_or(false))));
}

Result<core::JsonText> leave_out_command(const DirArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_leave_out(ctx.data, ctx.dir)));
}

// `force` has to be sent as true to take effect; a missing value is the plain hand back.
Result<core::JsonText> hand_back_command(const HandBackArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_hand_back(ctx.data, ctx.dir, a.section, a.force.value_or(false))));
}

Result<core::JsonText> add_section_command(const AddSectionArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_add_section(ctx.data, ctx.dir, a.name, a.path)));
}

Result<core::JsonText> remove_section_command(const SectionArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_remove_section(ctx.data, ctx.dir, a.section)));
}

Result<core::JsonText> set_lead_command(const LeadArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_set_lead(ctx.data, ctx.dir, a.section, a.email)));
}

Result<core::JsonText> invite_command(const InviteArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_invite(ctx.data, ctx.dir, ctx.home, a.email)));
}

// The inbox belongs to the person and not to a project, so the context is made without a folder.
Result<core::JsonText> inbox_command(const core::NoArgs&) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(std::nullopt));
  return as_text(collab_inbox(ctx.data));
}

// Success has nothing to report, and the null given to as_text becomes the JSON text `null`. A
// failed delete leaves before that line and returns its error instead.
Result<core::JsonText> dismiss_command(const DismissArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(std::nullopt));
  TAMLIX_TRY(delete_invite(ctx.data, a.id));
  return as_text(nullptr);
}

// Needs no data folder or identity: the picture or sound comes from the project's own repository.
Result<core::JsonText> doc_media_command(const MediaArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_doc_media(ctx.dir, a.path, a.blob)));
}

// The engines are looked up at each call and not kept between builds.
Result<core::JsonText> build_command(const DirArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(unreal_build(ctx.dir, engines_from_settings())));
}

Result<core::JsonText> split_command(const DirArgs& a) {
  const CollabCtx ctx = TAMLIX_TRY(collab_ctx(a.dir));
  return as_text(TAMLIX_TRY(collab_split(ctx.data, ctx.dir)));
}

}  // namespace

// The names given here are what callers send, so renaming one breaks them. The type in angle
// brackets must fit the handler's parameter. Work marked `pool` may overlap, so whatever two
// handlers share needs a lock of its own, as the caches in git_runner.cpp have.
void register_collab_commands(core::CommandTable& table) {
  // Four existence tests, answered while the panel draws: on the main thread.
  table.add<core::NoArgs>(
      "collab_hub_suggestion", [](const core::NoArgs&) { return collab_hub_suggestion(core::home_dir()); },
      core::Runs::main);
  // The rest run git one child after another, the hub's for many minutes.
  table.add<DirFetchArgs>("collab_state", state_command, core::Runs::pool);
  table.add<DirFetchArgs>("collab_doc", doc_command, core::Runs::pool);
  table.add<DocNoteArgs>("collab_doc_note", doc_note_command, core::Runs::pool);
  table.add<MediaArgs>("collab_doc_media", doc_media_command, core::Runs::pool);
  table.add<MergeArgs>("collab_merge", merge_command, core::Runs::pool);
  table.add<ShareArgs>("collab_share", share_command, core::Runs::pool);
  table.add<SectionArgs>("collab_take", take_command, core::Runs::pool);
  table.add<SaveArgs>("collab_save", save_command, core::Runs::pool);
  table.add<UpdateArgs>("collab_update", update_command, core::Runs::pool);
  table.add<DirArgs>("collab_leave_out", leave_out_command, core::Runs::pool);
  // Unreal's build has an hour.
  table.add<DirArgs>("collab_build", build_command, core::Runs::pool);
  // Handing back, like the section commands after it, goes through the hub and so stays off the
  // main thread.
  table.add<HandBackArgs>("collab_hand_back", hand_back_command, core::Runs::pool);
  table.add<AddSectionArgs>("collab_add_section", add_section_command, core::Runs::pool);
  table.add<SectionArgs>("collab_remove_section", remove_section_command, core::Runs::pool);
  table.add<LeadArgs>("collab_set_lead", set_lead_command, core::Runs::pool);
  table.add<DirArgs>("collab_split", split_command, core::Runs::pool);
  // The account server has 15 s to answer each of these.
  table.add<InviteArgs>("collab_invite", invite_command, core::Runs::pool);
  table.add<core::NoArgs>("collab_inbox", inbox_command, core::Runs::pool);
  table.add<DismissArgs>("collab_dismiss", dismiss_command, core::Runs::pool);
}

}  // namespace tamlix::collab
