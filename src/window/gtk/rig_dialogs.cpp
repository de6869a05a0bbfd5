/*
 * Runs dialogs and file choosers without blocking, and lets the rig steer and read them. File
 * inputs and choose_one_path both end in run_file_chooser, which either replies at once from an
 * answer stored earlier or passes the dialog to run_dialog. That one lists the dialog as shown and
 * reports its outcome once, whether it was answered or just destroyed. The rig stores its wishes
 * through answer_open_panel, and the same call, like read_sheet, finds the newest fitting window
 * and reports its contents. State shared between calls sits in slots() and shown().
 */
#include "window/gtk/rig_dialogs.hpp"

#include <algorithm>
#include <utility>

#include "window/gtk/app.hpp"
#include "window/gtk/rig_view.hpp"

namespace tamlix::window::gtk {
namespace {

using Json = nlohmann::ordered_json;

// What the rig asked of the next open chooser, and what the last one did.
// Main thread only: the rig's requests and the choosers both run there.
struct PanelSlots {
  // Used up by the next open chooser. An empty list is still an answer, unlike no value at all.
  std::optional<std::vector<std::string>> pending_answer;
  // Also good for one open chooser only; a chooser answered unseen leaves it in place.
  std::optional<std::string> prepared_folder;
  // Describes the last chooser answered unseen; a chooser really shown doesn't change it.
  std::optional<Json> asked;
  // 1 for accepted, 0 for not accepted, and no value until an open chooser has ended.
  std::optional<int> last_answer;
};

// Made on first use and never deleted, so no destructor runs at exit while a late dialog callback
// might still need it.
PanelSlots& slots() {
  static auto* s = new PanelSlots();
  return *s;
}

// The dialogs on screen through the hook, oldest first.
std::vector<GtkWidget*>& shown() {
  static auto* s = new std::vector<GtkWidget*>();
  return *s;
}

// Harmless for a dialog that isn't in the list.
void forget(GtkWidget* dialog) { std::erase(shown(), dialog); }

bool is_shown_by_hook(GtkWidget* dialog) { return std::ranges::find(shown(), dialog) != shown().end(); }

// Choosers that pick existing files or a folder; saving is another matter.
bool is_open_chooser(GtkFileChooser* chooser) {
  auto action = gtk_file_chooser_get_action(chooser);
  return action == GTK_FILE_CHOOSER_ACTION_OPEN || action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
}

// Both the list and its strings belong to the caller, hence the full free. The result can still be
// empty, when nothing is selected and the chooser has no current folder.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n != nullptr; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
  g_slist_free_full(names, g_free);
  // A chooser that takes a folder too answers the folder it shows when no item in it is selected.
  if (paths.empty())
    if (char* folder = gtk_file_chooser_get_current_folder(chooser)) {
      paths.emplace_back(folder);
      g_free(folder);
    }
  return paths;
}

Json describe_chooser(GtkFileChooser* chooser, const std::vector<std::string>& answered) {
  Json d = Json::object();
  auto action = gtk_file_chooser_get_action(chooser);
  d["files"] = action == GTK_FILE_CHOOSER_ACTION_OPEN;
  d["folders"] = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  d["several"] = static_cast<bool>(gtk_file_chooser_get_select_multiple(chooser));
  d["answered"] = answered;
  return d;
}

// Depth-first search, used for buttons that hold a label inside other widgets instead of a label
// of their own.
std::string first_label_text(GtkWidget* widget) {
  for (GtkWidget* child : children_of(widget)) {
    if (GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
    if (auto text = first_label_text(child); !text.empty()) return text;
  }
  return "";
}

// A button's title as the owner reads it: without the mnemonic underscores.
std::string button_title(GtkButton* button) {
  const char* label = gtk_button_get_label(button);
  if (label == nullptr) return first_label_text(GTK_WIDGET(button));
  std::string text = label;
  if (!gtk_button_get_use_underline(button)) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the underscore and keeps what follows: "Use this _folder" gives "Use this folder", and
    // a doubled "a__b" gives "a_b". An underscore at the very end stays, since nothing follows it.
    if (text[i] == '_' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::string text_of(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
  return "";
}

bool is_text(GtkWidget* widget) { return GTK_IS_LABEL(widget) || GTK_IS_ENTRY(widget); }

// Texts of a modal window in view order; buttons as "[title]". A button's
// own label is its title, not a text of its own.
void modal_texts(GtkWidget* widget, std::vector<std::string>& texts) {
  for (GtkWidget* child : children_of(widget)) {
    if (GTK_IS_BUTTON(child)) {
      texts.push_back("[" + button_title(GTK_BUTTON(child)) + "]");
      continue;
    }
    // Empty texts are kept here, whereas sheet_controls drops them.
    if (is_text(child)) texts.push_back(text_of(child));
    modal_texts(child, texts);
  }
}

// A sheet's texts (not empty ones) and buttons, depth first.
void sheet_controls(GtkWidget* widget, std::vector<std::string>& texts, std::vector<GtkButton*>& buttons) {
  for (GtkWidget* child : children_of(widget)) {
    if (GTK_IS_BUTTON(child)) {
      buttons.push_back(GTK_BUTTON(child));
      continue;
    }
    if (is_text(child)) {
      if (auto text = text_of(child); !text.empty()) texts.push_back(text);
    }
    sheet_controls(child, texts, buttons);
  }
}

// Lets newest_window pass over windows that hold our registered web views in its second search, so
// that a page's window isn't taken for a dialog.
bool is_page_window(GtkWindow* window) {
  for (const auto& label : webview_labels())
    if (find_window(label) == window) return true;
  return false;
}

// The newest visible window matching the test: the hook's dialogs first,
// then any other toplevel of the program.
template <class Test>
GtkWindow* newest_window(Test test) {
  // Walks backwards because run_dialog appends, so the last entry is the newest. The first match
  // ends the search, and other toplevels are looked at only when no listed dialog fits.
  for (auto it = shown().rbegin(); it != shown().rend(); ++it)
    if (gtk_widget_get_visible(*it) && test(GTK_WINDOW(*it))) return GTK_WINDOW(*it);
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    // No early exit: the last match in GTK's list wins.
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && !is_page_window(window) && test(window)) found = window;
  }
  // Frees the list alone; the windows in it are not ours to release.
  g_list_free(all);
  return found;
}

GtkWindow* current_modal() {
  return newest_window([](GtkWindow* w) { return static_cast<bool>(gtk_window_get_modal(w)); });
}

// State of one shown dialog, shared by its "response" and "destroy" handlers. `answered` makes
// sure that `done` runs once although both signals normally arrive.
struct Running {
  DialogDone done;
  bool answered = false;
};

// The flag is set and the dialog taken off the list before `done` runs. So a callback that
// destroys the dialog comes back here without effect, and one that opens or inspects dialogs no
// longer finds this one listed.
void finish(GtkDialog* dialog, Running* running, int response) {
  if (running->answered) return;
  running->answered = true;
  forget(GTK_WIDGET(dialog));
  running->done(dialog, response);
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->answered) return;
  finish(dialog, running, response);
  // Comes after finish, because `done` may still read the dialog, as run_file_chooser does for the
  // chosen paths. The destroy handler then finds the outcome already reported.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Covers a dialog destroyed without a response, for instance together with its parent.
// GTK_RESPONSE_NONE isn't an accepting response, so a chooser then reports no paths.
void on_destroy(GtkWidget* dialog, gpointer data) {
  finish(GTK_DIALOG(dialog), static_cast<Running*>(data), GTK_RESPONSE_NONE);
}

void drop_running(gpointer data, GClosure*) { delete static_cast<Running*>(data); }

// Fires once. The timer holds a reference, so the pointer stays valid if the dialog was closed in
// the meantime, and the visibility test then skips the press.
gboolean press_accept(gpointer data) {
  auto* dialog = GTK_WIDGET(data);
  if (gtk_widget_get_visible(dialog)) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  bool several = webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(several ? "Choose Files" : "Choose a File", parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, several);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  // The signal handler returns long before the owner chooses, so the request needs a reference of
  // its own. The callback drops it after either selecting or cancelling.
  g_object_ref(request);
  run_file_chooser(GTK_FILE_CHOOSER_DIALOG(dialog), [request](std::optional<std::vector<std::string>> paths) {
    if (paths && !paths->empty()) {
      std::vector<const char*> names;
      // The pointers borrow from `paths`, which must stay alive and unchanged until the select
      // call; that call expects a null at the end of the array.
      for (const auto& p : *paths) names.push_back(p.c_str());
      names.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, names.data());
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
  });
  // TRUE tells WebKit the request is handled, which keeps its own chooser from opening.
  return TRUE;
}

// Has three outcomes: with no modal window it reports how the last chooser ended, an open chooser
// is read and, unless `look` is set, accepted shortly after, and another modal window has its
// texts listed and is dismissed on request.
Json inspect_modal(const window::OpenPanelOp& request) {
  Json reply = Json::object();
  reply["ok"] = true;
  GtkWindow* modal = current_modal();
  if (modal == nullptr) {
    reply["panel"] = false;
    reply["last_answer"] = slots().last_answer ? Json(*slots().last_answer) : Json(nullptr);
    reply["asked"] = slots().asked ? *slots().asked : Json(nullptr);
    return reply;
  }
  if (GTK_IS_FILE_CHOOSER(modal) && is_open_chooser(GTK_FILE_CHOOSER(modal))) {
    auto* chooser = GTK_FILE_CHOOSER(modal);
    reply["panel"] = true;
    reply["directories"] = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    reply["chose"] = chosen_paths(chooser);
    // Pressed a moment later, once this reply has gone.
    if (!request.look) g_timeout_add_full(G_PRIORITY_DEFAULT, 50, press_accept, g_object_ref(modal), g_object_unref);
    reply["pressed"] = !request.look;
    return reply;
  }
  std::vector<std::string> texts;
  modal_texts(GTK_WIDGET(modal), texts);
  reply["panel"] = false;
  reply["modal"] = class_name(modal);
  reply["texts"] = texts;
  if (request.dismiss) {
    // Asked before the response is sent, because finish takes the dialog off the list and the
    // answer would then be false.
    bool by_hook = is_shown_by_hook(GTK_WIDGET(modal));
    // Response 0 is neither ACCEPT nor OK, so a save chooser dismissed this way reports no paths.
    if (GTK_IS_DIALOG(modal)) gtk_dialog_response(GTK_DIALOG(modal), 0);
    // The hook closes its own dialogs on their response.
    if (!by_hook) gtk_widget_hide(GTK_WIDGET(modal));
  }
  reply["dismissed"] = request.dismiss;
  return reply;
}

}  // namespace

// Returns at once; the outcome comes through `done`. Both handlers share one Running, but only the
// "destroy" connection is given drop_running, so it is deleted once and stays valid for as long as
// a response can arrive.
void run_dialog(GtkDialog* dialog, DialogDone done) {
  auto* running = new Running{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), running);
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), running, drop_running, GConnectFlags(0));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  shown().push_back(GTK_WIDGET(dialog));
  gtk_window_present(GTK_WINDOW(dialog));
}

void run_file_chooser(GtkFileChooserDialog* dialog, ChooserDone done) {
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  bool open = is_open_chooser(chooser);
  PanelSlots& s = slots();
  // A chooser for saving skips both slots and leaves them waiting for the next open one.
  if (open && s.pending_answer) {
    // The rig answered this chooser ahead: it returns at once, unseen.
    std::vector<std::string> paths = std::move(*s.pending_answer);
    // Cleared before `done` is called, so a second chooser opened from inside the callback doesn't
    // get the same answer.
    s.pending_answer.reset();
    s.asked = describe_chooser(chooser, paths);
    // Stays 1 even for an empty list, which choose_one_path and the file input handler then treat
    // as nothing chosen.
    s.last_answer = 1;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    done(std::move(paths));
    return;
  }
  if (open && s.prepared_folder) {
    gtk_file_chooser_set_current_folder(chooser, s.prepared_folder->c_str());
    s.prepared_folder.reset();
  }
  run_dialog(GTK_DIALOG(dialog), [done = std::move(done), open](GtkDialog* shown_dialog, int response) {
    bool accepted = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
    // Recorded before `done`, so a callback that looks at the slots already sees this chooser's
    // result.
    if (open) slots().last_answer = accepted ? 1 : 0;
    if (!accepted) {
      done(std::nullopt);
      return;
    }
    done(chosen_paths(GTK_FILE_CHOOSER(shown_dialog)));
  });
}

void choose_one_path(GtkWindow* parent, const core::ChooseRequest& request,
                     std::function<void(std::optional<std::string>)> done) {
  const char* title = request.message.c_str();
  GtkWidget* dialog = nullptr;
  switch (request.what) {
    case core::ChooseWhat::file:
      dialog = gtk_file_chooser_dialog_new(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                           "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      break;
    case core::ChooseWhat::folder:
    case core::ChooseWhat::new_folder:
      dialog = gtk_file_chooser_dialog_new(title, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                           GTK_RESPONSE_CANCEL, "_Choose", GTK_RESPONSE_ACCEPT, nullptr);
      // The two folder cases differ only here: creating a folder is offered for new_folder alone.
      gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), request.what == core::ChooseWhat::new_folder);
      break;
    case core::ChooseWhat::file_or_folder:
      // A file opens; the other button takes the folder the chooser shows.
      dialog = gtk_file_chooser_dialog_new(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                           "Use this _folder", GTK_RESPONSE_OK, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      break;
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  run_file_chooser(GTK_FILE_CHOOSER_DIALOG(dialog), [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
    // Folds a cancelled chooser and an empty list into the same "none", so the caller has one case
    // to handle.
    done(paths && !paths->empty() ? std::optional<std::string>(paths->front()) : std::nullopt);
  });
}

void connect_file_chooser(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

// The order decides: a request with an answer only stores that answer, even if it also names a
// folder, and only a request that sets nothing inspects the screen. A newly stored value replaces
// one not yet used.
Json answer_open_panel(const window::OpenPanelOp& request) {
  Json reply = Json::object();
  reply["ok"] = true;
  if (request.answer) {
    slots().pending_answer = *request.answer;
    reply["answer_set"] = true;
    return reply;
  }
  if (request.sets()) {
    slots().prepared_folder = request.path;
    reply["prepped"] = request.path;
    return reply;
  }
  return inspect_modal(request);
}

Json read_sheet(GtkWindow* window, const std::string& press) {
  Json reply = Json::object();
  reply["ok"] = true;
  // Matches by the transient parent, so a dialog opened without this window as its parent isn't
  // found.
  GtkWindow* sheet = newest_window([window](GtkWindow* w) { return gtk_window_get_transient_for(w) == window; });
  if (sheet == nullptr) {
    reply["sheet"] = false;
    return reply;
  }
  std::vector<std::string> texts;
  std::vector<GtkButton*> buttons;
  sheet_controls(GTK_WIDGET(sheet), texts, buttons);
  std::vector<std::string> titles;
  GtkButton* to_press = nullptr;
  for (GtkButton* button : buttons) {
    std::string title = button_title(button);
    // The title must match exactly, without mnemonic underscores, and the first match in view
    // order is taken. An empty `press` only reads the sheet.
    if (!press.empty() && to_press == nullptr && title == press) to_press = button;
    if (!title.empty()) titles.push_back(title);
  }
  reply["sheet"] = true;
  reply["text"] = texts;
  reply["buttons"] = titles;
  reply["pressed"] = to_press != nullptr;
  // Clicked last, when the reply is complete: the click may close the sheet and leave the
  // collected button pointers dangling.
  if (to_press != nullptr) gtk_button_clicked(to_press);
  return reply;
}

}  // namespace tamlix::window::gtk
