/*
 * Checks the files a tool call names, asks the owner, and only after his yes carries their bytes
 * to the page. The steps run strictly in order: check the files, have the page describe the
 * control, let the guard judge, raise the card, send the pieces, attach, wait, and fall back if
 * needed. The pieces and the commands after them share one upload id, and from the first read of a
 * file onward each failing step cancels that id on the page before its error is returned.
 */
#include "browser_tools/attach_file.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "browser_tools/consent.hpp"
#include "browser_tools/dispatcher.hpp"
#include "browser_tools/page_fence.hpp"
#include "browser_tools/tab_lines.hpp"
#include "browser_tools/upload_check.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser_tools {
namespace {

constexpr std::size_t kMaxFiles = 10;
// 200 MiB for all files of one call together, summed from the sizes found by the check.
constexpr std::uint64_t kMaxTotal = 209715200;
// Divisible by 3, so a full piece encodes to base64 without padding: 1,572,864 bytes become
// 2,097,152 characters.
constexpr std::size_t kPiece = 1572864;
constexpr std::chrono::seconds kPieceWait{20};
constexpr std::chrono::seconds kPickerWait{6};
constexpr std::chrono::milliseconds kPoll{250};

// Raised before use, so the first upload is "u1". It is atomic so that two uploads running at once
// cannot share an id and mix their pieces.
std::atomic<std::uint64_t> upload_counter{0};

core::json::Json command(std::string_view op, const std::string& id) {
  core::json::Json c = core::json::Json::object();
  c["op"] = std::string(op);
  // An empty id is left out altogether, as for "describe", which is sent before an upload exists.
  if (!id.empty()) c["id"] = id;
  return c;
}

// The page's answer, its "ok" false made the failure.
Result<core::json::Json> page_step(const DrawerOps& ops, std::optional<std::uint32_t> tab, const core::json::Json& cmd,
                       std::chrono::milliseconds limit = page_command_limit) {
  core::json::Json answer = TAMLIX_TRY(ops.run_page_command(tab, cmd, limit));
  // An answer without "ok", or one that is not an object, passes as a success; only an explicit
  // false is turned into a failure, with the page's own error text when it gave one.
  if (answer.is_object() && answer.value("ok", true) == false) {
    const core::json::Json& error = answer.contains("error") ? answer["error"] : core::json::Json();
    return fail(error.is_string() ? error.get<std::string>() : std::string("the page refused"));
  }
  return answer;
}

// Every failure once the page holds part of the upload: the page forgets it first.
std::string attach_cancel(const DrawerOps& ops, std::optional<std::uint32_t> tab, const std::string& id,
                          std::string failure) {
  (void)ops.run_page_command(tab, command("attachCancel", id), page_command_limit);
  // The result of the cancel is dropped, so the caller reports what went wrong first and not a
  // second failure from the tidying up.
  return failure;
}

// The file as it was checked: read from the folder that let it in with no
// link followed, never opened again by its name.
Result<std::string> read_whole(const UploadFile& file) {
  auto bytes = core::read_regular(file.place, {.max_bytes = kUploadLimit});
  if (!bytes) return fail(fmt::format("{}: {}", file.name, bytes.error()));
  // Two layers come back: a failed result carries its own error, while a success holding nothing
  // is reported here with the system's "no such file" text.
  if (!*bytes) return fail(fmt::format("{}: {}", file.name, std::strerror(ENOENT)));
  return std::move(**bytes);
}

}  // namespace

std::vector<std::string> attach_file_list(const core::json::Json& arguments) {
  std::vector<std::string> given;
  auto take = [&given](const core::json::Json& v) {
    if (!v.is_string()) return;
    std::string path(core::trim_text(v.get<std::string>()));
    // Only the entry just before is compared: path "a" with paths ["a", "b"] gives a, b, while
    // paths ["a", "b", "a"] keeps all three.
    if (path.empty() || (!given.empty() && given.back() == path)) return;
    given.push_back(std::move(path));
  };
  if (!arguments.is_object()) return given;
  if (arguments.contains("path")) take(arguments["path"]);
  if (arguments.contains("paths") && arguments["paths"].is_array())
    for (const core::json::Json& v : arguments["paths"]) take(v);
  return given;
}

Result<std::string> attach_file_tool(const core::json::Json& arguments, const DrawerOps& ops, std::optional<std::uint32_t> tab) {
  const auto ref = arguments.is_object() && arguments.contains("ref") ? int_value(arguments["ref"]) : std::nullopt;
  if (!ref)
    return fail(
        "attach_file needs a ref from read_page: the button that adds a photo, video or file (e.g. Media), or the file "
        "field itself");
  const std::vector<std::string> paths = attach_file_list(arguments);
  if (paths.empty()) return fail("attach_file needs path: a file on his Mac by full path (~/… or /…)");
  if (paths.size() > kMaxFiles) return fail(fmt::format("at most {} files at once", kMaxFiles));
  // Both the hook and its answer may be absent; without folders to check the files against,
  // nothing can be attached.
  const auto folders = ops.owner_folders ? ops.owner_folders() : std::nullopt;
  if (!folders) return fail("attaching files isn't available here");

  std::vector<UploadFile> files;
  std::uint64_t total = 0;
  // Every file is checked before the tab is touched or the owner is asked, so one bad path refuses
  // the whole call.
  for (const std::string& path : paths) {
    auto checked = check_upload_file(path, folders->first, folders->second);
    if (!checked) return fail(fmt::format("{}: {}", short_label(path), checked.error()));
    total += checked->size;
    files.push_back(std::move(*checked));
  }
  if (total > kMaxTotal)
    return fail(fmt::format("those files are {} together; at most {} at once", size_text(total), size_text(kMaxTotal)));
  std::string names;
  for (const UploadFile& f : files)
    names += fmt::format("{}{} ({})", names.empty() ? "" : ", ", f.name, size_text(f.size));

  // The tab comes on screen before the card is raised. Without a tab argument, or when it is
  // already the active one, nothing is moved.
  if (tab && ops.tabs_and_active().active != tab) TAMLIX_TRY(ops.bring_tab_on_screen(*tab));
  core::json::Json describe = command("describe", "");
  describe["ref"] = *ref;
  describe["action"] = "attach";
  const core::json::Json described = TAMLIX_TRY(page_step(ops, tab, describe));
  const core::json::Json control = described.is_object() && described.contains("control") ? described["control"] : core::json::Json::object();
  const std::string label = short_label(core::json::text_of(control, "label"));
  if (control.is_object() && control.value("disabled", false) == true)
    return fail(fmt::format("“{}” is disabled on the page", label));

  const std::string site = core::json::text_of(control, "site");
  std::optional<std::string> why;
  // A reason made only of spaces counts as none given.
  if (arguments.contains("why") && arguments["why"].is_string())
    if (std::string w = short_label(core::trim_text(arguments["why"].get<std::string>())); !w.empty()) why = std::move(w);
  const guards::OutwardAction request{"attach", fmt::format("attach {} to the page", names), site,
                                      fmt::format("files: {}", names), why.value_or("")};
  // This stands when there is no guard or the guard gives no verdict: the owner is still asked. A
  // verdict other than block also leads to the card, so the guard can stop an upload but cannot
  // wave one through.
  guards::GuardAnswer verdict{guards::Verdict::ask, "it couldn't check, so you decide", "unavailable"};
  if (ops.guard_for_turn)
    if (auto judged = ops.guard_for_turn(request)) verdict = *judged;
  if (verdict.verdict == guards::Verdict::block)
    return fail(fmt::format(
        "Tamlix's guard stopped this: {}. Nothing was put on the page. Tell him; he can add it himself.", verdict.reason));
  std::string reason = files.size() == 1 ? "it puts a file from this computer on this site" : "it puts files from this computer on this site";
  if (const std::string note = guard_note(verdict); !note.empty()) reason = fmt::format("{} · {}", reason, note);
  const ConfirmRequest card{.action = "attach",
                            .control = label.empty() ? names : fmt::format("{} with “{}”", names, label),
                            .site = site,
                            .url = ops.page_now(tab).first,
                            .why = why.value_or(""),
                            .reason = reason,
                            .typed = ""};
  // With no way to ask, the answer is a refusal.
  const ConfirmAnswer answer = ops.confirm_step ? ops.confirm_step(card) : ConfirmAnswer::refused;
  if (answer == ConfirmAnswer::replaced) return fail(std::string(replaced_card_text));
  if (answer != ConfirmAnswer::allowed)
    return fail(
        "The owner did not allow attaching it (he said no, or did not answer in time). Nothing was put on the page. "
        "Tell him, or leave the post ready for him to add it himself.");

  // The id is taken only after the owner allowed it, so the refusals above have nothing on the
  // page to cancel.
  const std::string id = fmt::format("u{}", ++upload_counter);
  core::json::Json meta = core::json::Json::array();
  for (std::size_t index = 0; index < files.size(); ++index) {
    const UploadFile& file = files[index];
    auto bytes = read_whole(file);
    if (!bytes) return fail(attach_cancel(ops, tab, id, bytes.error()));
    // The size is the one he saw on the card. A file that grew or shrank since the check is
    // refused, and pieces of earlier files are cancelled with it.
    if (bytes->size() != file.size)
      return fail(attach_cancel(ops, tab, id, fmt::format("{} changed while it was being attached; try again", file.name)));
    // An empty file still sends one empty piece, so that the page knows of the upload.
    for (std::size_t at = 0; at < bytes->size() || (at == 0 && bytes->empty()); at += kPiece) {
      core::json::Json chunk = command("chunk", id);
      chunk["file"] = index;
      // The last piece is simply shorter: a file of 4,194,304 bytes goes as pieces at 0, 1,572,864
      // and 3,145,728, the last holding 1,048,576 bytes.
      chunk["b64"] = core::base64_encode(std::string_view(*bytes).substr(at, kPiece));
      if (auto sent = page_step(ops, tab, chunk, kPieceWait); !sent)
        return fail(attach_cancel(ops, tab, id, fmt::format("{} did not reach the page: {}", file.name, sent.error())));
      if (bytes->empty()) break;
    }
    // Entries are added in file order, so an entry's place in this list matches the "file" index
    // its pieces were sent with.
    meta.push_back(core::json::Json{{"name", file.name}, {"type", file.mime}, {"modified", file.modified_ms}});
  }

  core::json::Json attach = command("attach", id);
  attach["ref"] = *ref;
  attach["files"] = meta;
  auto state = page_step(ops, tab, attach);
  if (!state) return fail(attach_cancel(ops, tab, id, state.error()));
  const auto armed_since = std::chrono::steady_clock::now();
  // The page is asked again every 250 ms for as long as it says "armed", for about 6 seconds. A
  // steady clock keeps a change of the system time from stretching or cutting the wait.
  while (core::json::text_of(*state, "state") == "armed" && std::chrono::steady_clock::now() - armed_since < kPickerWait) {
    std::this_thread::sleep_for(kPoll);
    state = page_step(ops, tab, command("attachState", id));
    if (!state) return fail(attach_cancel(ops, tab, id, state.error()));
  }
  // Still "armed" after the wait, or any other state but "done", gets one more try through the
  // fallback command. Only when that does not end in "done" either does the call fail.
  if (core::json::text_of(*state, "state") != "done") {
    core::json::Json fallback = command("attachFallback", id);
    fallback["ref"] = *ref;
    state = page_step(ops, tab, fallback);
    if (!state) return fail(attach_cancel(ops, tab, id, state.error()));
    if (core::json::text_of(*state, "state") != "done") {
      const std::string error = core::json::text_of(*state, "error");
      return fail(attach_cancel(ops, tab, id, error.empty() ? "the page did not take the file" : error));
    }
  }
  const std::string how = core::json::text_of(*state, "how");
  std::string lead = fmt::format("Attached {} ({}).", names, how.empty() ? "into the page's file field" : how);
  if (const std::string note = core::json::text_of(*state, "note"); !note.empty()) lead += " " + short_label(note);
  return page_now_text(ops, tab, lead);
}

}  // namespace tamlix::browser_tools
