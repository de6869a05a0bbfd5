/*
 * Asks the intake about submissions already sent and folds its answers into the saved board. A
 * request first has its arguments checked, then gets an address (and, for an appeal or a
 * withdrawal, a token), goes out through intake_curl, and has its status turned into a value or a
 * sentence for the owner. After an accepted appeal or withdrawal the saved entry is rewritten
 * under submissions_lock(), taken once the network answer is in. Fetching the content questions
 * needs no sign-in, and content_missing works on the fetched document without asking anything.
 */
#include "submission/appeal.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "submission/board.hpp"
#include "submission/intake.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"
#include "submission/submissions.hpp"
#include "submission/upload.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {



// Every saved entry of that id becomes what `fresh` makes of it.
template <class F>
void replace_saved(const fs::path& data_dir, std::string_view id, F fresh) {
  // The lock spans the read and the write; otherwise a status check saving in between would be
  // overwritten by this older copy.
  std::lock_guard hold(submissions_lock());
  std::vector<core::json::Json> board = saved_board(data_dir);
  for (core::json::Json& entry : board)
    if (member(entry, "id") == std::string(id)) entry = fresh(entry);
  write_submissions(data_dir, board);
}

}  // namespace

Result<std::optional<core::json::Json>> content_questions(const fs::path& data_dir) {
  const Route route = intake_store();
  // The developer record serves only to find the address here; no token is read from it or sent.
  auto address = intake_address_for(data_dir, route, read_developer(data_dir));
  if (!address) return fail(check_only_line(route));
  const IntakeAnswer answer =
      TAMLIX_TRY(intake_curl(*address, "GET", "content-questions", std::nullopt, std::nullopt));
  if (answer.status == 200 && member(answer.body, "questions").is_array()) return std::optional<core::json::Json>(answer.body);
  // A 404 means there are no questions, which is a success holding an empty optional. A 200
  // without a `questions` array falls through to the error below.
  if (answer.status == 404) return std::optional<core::json::Json>();
  return fail(intake_error_text(answer.status, answer.body));
}

std::vector<std::string> content_missing(const core::json::Json& questions, const core::json::Json& answers) {
  std::vector<std::string> out;
  const core::json::Json list = member(questions, "questions");
  if (!list.is_array()) return out;
  // A question of a kind not handled below adds nothing to the list.
  for (const core::json::Json& q : list) {
    const core::json::Json key = member(q, "key");
    const std::string k = key.is_string() ? key.get<std::string>() : "";
    const core::json::Json ask_v = member(q, "ask");
    const std::string ask = ask_v.is_string() ? ask_v.get<std::string>() : k;
    const core::json::Json kind = member(q, "kind");
    const core::json::Json v = member(answers, k);
    if (kind == "text") {
      const core::json::Json min = member(q, "min");
      // A text answer is optional when `min` is absent, zero or not an unsigned integer.
      if (!min.is_number_unsigned() || min.get<std::uint64_t>() == 0) continue;
      // Spaces around the text don't count: with a `min` of 10, "  hello  " has 5 and is reported.
      // An answer that isn't a text counts as 0.
      const std::size_t have = v.is_string() ? core::char_count(core::trim_text(v.get_ref<const std::string&>())) : 0;
      if (have < min.get<std::uint64_t>()) out.push_back(fmt::format("{} (at least {} characters)", ask, min.get<std::uint64_t>()));
    } else if (kind == "choice") {
      if (!v.is_string() || v.get_ref<const std::string&>().empty()) out.push_back(ask);
    } else if (kind == "multi") {
      // An empty list passes, so choosing none of the options is an answer.
      if (!v.is_array()) out.push_back(ask);
    } else if (kind == "yesno") {
      // Here false is a full answer, while "confirm" below accepts nothing but true.
      if (!v.is_boolean()) out.push_back(ask);
    } else if (kind == "confirm") {
      if (v != true) out.push_back("Confirm the answers are true");
    }
  }
  return out;
}

bool is_submission_word(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  // Callers put the id into a request path; these characters include no slash, dot or question
  // mark that could change the path.
  for (char c : id)
    if (!(c >= 'a' && c <= 'z') && !core::is_ascii_digit(c) && c != '-') return false;
  return true;
}

Result<core::json::Json> appeal_submission(const fs::path& data_dir, std::string_view id, std::string_view reason) {
  // Uploads have intake ids and can't be appealed, though withdraw_submission takes both kinds.
  if (!is_submission_word(id) || is_intake_id(id)) return fail("not a submission id");
  const std::string said(core::trim_text(reason));
  const std::size_t n = core::char_count(said);
  if (n < 20 || n > 4000) return fail("say why it's your own app in 20 to 4000 characters");
  const IntakeSession session = TAMLIX_TRY(intake_session(data_dir));
  const IntakeAnswer answer = TAMLIX_TRY(intake_curl(session.address, "POST",
                                                     fmt::format("submissions/{}/appeal", id), session.token,
                                                     core::json::Json{{"reason", said}}));
  if (answer.status == 200 || answer.status == 202) {
    // May be null; it is then returned as it is, while the saved entry stays.
    const core::json::Json submission = member(answer.body, "submission");
    // An answer without the record keeps the saved one, so the board never loses the entry.
    replace_saved(data_dir, id, [&](const core::json::Json& saved) { return submission.is_object() ? submission : saved; });
    return submission;
  }
  if (answer.status == 401) {
    // With the token gone, the next intake_session asks for a sign-in instead of sending the
    // refused token again.
    forget_sign_in(data_dir);
    return fail(kSignedOut);
  }
  if (answer.status == 409) return fail("only a submission refused as a near-copy, and not appealed yet, can be appealed");
  return fail(intake_error_text(answer.status, answer.body));
}

Result<void> withdraw_submission(const fs::path& data_dir, std::string_view id) {
  if (!is_submission_word(id)) return fail("not a submission id");
  const IntakeSession session = TAMLIX_TRY(intake_session(data_dir));
  // The kind of id picks the route, the wording of a 409 and the name of the record in the answer.
  const bool upload = is_intake_id(id);
  const IntakeAnswer answer =
      TAMLIX_TRY(upload ? intake_curl(session.address, "DELETE", fmt::format("uploads/{}", id), session.token,
                                      std::nullopt)
                        : intake_curl(session.address, "POST", fmt::format("submissions/{}/withdraw", id),
                                      session.token, std::nullopt));
  if (answer.status == 401) {
    forget_sign_in(data_dir);
    return fail(kSignedOut);
  }
  if (answer.status == 409)
    return fail(upload ? fmt::format("it's already through the store's checks: to take it back, email {}",
                                     kStoreSupportEmail)
                       : std::string("only a submission still in review (or with changes asked) can be withdrawn"));
  if (answer.status != 200) return fail(intake_error_text(answer.status, answer.body));
  // An answer without the record keeps the saved one as it was.
  const core::json::Json fresh = member(answer.body, upload ? "upload" : "submission");
  replace_saved(data_dir, id, [&](const core::json::Json& saved) {
    if (!fresh.is_object()) return saved;
    // The saved entry goes in too, because its app, package and store take precedence over what
    // the upload record says.
    return upload ? upload_entry(fresh, &saved) : fresh;
  });
  return {};
}

}  // namespace tamlix::submission
