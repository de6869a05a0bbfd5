// The browser tool catalogue: static text and schemas, built once.
#include "browser_tools/catalogue.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tamlix::browser_tools {
namespace {

using Keys = std::vector<std::pair<const char*, core::json::Json>>;

// A property schema: `type` first, then its other keys in order, and
// `description` last (left out when there is none).
core::json::Json prop(const char* type, const char* description = nullptr, const Keys& keys = {}) {
  // A Json that was not made an object starts as null; making it one first states the shape before
  // keys are added.
  core::json::Json p = core::json::Json::object();
  p["type"] = type;
  for (const auto& [key, value] : keys) p[key] = value;
  // Null means no description at all, so num() gives {"type": "integer"} and nothing more, while
  // num("x") adds "description": "x".
  if (description != nullptr) p["description"] = description;
  return p;
}

core::json::Json str(const char* description = nullptr) { return prop("string", description); }
// The schema type is "integer", so a fraction does not fit any property made with this.
core::json::Json num(const char* description = nullptr) { return prop("integer", description); }
core::json::Json flag(const char* description = nullptr) { return prop("boolean", description); }

core::json::Json one_of(std::initializer_list<const char*> words, const char* description = nullptr) {
  core::json::Json list = core::json::Json::array();
  for (const char* w : words) list.push_back(w);
  // The allowed words go under "enum": one_of({"light", "dark"}) gives {"type": "string", "enum":
  // ["light", "dark"]}.
  return prop("string", description, {{"enum", list}});
}

core::json::Json list_of(const char* item_type, const char* description = nullptr) {
  // The item schema carries a type only; the description belongs to the list. list_of("integer")
  // gives {"type": "array", "items": {"type": "integer"}}.
  return prop("array", description, {{"items", prop(item_type)}});
}

// Shared by scroll, the batch step and installed_app, so a word added here is offered in all of
// them at once.
core::json::Json direction() { return one_of({"down", "up", "top", "bottom"}); }
// Shared by go and the batch step, which therefore offer the same history moves.
core::json::Json history() { return one_of({"back", "forward", "reload"}); }

// Every tool that acts in a tab takes the same `tab` property, word for word.
core::json::Json tab() { return num("tab id from list_tabs (default: the tab on his screen)"); }

// A tool's input schema: `type`, `properties`, then `required` and
// `additionalProperties` only for the tools that have them.
core::json::Json schema(const Keys& properties, std::initializer_list<const char*> required = {}, bool closed = false) {
  core::json::Json s = core::json::Json::object();
  s["type"] = "object";
  // Set even when there are no properties: list_tabs then gets "properties": {} and not a missing
  // or null value.
  s["properties"] = core::json::Json::object();
  for (const auto& [key, value] : properties) s["properties"][key] = value;
  // An empty list of required names leaves the key out, which in JSON Schema means that every
  // property is optional.
  if (required.size() > 0) {
    s["required"] = core::json::Json::array();
    for (const char* r : required) s["required"].push_back(r);
  }
  // Without this key JSON Schema lets unknown properties through. Only installed_app asks for the
  // closed form, so the other tools' schemas do not reject an extra argument.
  if (closed) s["additionalProperties"] = false;
  return s;
}

// One batch step: the union of the arguments of the tools a step can run.
core::json::Json step() {
  // Only "do" is required, because each kind of step needs different fields. The schema cannot say
  // that a click wants ref, text or a point, so a step lacking what it needs still fits and has to
  // be caught when it runs. A tool that becomes usable in a batch needs its word in this list, its
  // arguments among these properties, and its name in the run_steps description.
  return schema(
      {{"do", one_of({"click", "type_text", "press_key", "scroll", "go", "open_page", "switch_tab",
                      "attach_file", "wait_for"})},
       {"ref", num()},
       {"text", str("click: the words on it; type_text: what to type; wait_for: the words to wait for")},
       {"field", str("type_text: the words on the field (label or placeholder)")},
       {"nth", num()},
       {"x", num()},
       {"y", num()},
       {"replace", flag()},
       {"key", str()},
       {"meta", flag()},
       {"ctrl", flag()},
       {"shift", flag()},
       {"alt", flag()},
       {"direction", direction()},
       {"action", history()},
       {"url", str()},
       {"new_tab", flag()},
       {"tab", num()},
       {"path", str()},
       {"seconds", num()},
       {"why", str()},
       {"consequential", flag("true if this step sends, submits, posts, deletes, buys or pays")}},
      {"do"});
}

// The two texts are bare pointers, not copies. They must point at string literals, which live as
// long as the program; the text of a temporary string would dangle once build() returns.
struct Tool {
  const char* name;
  const char* description;
  core::json::Json input_schema;
};

// The order of the add calls is the order in which the tools are listed. The long descriptions are
// neighbouring raw literals which the compiler joins with nothing between them, so each piece but
// the last ends in a space; without it two words would run together. In a raw literal a quote
// needs no escape, but a closing bracket followed by a quote ends the piece.
std::vector<Tool> build() {
  std::vector<Tool> tools;
  // The schema is taken by value and moved in, so the large nested ones are not copied a second
  // time here.
  auto add = [&](const char* name, const char* description, core::json::Json input_schema) {
    tools.push_back({name, description, std::move(input_schema)});
  };

  // One flat schema serves all the actions, and only "action" is required, since "list" needs
  // nothing else. Which fields go with which action is told in the description alone. It works on
  // an app by "id" and has no "tab" property. The width range stands both in the description and
  // as minimum and maximum, so a change has to be made in both places. Being closed, the schema
  // refuses a misspelt or foreign property, and a new argument must be added here before it can be
  // used.
  add("installed_app",
      R"(Operate the actual installed app view, only in a live owner turn. Actions: list; install )"
      R"((path to local .vapp, standard checks and owner install card); open/reopen (id, )"
      R"(preserves storage); read_page/click/type_text/press_key/scroll (id and the usual ref )"
      R"(fields, existing consequential-action approvals); configure (id, viewport phone=390x844 )"
      R"(maximum or desktop, theme light/dark, offline boolean; recreates view, preserves )"
      R"(storage); screenshot (id, actual viewport PNG and saved path). Read before acting. Phone )"
      R"(viewport uses desktop engine, not a physical phone. Offline blocks external app network )"
      R"(while retaining local storage. No publication. reset restores Tamlix defaults and )"
      R"(reopens after QA. Optional width:320..1920 is capped to available space. Installed-game )"
      R"(F key is supported.)",
      schema({{"action", one_of({"list", "install", "open", "reopen", "read_page", "click", "type_text",
                                 "press_key", "scroll", "configure", "reset", "screenshot"})},
              {"id", str()},
              {"path", str()},
              {"why", str()},
              {"width", prop("integer", nullptr, {{"minimum", 320}, {"maximum", 1920}})},
              {"viewport", one_of({"phone", "desktop"})},
              {"theme", one_of({"light", "dark"})},
              {"offline", flag()},
              {"ref", num()},
              {"text", str()},
              {"replace", flag()},
              {"key", str()},
              {"meta", flag()},
              {"ctrl", flag()},
              {"shift", flag()},
              {"alt", flag()},
              {"consequential", flag()},
              {"direction", direction()},
              {"text_from", num()},
              {"controls_from", num()},
              {"text_only", flag()}},
             {"action"}, true));

  // It takes no arguments, but the schema is still a full object with empty properties.
  add("list_tabs",
      R"(List the tabs open in the owner's browser drawer: id, title, address, which one is on )"
      R"(his screen, which ones you opened, and with split view on, which side (left or right) )"
      R"(each is on and which side he is using. Every other tool takes one of these ids as `tab`; )"
      R"(without one they act on the side he is using.)",
      schema({}));

  // `tab` is offered here like everywhere else, though opening ignores it.
  add("open_page",
      R"(Show a web page in the owner's browser drawer (it opens beside your conversation in )"
      R"(Tamlix) and wait for it to load. Always opens in a new tab, so his tab is never lost; )"
      R"(new_tab:false reuses the tab on screen only when it is one you opened; omit url to show )"
      R"(the drawer again as it was. His own signed-in sites (Gmail, YouTube) are signed in here.)",
      schema({{"url", str("https address, or a file on his computer by full path (~/… or /…, or file://): a "
                          "local HTML page opens with its own folder")},
              {"new_tab", flag("default true; false reuses the tab on screen only if you opened it (his own "
                               "tab is never replaced)")},
              {"tab", tab()}}));

  // The one tool whose schema requires "tab"; the others that offer it let it be left out.
  add("switch_tab",
      R"(Bring a tab onto his screen by id (from list_tabs).)",
      schema({{"tab", tab()}}, {"tab"}));

  // Neither property is required, because one id or a list will do. JSON Schema's "required"
  // cannot express "one of these two" by itself, so a call with neither still fits the schema.
  add("close_tab",
      R"(Close tabs by id (`tab`, or several as `tabs`). Tabs you opened close at once; closing )"
      R"(one of his asks him on screen first.)",
      schema({{"tabs", list_of("integer")}, {"tab", tab()}}));

  // Text and controls are paged apart: text_from counts characters and controls_from counts
  // controls, each continued from the number the last read gave back. The range for max_chars is
  // written in words only, without minimum and maximum as installed_app's width has, so the schema
  // itself does not hold a caller to it.
  add("read_page",
      R"(Read a page in his browser drawer (the tab on screen, or `tab`; reading another tab does )"
      R"(not change his screen): address, title, the page's text (paged: pass text_from to read )"
      R"(on), and its controls (links, buttons, fields, inbox rows), each with a number `ref` for )"
      R"(click/type_text/press_key/scroll. Read before you act. To look for something, pass find )"
      R"((words): only the lines and controls that say them come back, not the whole page. )"
      R"(max_chars sets how much text (default 12000).)",
      schema({{"text_from", num("character offset to read the text from (the last read's text_next)")},
              {"controls_from", num("skip this many controls (the last read's controls_next)")},
              {"text_only", flag("leave the controls out")},
              {"find", str("only the text lines (and controls) that say these words")},
              {"max_chars", num("how much page text, 1000-30000 (default 12000)")},
              {"tab", tab()}}));

  // There are three ways to name the target: ref, text with an optional nth, or the point x and y.
  // Since any of them will do, nothing is required here. The descriptions of the later ways say
  // "without a ref" so that the caller knows which one comes first.
  add("click",
      R"(Click a control on the page by its ref from read_page (in `tab`, brought on screen )"
      R"(first, or the tab on screen). Controls a page draws without a role (a card or list entry )"
      R"(that only reacts to the mouse) are listed as kind clickable, with `at x,y`. When what )"
      R"(you need has no ref, click it by the words showing on it (text, and nth for the nth one )"
      R"(that says them) or at a point in the view (x and y, from a clickable's `at`); the )"
      R"(control there is clicked the same way and asks the same. Anything that sends, submits, )"
      R"(posts, deletes or pays is shown to the owner on screen first and only happens if he )"
      R"(allows it; set consequential:true whenever you believe the click does one of those, even )"
      R"(if the label does not say so.)",
      schema({{"ref", num()},
              {"text", str("without a ref: the words showing on what to click (its name, e.g. Idle)")},
              {"nth", num("with text: the nth one on screen that says it (default 1)")},
              {"x", num("without a ref or text: a point in the view, in the page's pixels (a clickable's `at`)")},
              {"y", num()},
              {"why", str("a few words for the owner: what this click does")},
              {"consequential", flag("true if it sends, submits, posts, deletes, buys or pays")},
              {"tab", tab()}}));

  // Only "text" is required. The target is ref, or field with an optional nth, and the schema
  // leaves that choice open.
  add("type_text",
      R"(Type into a text field, text area, editable box (an email's body) or select by ref, or )"
      R"(by field (the words on it: its label or placeholder, e.g. Choice 3). Appends unless )"
      R"(replace:true. Fills only: never sends or submits. Never used for passwords.)",
      schema({{"ref", num()},
              {"text", str()},
              {"replace", flag()},
              {"field", str("without a ref: the words on the field (its label or placeholder)")},
              {"nth", num("with field: the nth field that says it (default 1)")},
              {"tab", tab()}},
             {"text"}));

  // The step schema is nested under "items", so each entry of the list is described in full, and
  // "maxItems" limits a batch to 30. The step names in the description repeat the enum in step(),
  // so the two have to be changed together. "find" and "max_chars" only matter together with
  // "read", which their descriptions say because the schema does not.
  add("run_steps",
      R"(Do several page actions in ONE call instead of one tool call each, and get back only )"
      R"(what happened: use it whenever you already know the next few steps (fill a form, add )"
      R"(choices, open a page and click through). steps is a list, each {"do": )"
      R"(click|type_text|press_key|scroll|go|open_page|switch_tab|attach_file|wait_for, ...that )"
      R"(tool's own arguments}; plan the whole task as one batch: a field the page draws after a )"
      R"(click (Add a guest then Guest 1 name, Add a choice then Choice 3) has no ref yet, so )"
      R"(type into it by its words (type_text field) in the same batch, with no read between (the )"
      R"(step waits a moment for it to appear); wait_for {text, seconds} waits until words show; )"
      R"(end with read text and find to check the result. Steps run in order in `tab` (default )"
      R"(the tab on screen; open_page/switch_tab move it on). Every step that sends, submits, )"
      R"(posts, deletes, buys or pays still asks the owner on screen first, exactly as its own )"
      R"(tool does; mark such a click consequential:true. If he says no or any step fails, the )"
      R"(rest are not done and you get the page's controls as they are. read: none (default, just )"
      R"(the address), text or page reads the page once at the end; find narrows that read.)",
      schema({{"steps", prop("array", nullptr, {{"maxItems", 30}, {"items", step()}})},
              {"read", one_of({"none", "text", "page"}, "read the page once at the end (default none)")},
              {"find", str("with read: only the lines and controls that say these words")},
              {"max_chars", num("with read: how much page text")},
              {"tab", tab()}},
             {"steps"}));

  // "key" is a plain string and not an enum, so the key names a caller can use are told only in
  // the description. With "ref" left out, the key goes to whatever has focus, which is why only
  // "key" is required.
  add("press_key",
      R"(Press one key on a control (ref) or on whatever has focus: Enter, Tab, Escape, )"
      R"(ArrowUp/Down/Left/Right, PageUp, PageDown, Home, End, Backspace, or " ". Modifiers: )"
      R"(meta, ctrl, shift, alt. A key that would send or submit (Enter in a form, Ctrl-Enter) asks )"
      R"(the owner first.)",
      schema({{"key", str()},
              {"ref", num()},
              {"meta", flag()},
              {"ctrl", flag()},
              {"shift", flag()},
              {"alt", flag()},
              {"why", str()},
              {"consequential", flag()},
              {"tab", tab()}},
             {"key"}));

  // "ref" is required but neither "path" nor "paths" is, as either will do. attach_file_tool joins
  // the two, with "path" first, and refuses a call that names no file. Its limits of 10 files and
  // 200 MiB do not appear in this schema, so a caller learns of them from the error text.
  add("attach_file",
      R"(Attach files from the owner's computer to the page: a photo or video on a post (LinkedIn's )"
      R"(Media / Add media button, X's image button), a file on a form or an email. Pass ref )"
      R"((from read_page: the button that adds a photo, video or file, or the file field itself) )"
      R"(and path (a file by full path, ~/… or /…; or several as paths). The app gives the files )"
      R"(to the field the page opens, with no file picker. It always shows the owner the files )"
      R"(and the site and only attaches them if he allows it. Then read_page: most sites show the )"
      R"(picture or a next step (Next, Done) to click.)",
      schema({{"ref", num("the file field, or the button that opens the file picker (Media, Add a photo, Attach)")},
              {"path", str("a file on his computer by full path, e.g. ~/Pictures/launch.png")},
              {"paths", list_of("string", "several files at once, when the field takes more than one")},
              {"why", str("a few words for the owner: what the file is for")},
              {"tab", tab()}},
             {"ref"}));

  // Nothing is required, because a direction or a ref each makes a complete call.
  add("scroll",
      R"(Scroll the page (direction: down, up, top, bottom) or bring a control (ref) into view, )"
      R"(so he sees what you are looking at.)",
      schema({{"direction", direction()}, {"ref", num()}, {"tab", tab()}}));

  // "action" is required and limited to the words of history(), so a call without a move, or with
  // an unknown one, does not fit the schema.
  add("go",
      R"(Browser history in a tab: action back, forward or reload.)",
      schema({{"action", history()}, {"tab", tab()}}, {"action"}));

  // Bookings and service requests share this schema. The three required fields apply to both, and
  // the request's own fields stay optional, each saying in its description when it belongs.
  // "action" and "slot" are free strings because their values come from an agent's card at run
  // time, while this catalogue is built once and stays fixed; an enum could not follow them.
  add("store_agent_action",
      R"(Do an action an installed store agent offers (Apps → Agents; its answer in your prompt )"
      R"(says which), such as booking a slot the clinic agent listed. Pass agent (its name), )"
      R"(action (one its card lists, e.g. book) and slot (the exact slot id it gave); for a )"
      R"(request to a business (action request, e.g. the dealership), also vehicle and concern, )"
      R"(and name, phone, service, transport, times (his other preferred times) and notes when he )"
      R"(gave them. The app checks it, shows the owner an Allow / Don't card, and only his Allow )"
      R"(does it; you get back what happened, with a confirmation or request code. A request is )"
      R"(not a booking: a person at the business confirms it. Never claim it is done before this )"
      R"(returns.)",
      schema({{"agent", str("the store agent's name, as its card lists it")},
              {"action", str("an action its card lists, e.g. book")},
              {"slot", str("the exact slot id the agent offered, e.g. 2026-10-08T14:30")},
              {"vehicle", str("for a service request: year, make, model (and mileage if he said), e.g. 2019 "
                              "Honda CR-V, 48,000 miles")},
              {"concern", str("for a service request: what he said is wrong, in his words")},
              {"name", str("for a request: his name, only if he gave it")},
              {"phone", str("for a request: his phone number for the advisor to reply to, only if he gave it")},
              {"times", str("for a service request: his other preferred times, as he said them")},
              {"service", str("for a service request: the service the agent named, e.g. Diagnostic")},
              {"transport", str("for a service request: wait or drop off (and a loaner request), only if he said")},
              {"notes", str("for a request: anything else he asked to pass on")}},
             {"agent", "action", "slot"}));

  // The length limits named in the text are wording for the caller; the schema itself checks only
  // that a folder is given as a string.
  add("check_app",
      R"(Check an app folder you made (an agent app, a card app, any .vapp folder) the way )"
      R"(make_app packs it, without writing anything: the manifest (every field against the App )"
      R"(Store's length limits, whatsNew included), file names, every document read as the )"
      R"(installed agent will, each chat card's instructions at most 2,400 characters. Pass )"
      R"(folder (its full path). If it names a problem, fix your own files and call it again )"
      R"(until it passes; only then put make_app in your dovrin-actions block.)",
      schema({{"folder", str("the app's folder by full path, e.g. ~/Projects/plant-docs-app")}}, {"folder"}));

  // Only "to" is required, since a message may come with a file, without one, or be left out for a
  // file alone. The default service is told in words and not as a "default" key, so leaving it out
  // sends no value along.
  add("send_text",
      R"(Text a person from the owner's computer (iMessage, or sms), with an optional file: to (a )"
      R"(phone number with its country code, or an email; look a name up in his contacts first), )"
      R"(name (theirs, for his card), message, file (a file on his computer by full path, e.g. a )"
      R"(page you made). A page (.html/.htm) is rendered to a phone-friendly PDF first; any other )"
      R"(file goes as it is. Always shows the owner who, the file and the words, and sends only if )"
      R"(he allows it. Returns whether the file was actually delivered (finished, failed or still )"
      R"(sending): report exactly that. Never text through another messaging program or a script )"
      R"(yourself.)",
      schema({{"to", str("their phone number with country code (+1 555 123 4567) or their email")},
              {"name", str("their name, shown to the owner on the card")},
              {"message", str("the text to send")},
              {"file", str("a file to attach, by full path (~/… or /…); a page (.html) goes as a PDF")},
              {"service", one_of({"imessage", "sms"}, "default imessage; sms for a number that is not on iMessage")},
              {"why", str("a few words for the owner: why you are texting")}},
             {"to"}));

  // Paged like read_page: text_from takes the text_next of the last answer, and leaving it out
  // starts at the beginning.
  add("read_transcript",
      R"(The transcript of the video in a tab (YouTube's own transcript, or the video's captions )"
      R"(on other sites): every line with its time, the video's length, and where he is in it )"
      R"(right now. Call it yourself, without asking him, whenever he asks about a video he is )"
      R"(watching and what is said in it matters (a summary, a quote, what someone just said, a )"
      R"(moment); the title and description rarely answer that. Long ones are paged: pass )"
      R"(text_from.)",
      schema({{"text_from", num("character offset to read on from (the last read's text_next)")}, {"tab", tab()}}));

  return tools;
}

const std::vector<Tool>& tools() {
  // Built on the first call and kept until the program ends; the language makes that first build
  // happen once even when threads race for it. The list is const and does not grow afterwards, so
  // references to its schemas stay valid.
  static const std::vector<Tool> all = build();
  return all;
}

}  // namespace

const core::json::Json& browser_tool_list() {
  // The lambda runs once, on the first call, and later calls get the same list. Callers hold a
  // reference to shared data, so one that wants to change an entry must copy it first.
  static const core::json::Json list = [] {
    core::json::Json out = core::json::Json::array();
    for (const Tool& t : tools()) {
      core::json::Json entry = core::json::Json::object();
      entry["name"] = t.name;
      entry["description"] = t.description;
      // The schema is looked up by name, not taken from t directly. Names must therefore be
      // unique: with two tools of the same name, both entries would show the schema of the first.
      entry["inputSchema"] = browser_tool_schemas(t.name);
      out.push_back(std::move(entry));
    }
    return out;
  }();
  return list;
}

const core::json::Json& browser_tool_schemas(std::string_view name) {
  // An unknown name gets this null value. It is static because a reference is returned, and a
  // local one would be gone by the time the caller reads it.
  static const core::json::Json none;
  for (const Tool& t : tools())
    if (name == t.name) return t.input_schema;
  return none;
}

// Gives the same tools in the function-calling shape: {"type": "function", "function": {"name",
// "description", "parameters"}}. It is made from browser_tool_list, so names, order and texts
// cannot drift apart from that list. Unlike the list it is built anew on each call, and the caller
// owns the result.
core::json::Json browser_function_tools() {
  core::json::Json out = core::json::Json::array();
  for (const core::json::Json& entry : browser_tool_list()) {
    core::json::Json function = core::json::Json::object();
    // The prefix goes on here only; browser_tool_list and browser_tool_schemas know the bare name.
    // A name that comes back in a call must lose the prefix before it is looked up, or the schema
    // found is null.
    function["name"] = std::string(function_prefix) + entry["name"].get<std::string>();
    function["description"] = entry["description"];
    // The schema is the same, only its key differs: "inputSchema" in the list becomes "parameters"
    // here.
    function["parameters"] = entry["inputSchema"];
    core::json::Json tool = core::json::Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    out.push_back(std::move(tool));
  }
  return out;
}

}  // namespace tamlix::browser_tools
