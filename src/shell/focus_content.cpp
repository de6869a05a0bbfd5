/*
 * Judges the content a command would run and returns a reason to refuse it, or nullopt.
 * interpreter_code and osascript_source collect text from a heredoc, inline options or a script
 * file and pass it to judge_code_text or judge_applescript. judge_program_path opens a program
 * file: scripts go to the code or shell judge, other files are searched for window toolkit names.
 * Shell scripts lead back into judge_command_text one level deeper, which is what bounds the
 * recursion. The strict flag adds the checks for windows and raised apps, while posted input is
 * refused without it too.
 */
#include "shell/focus_content.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "guards/app_identity.hpp"

namespace tamlix::shell {

namespace {

// Plain, case-sensitive substring search. Callers pass lowered text, so words added to these lists
// must be lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool is_input_posting(std::string_view line) {
  return contains_any(line, {"pyautogui.", "pynput.", "cgeventpost", "cgwarpmousecursorposition", "keybd_event(",
                             "mouse_event(", "setcursorpos(", "setforegroundwindow(", "appactivate(", "sendkeys.send",
                             "sendwait(", ".post(tap:", "cgdisplaymovecursor"});
}

bool is_process_spawning(std::string_view line) {
  return contains_any(line, {"subprocess.", "popen(", "os.system(", "spawn(", "spawnsync(", "execsync(", "execfile",
                             "execfilesync(", "start-process"});
}

// Code that starts `open` (or its Linux counterpart, xdg-open).
bool spawns_open(std::string_view line) {
  // The program name must open the first argument and end at a quote or a space:
  // subprocess.run(["open", "a.png"]) matches, while ("open.txt") does not.
  for (std::string_view program : {"open", "xdg-open"}) {
    const std::string p(program);
    for (const std::string& form : {"([\"" + p + "\"", "(['" + p + "'", "(\"" + p + "\"", "('" + p + "'",
                                    "(\"" + p + " ", "('" + p + " ", "(`" + p + " ", "/usr/bin/" + p})
      if (line.find(form) != std::string_view::npos) return true;
  }
  return false;
}

bool uses_window_library(std::string_view line) {
  return contains_any(line, {"nsapplication.shared", "nsapp.run", "nsapplicationmain(", "tkinter.tk(", "tk.tk()",
                             "pygame.display.set_mode", "wx.app(", "qapplication(", "pyglet.window",
                             "glfw.create_window", "arcade.window"});
}

bool headed_browser(std::string_view line) {
  return contains_any(line, {"headless: false", "headless=false", "headless = false"});
}

// Tells whether the neighbour of a match is a letter or digit. The ends of the text and invalid
// UTF-8 give false, so they count as word boundaries.
bool word_char_at(std::string_view text, std::size_t i, bool before) {
  // Decode the character that ends at i (before) or starts at i (after).
  std::size_t start = i;
  if (before) {
    if (i == 0) return false;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that an accented
    // letter before the word is seen whole.
    start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  } else if (i >= text.size()) {
    return false;
  }
  const gunichar c = g_utf8_get_char_validated(text.data() + start, static_cast<gssize>(text.size() - start));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
  if (c < 0x80) return g_ascii_isalnum(static_cast<char>(c));
  // U+00AA is the first letter beyond ASCII; what lies below it is control characters and signs.
  return c >= 0xAA && core::is_unicode_alnum(c);
}

}  // namespace

bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  // The search resumes one byte after a rejected match. In "deactivate activate" the hit at 2
  // fails because of the e before it, and the one at 11 counts.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    if (!word_char_at(text, at, true) && !word_char_at(text, at + word.size(), false)) return true;
  return false;
}

// Expects a lowered path. "bin/" counts only at the start, so bin/x matches and src/bin/x does
// not.
bool is_tool_kit_path(std::string_view lower_path) {
  return contains_any(lower_path, {".viviro/scripts/", ".viviro/hooks/", "/dovrin/bin/", "/tamlix/bin/"}) ||
         lower_path.starts_with("bin/");
}

bool bytes_contain(std::string_view bytes, std::string_view needle) {
  return bytes.find(needle) != std::string_view::npos;
}

bool is_mach_o(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  // The cast to unsigned char keeps bytes of 0x80 and above from turning negative before they are
  // shifted together.
  const auto b = [&](int i) { return static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]); };
  const std::uint32_t big = (std::uint32_t{b(0)} << 24) | (std::uint32_t{b(1)} << 16) | (std::uint32_t{b(2)} << 8) | b(3);
  const std::uint32_t little = (std::uint32_t{b(3)} << 24) | (std::uint32_t{b(2)} << 16) | (std::uint32_t{b(1)} << 8) | b(0);
  if (big == 0xFEEDFACE || big == 0xFEEDFACF || big == 0xCAFEBABE || big == 0xCAFEBABF) return true;
  // Thin images may be stored in either byte order: CF FA ED FE reads as 0xFEEDFACF only in the
  // little form. The universal headers tested above are stored big-endian, so they need no second
  // test.
  if (little == 0xFEEDFACE || little == 0xFEEDFACF) return true;
  // ELF, the executables of this system.
  return bytes.starts_with("\x7F" "ELF");
}

bool links_window_toolkit(std::string_view bytes) {
  // Without this, a text file that merely mentions libSDL2 would count as linking it.
  if (!is_mach_o(bytes)) return false;
  for (std::string_view m : {"_OBJC_CLASS_$_NSWindow", "_NSApplicationMain", "/SwiftUI.framework/", "/SDL2.framework/",
                             "libSDL2", "/GLFW", "libglfw", "/Electron Framework", "libgtk-3.so", "libgtk-4.so",
                             "libQt5Gui.so", "libQt6Gui.so", "libX11.so", "libwayland-client.so"})
    if (bytes_contain(bytes, m)) return true;
  return false;
}

std::optional<std::string> interpreter_code(const FocusCheck& check, const std::vector<std::string>& args,
                                            const std::optional<std::string>& heredoc, bool no_window_checks) {
  std::string code = heredoc.value_or("");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first code option or the first word without a dash ends the scan, because what follows
    // belongs to the script: python3 -u tool.py -c x reads tool.py and ignores x.
    if (core::one_of(a, {"-c", "-e", "-E", "-p", "-r", "--eval", "--print", "-Command", "-command"})) {
      if (i + 1 < args.size()) code += args[i + 1] + "\n";
      break;
    }
    if (a.empty() || a.front() != '-') {
      // A script that cannot be read adds nothing, leaving just the heredoc, if there is one, to
      // judge.
      if (auto text = check.host.read_small_file(resolve_in_cwd(check.cwd, a))) code += *text;
      break;
    }
  }
  return judge_code_text(code, no_window_checks, check.strict);
}

std::optional<std::string> osascript_source(const FocusCheck& check, const std::vector<std::string>& args,
                                            const std::optional<std::string>& heredoc) {
  std::string source = heredoc.value_or("");
  std::optional<std::string> script;
  bool inline_source = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Several -e options form one script, a line each: -e a -e b gives "a\nb\n".
    if (a == "-e") {
      inline_source = true;
      if (i + 1 < args.size()) source += args[i + 1];
      source += "\n";
      ++i;
    } else if (a == "-l" || a == "-s") {
      // These two options take a value; skipping it keeps the JavaScript of -l JavaScript from
      // being taken for the script file.
      ++i;
    } else if ((a.empty() || a.front() != '-') && !script) {
      script = a;
    }
  }
  // With -e, the remaining words are arguments to the inline script, so no file is read.
  if (!inline_source && script)
    if (auto text = check.host.read_small_file(resolve_in_cwd(check.cwd, *script))) source += *text;
  return judge_applescript(source, check.strict);
}

// Works line by line and returns the first reason found; a call spread over several lines is seen
// only in pieces.
std::optional<std::string> judge_code_text(std::string_view code, bool no_window_checks, bool strict) {
  for (std::string_view raw : core::split_lines(code)) {
    const std::string_view line = core::trim_text(raw);
    if (line.starts_with("#") || line.starts_with("//") || line.starts_with("*")) continue;
    const std::string lower = core::ascii_lower(line);
    // Lines that edit or write text are passed over, so a script patching a call in another file
    // is not judged by the text it handles.
    if (contains_any(lower, {".replace(", ".write(", "line =", "new =", "old ="})) continue;
    if (is_input_posting(lower) || lower.starts_with("import pyautogui") || lower.starts_with("from pynput"))
      return std::string("this code posts input to his desktop.");
    if (strict && lower.find("if (") == std::string::npos && !lower.starts_with("if ") && is_process_spawning(lower)) {
      // The line itself is judged as AppleScript, since the source often stands in the same call;
      // without a reason there, the test for open still follows.
      if (lower.find("osascript") != std::string::npos)
        if (auto r = judge_applescript(line, true)) return r;
      if (spawns_open(lower)) return std::string("this code runs `open`, which raises what it opens.");
    }
    // Ends the line for staged programs, where windows do no harm; the input and spawning rules
    // above have already run.
    if (no_window_checks) continue;
    if (strict && uses_window_library(lower)) return std::string("this code opens a window on his screen.");
    if (headed_browser(lower)) return std::string("a headed browser opens on his screen.");
  }
  return std::nullopt;
}

// Keyboard and pointer words are refused in both modes, the rest only when strict. Whole-word
// matching keeps "deactivate" from counting as "activate".
std::optional<std::string> judge_applescript(std::string_view source_in, bool strict) {
  const std::string source = core::lower_text(source_in);
  for (std::string_view w : {"keystroke", "key code", "key down", "click at", "click button", "click menu"})
    if (contains_word(source, w)) return fmt::format("AppleScript's `{}` drives his keyboard and pointer.", w);
  if (!strict) return std::nullopt;
  if (contains_word(source, "set frontmost") ||
      (source.find("frontmost") != std::string::npos && source.find(" to true") != std::string::npos))
    return std::string("AppleScript `set frontmost` takes his screen.");
  for (std::string_view w : {"activate", "reopen", "open location", "display dialog", "display alert", "choose file",
                             "choose folder", "choose from list", "choose color"})
    if (contains_word(source, w)) return fmt::format("AppleScript's `{}` takes his screen.", w);
  if (contains_any(source, {"tell application", "tell app ", "application("})) {
    // The word get exempts open alone, so a query that reads a property with open in its name
    // passes, while quit or close beside it is still refused.
    const bool get = contains_word(source, "get");
    for (std::string_view verb : {"quit", "close", "launch", "open", "set position", "set bounds", "set size"}) {
      if (verb == "open" && get) continue;
      if (contains_word(source, verb))
        return std::string("AppleScript that opens, moves, closes or quits an app acts on his screen.");
    }
  }
  return std::nullopt;
}

std::optional<std::string> judge_program_path(const FocusCheck& check, const std::string& word,
                                              const std::string& name, int depth) {
  std::string slashed = word;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // The app's own binary and its tool kit leave before any file is read.
  if (guards::is_app_binary_path(slashed)) return std::nullopt;
  const std::string lower = core::ascii_lower(slashed);
  const auto path = resolve_in_cwd(check.cwd, word);

  if (is_tool_kit_path(lower)) return std::nullopt;
  if (auto text = check.host.read_small_file(path); text && text->starts_with("#!")) {
    auto lines = core::split_lines(*text);
    const std::string first = core::ascii_lower(lines.empty() ? std::string_view() : lines.front());
    bool shell = first.ends_with("/");
    for (std::string_view s : {"sh", "bash", "zsh", "dash", "ksh"}) {
      const std::string_view line(first);
      // The name must follow a slash or a space. "#!/bin/bash" also ends in sh, but with an a
      // before it, so it matches as bash; "#!/usr/bin/env zsh" matches through the space.
      if (line.ends_with(s) && line.size() > s.size() && (line[line.size() - s.size() - 1] == '/' ||
                                                          line[line.size() - s.size() - 1] == ' '))
        shell = true;
    }
    if (shell) return judge_command_text(check, *text, depth + 1, false);
    return judge_code_text(*text, false, check.strict);
  }
  // Reached by files that do not start with #! or that read_small_file did not return, compiled
  // programs among them.
  auto bytes = check.host.read_file_bytes(path);
  if (!bytes) return std::nullopt;
  if (check.strict && links_window_toolkit(*bytes))
    return fmt::format("`{}` links a window toolkit and opens on his screen.", name);
  return std::nullopt;
}

}  // namespace tamlix::shell
