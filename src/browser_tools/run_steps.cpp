/*
 * Runs a list of browser steps in order and reports one line for each, ending at the first
 * failure. All step names are checked before anything is done; then each step goes to
 * call_browser_tool, except wait_for, which polls the page here. The tab in use is carried from
 * step to step and follows open_page and switch_tab. After the loop the report gains a page read
 * or the current address, and a stopped run returns that same report as its error.
 */
#include "browser_tools/run_steps.hpp"

#include <fmt/format.h>

#include <array>
#include <thread>

#include "browser_tools/dispatcher.hpp"
#include "browser_tools/page_fence.hpp"
#include "core/text.hpp"

namespace tamlix::browser_tools {
namespace {

constexpr std::size_t kMaxSteps = 30;
constexpr std::array<std::string_view, 9> kSteps = {"click",     "type_text",   "press_key", "scroll",  "go",
                                                    "open_page", "switch_tab", "attach_file", "wait_for"};

std::string joined_steps() {
  std::string out;
  for (std::string_view s : kSteps) out += (out.empty() ? "" : ", ") + std::string(s);
  return out;
}

// Gives "" for a step that is no object or has no string "do"; that matches no name in kSteps, so
// the run is refused up front.
std::string step_do(const core::json::Json& step) {
  return step.is_object() && step.contains("do") && step["do"].is_string() ? step["do"].get<std::string>() : "";
}

std::optional<std::uint32_t> tab_of(const core::json::Json& args) {
  if (!args.is_object() || !args.contains("tab")) return std::nullopt;
  const auto n = int_value(args["tab"]);
  // Checked before the cast because a larger number would wrap to some other tab's id: 4294967296
  // would become 0.
  if (!n || *n < 0 || *n > 4294967295LL) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Keeps the first line only and cuts the address part that page_now_text adds, since the report
// gives the page's address once, at its end.
std::string first_line_summary(std::string_view answer) {
  std::string_view line = answer.substr(0, answer.find('\n'));
  if (const auto cut = line.find(" The page is now:"); cut != std::string_view::npos) line = line.substr(0, cut);
  return std::string(core::trim_text(line));
}

Result<std::string> wait_for(const core::json::Json& args, const DrawerOps& ops) {
  const core::json::Json& words = args.contains("text") ? args["text"] : core::json::Json();
  const std::string text = words.is_string() ? std::string(core::trim_text(words.get<std::string>())) : "";
  if (text.empty()) return fail("wait_for needs text: the words to wait for");
  // Out-of-range waits are pulled in, so 0 becomes 1 and 60 becomes 15; a missing or unusable
  // number means 5.
  const std::int64_t seconds = std::clamp<std::int64_t>(
      args.contains("seconds") ? int_value(args["seconds"]).value_or(5) : 5, 1, 15);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  core::json::Json find = core::json::Json::object();
  find["op"] = "find";
  find["text"] = text;
  while (true) {
    // A failed command is treated like words not found yet, so a page that is still loading does
    // not end the wait early.
    const auto answer = ops.run_page_command(tab_of(args), find, page_command_limit);
    if (answer && answer->is_object() && answer->value("ok", false) == true)
      return fmt::format("“{}” is showing.", short_label(text));
    // The time is tested after the search, so the page is asked at least once and once more after
    // the last pause.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  return fail(fmt::format("“{}” did not show in {} s", short_label(text), seconds));
}

// Boils a type_text answer down to one line: a short confirmation when the field holds the typed
// text, otherwise what the field holds instead.
std::string type_summary(const std::string& answer, std::string_view typed) {
  // The tool's lead-in and full stops are stripped because the sentence is rebuilt below: "Typed.
  // It now holds:" becomes "Typed", then "Typed: it holds what you typed."
  std::string head = first_line_summary(answer);
  while (head.ends_with(" It now holds:")) head.resize(head.size() - 14);
  while (head.ends_with('.')) head.pop_back();
  std::string held;
  if (const auto at = answer.find("<page-content>\n"); at != std::string::npos) {
    // 15 is the length of the opening tag with its line break. A missing closing tag takes the
    // rest of the answer.
    const std::size_t from = at + 15;
    const auto end = answer.find("\n</page-content>", from);
    held = answer.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  if (holds_typed_text(held, typed)) return fmt::format("{}: it holds what you typed.", head);
  // Shows at most 300 characters, still fenced as page text, with line breaks turned into spaces
  // so the step stays on one line.
  return fmt::format("{}. It now holds: {}", head,
                     core::replace_all(page_content_wrap(core::first_chars(held, 300)), "\n", " "));
}

}  // namespace

Result<std::string> run_steps_tool(const core::json::Json& arguments, const DrawerOps& ops) {
  if (!arguments.is_object() || !arguments.contains("steps") || !arguments["steps"].is_array())
    return fail(
        R"(run_steps needs steps: a list like [{"do":"click","text":"Add poll"}, {"do":"type_text","field":"Choice 1","text":"Yes"}])");
  const core::json::Json& steps = arguments["steps"];
  if (steps.empty()) return fail("run_steps needs at least one step");
  if (steps.size() > kMaxSteps) return fail(fmt::format("run_steps takes at most {} steps; split it in two", kMaxSteps));
  // Checked in a pass of its own so that a misspelt later step cannot leave the earlier ones
  // already carried out.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string name = step_do(steps[i]);
    if (std::ranges::find(kSteps, name) == kSteps.end())
      return fail(fmt::format("step {} has do “{}”; a step is one of {}. Nothing was done.", i + 1, name,
                              joined_steps()));
  }

  std::optional<std::uint32_t> current = tab_of(arguments);
  std::vector<std::string> lines;
  bool stopped = false;
  for (std::size_t i = 0; i < steps.size() && !stopped; ++i) {
    const std::size_t n = i + 1;
    const std::string name = step_do(steps[i]);
    core::json::Json args = steps[i];
    // What remains is passed on as the tool's own arguments, where "do" has no place.
    args.erase("do");
    // A tab named in the step wins over the carried one, and applies to that step alone unless it
    // is a switch_tab.
    if (!args.contains("tab") && current) args["tab"] = *current;
    Result<std::string> answer = std::string();
    if (name == "wait_for") {
      answer = wait_for(args, ops);
    } else {
      // A target given by its words may not have appeared yet after the step before, so such steps
      // are tried again. A step with a ref is tried once.
      const bool by_words = !args.contains("ref") && ((name == "click" && args.contains("text")) || args.contains("field"));
      const auto began = std::chrono::steady_clock::now();
      while (true) {
        answer = call_browser_tool(name, args, ops);
        // Retrying ends on success, on any error other than the one about words showing on the
        // page, or once 4 s have gone by. The limit is tested after an attempt, so one is always
        // made.
        if (answer || !by_words || answer.error().find("is showing on the page") == std::string::npos ||
            std::chrono::steady_clock::now() - began >= std::chrono::seconds(4))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    }
    if (!answer) {
      // A stop also tells what was left: failing at step 3 of 4 adds "Step 4 was not done.", and
      // at step 3 of 6 "Steps 4 to 6 were not done."
      lines.push_back(fmt::format("{}. {} stopped: {}", n, name, short_label(answer.error())));
      if (steps.size() == n + 1) lines.push_back(fmt::format("Step {} was not done.", n + 1));
      if (steps.size() > n + 1) lines.push_back(fmt::format("Steps {} to {} were not done.", n + 1, steps.size()));
      stopped = true;
      break;
    }
    if (name == "type_text") {
      const std::string typed = args.contains("text") && args["text"].is_string() ? args["text"].get<std::string>() : "";
      lines.push_back(fmt::format("{}. {}", n, type_summary(*answer, typed)));
    } else {
      lines.push_back(fmt::format("{}. {}", n, first_line_summary(*answer)));
    }
    // The new tab's id is not in the answer text, so the drawer is asked which tab is active now.
    if (name == "open_page") current = ops.tabs_and_active().active;
    if (name == "switch_tab") current = tab_of(args);
  }

  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  const std::string read =
      arguments.contains("read") && arguments["read"].is_string() ? std::string(core::trim_text(arguments["read"].get<std::string>())) : "";
  // Builds the read_page arguments for the tab the run ended on. The caller's max_chars goes
  // before the fallback.
  auto read_args = [&](bool text_only, std::optional<std::int64_t> fallback_max) {
    core::json::Json r = core::json::Json::object();
    if (current) r["tab"] = *current;
    if (arguments.contains("find")) r["find"] = arguments["find"];
    if (arguments.contains("max_chars")) r["max_chars"] = arguments["max_chars"];
    else if (fallback_max) r["max_chars"] = *fallback_max;
    r["text_only"] = text_only;
    return r;
  };
  // A read that was asked for happens even after a stop. Without one, a finished run gets just the
  // address line, while a stopped run gets a page read, of 1000 characters unless max_chars says
  // otherwise, to show where it stands. A read that fails only adds a note and does not change the
  // outcome.
  if (read == "text" || read == "page") {
    const auto page = call_browser_tool("read_page", read_args(read == "text", std::nullopt), ops);
    out += "\n\n" + (page ? *page : fmt::format("(the page could not be read after: {})", page.error()));
  } else if (!stopped) {
    const auto [address, title] = ops.page_now(current);
    out += fmt::format("\nThe page is now: {} — {}", short_label(address), short_label(title));
  } else {
    const auto page = call_browser_tool("read_page", read_args(false, 1000), ops);
    out += "\n\nThe page now:\n" + (page ? *page : fmt::format("(the page could not be read: {})", page.error()));
  }
  // The full report travels as the error, so the steps already done are still told.
  if (stopped) return fail(out);
  return out;
}

}  // namespace tamlix::browser_tools
