/*
 * Maps the name of a program in a shell command to a row of rules: how it treats its arguments,
 * which options take a value, what it writes, whether it wraps another program, and which judge
 * function decides about it. The rules are data in one constant table, and the special cases are
 * functions from the judge headers that the rows point to. family_of finds the row through a
 * sorted index built from the table on its first call, then falls back to matching by prefix. The
 * small helpers test a row's conditions against a command's arguments, read option values and
 * build rulings.
 */
#include "guards/program_families.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "guards/judge_builtins.hpp"
#include "guards/judge_find.hpp"
#include "guards/judge_git.hpp"
#include "guards/judge_interpreters.hpp"
#include "guards/judge_links.hpp"
#include "guards/judge_shells.hpp"
#include "guards/judge_wrappers.hpp"
#include "guards/judge_writers.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace {

// The options setsid, nice, stdbuf, xvfb-run and their kin take a value with.
const WordList launcher_valued = {"-i", "-o", "-e", "-n", "-f", "-s", "-l", "-p", "-w", "-d", "-u", "-C", "-N", "-m",
                               "--config-file", "--dbus-daemon", "--adjustment", "--input", "--output", "--error",
                               "--server-args", "--auth-file", "--error-file", "--cpunodebind", "--membind",
                               "--physcpubind"};
// Shared by the zip, 7z, 7za and rar rows, so a change here reaches all four programs. The zip row
// targets its first operand, which makes this list decide which word counts as the archive: in
// "zip -b tmp out.zip a.txt", -b is listed, so tmp is its value and out.zip is the first operand.
// Without -b here, tmp would look like the archive.
const WordList zip_valued = {"-b", "-t", "-tt", "-x", "-i", "-n", "-P", "-Z", "-s"};
const WordList tar_valued = {"-f", "-C", "-T", "-X", "-b", "-g", "-K", "-N", "-V", "-H", "-L", "-I",
                          "--file", "--directory", "--files-from", "--exclude-from", "--listed-incremental",
                          "--newer", "--label", "--format", "--blocking-factor"};
// The full set for the rows that can edit in place: awk with gawk, and busybox-awk. In "gawk -i
// inplace -f prog.awk data.txt" the words inplace and prog.awk belong to the options before them,
// which leaves data.txt as the file operand.
const WordList awk_valued = {"-i", "--include", "-v", "--assign", "-F", "--field-separator", "-f", "--file", "-l",
                          "--load", "-E", "--exec"};
// The set for finding the program text, used as .code_valued by every awk row; mawk and nawk have
// no other list. It is shorter than awk_valued: -v, -f, -E and their long forms are missing. In
// "gawk -i inplace '{print}' notes.txt" -i is listed, so inplace is its value and '{print}' is the
// first word left over. An option added to one of the two lists may belong in the other too.
const WordList awk_code_valued = {"-F", "-i", "-l", "--field-separator", "--include", "--load"};
// Used by the perl and ruby rows for their in-place edits. Listing -e keeps code from passing for
// a file: in "perl -i -e 's/a/b/' notes.txt" the expression is the value of -e, and notes.txt is
// the one operand.
const WordList perl_valued = {"-e", "-E", "-I", "-M", "-m", "-x", "-C", "-l"};
// What is left of perl_valued without -e, -E and -l, for the same two rows. The letters that carry
// code are given apart, in .code_letters ("eE" for perl, "e" for ruby), so this list holds options
// whose value is not program text: in "perl -I lib -e CODE" lib is passed over as the value of -I,
// and e marks CODE.
const WordList perl_code_valued = {"-I", "-M", "-m", "-x", "-C"};
// Shared by mv, move, move-item, copy-item and ln. The -t and --target-directory entries also
// stand in target_folder, and the two must stay in step: this list makes the folder a value
// instead of an operand, and the other says that the value is where the files go. In "mv -t backup
// a b" the folder is backup, and both a and b are sources.
const WordList move_valued = {"-t", "--target-directory", "-S", "--suffix"};
// Keeps scripts and script files out of the operands for sed and gsed. In "sed -i -e s/a/b/
// notes.txt" the expression belongs to -e, so sed_writes has notes.txt as the file to think about
// and not a file called s/a/b/.
const WordList sed_valued = {"-e", "--expression", "-f", "--file", "-l", "--line-length"};
// One list for grep and for the egrep, rg, ag and ack row. The -g, -t and -T entries, with --glob
// and --type, are spellings rg uses, while -e, -f, -m, -A, -B and -C are also grep's. In "grep -m
// 5 word notes.txt" the 5 goes with -m, so word is the pattern and notes.txt the file.
const WordList search_valued = {"-e", "-f", "-m", "-A", "-B", "-C", "-g", "-t", "-T", "--glob", "--type"};
// The first braces hold the short spellings and the second the long ones, which values_of reads as
// shorts and longs; the order matters, since nothing but position tells them apart here. The rows
// that use this as .into also use move_valued.
const OptionNames target_folder = {{"-t"}, {"--target-directory"}};
// For programs whose one output option is spelled -o or --output, such as sort, iconv and the
// compressors. Rows with another long name or more output options write their own pair: base64 has
// --output-file, and curl has a longer list of both kinds.
const OptionNames plain_output = {{"-o"}, {"--output"}};

// Each row lists the names that share one set of rules, and a field left out keeps its default.
// C++ wants designated initialisers in the order the struct declares its members, so a new field
// goes in that order and not at the end of the row. Some programs have a near copy of another's
// row: gsed repeats sed without .reads, and wget2 repeats wget in the same way, so a change to one
// is usually wanted in both. A name should stand in a single row, because family_of returns just
// one.
const ProgramFamily families[] = {
    // ---- Shell words and builtins ----
    {.names = {"done", "fi", "esac", "in", "}", ")", ";;", "case", "]]", "select-not"}, .keyword = true},
    {.names = {"!", "do", "if", "then", "else", "elif", "while", "until", "{", "(", "coproc"},
     .wrapper = {.kind = Wraps::word}},
    {.names = {".", "source"}, .reads = Reads::names, .language = Language::shell_text, .runs = judge_shell_program},
    {.names = {"eval"}, .reads = Reads::names, .language = Language::shell_text, .runs = judge_eval},
    {.names = {"trap"}, .runs = judge_trap},
    {.names = {"alias"}, .reads = Reads::names, .prints = true, .runs = judge_alias},
    {.names = {"unalias"}, .reads = Reads::names, .prints = true, .runs = judge_unalias},
    {.names = {"hash"}, .reads = Reads::names, .prints = true, .runs = judge_hash},
    {.names = {"let"}, .reads = Reads::names, .prints = true, .runs = judge_let},
    {.names = {"shopt"}, .reads = Reads::contents, .prints = true, .runs = judge_shopt},
    {.names = {"local", "export", "declare", "typeset", "readonly"}, .reads = Reads::names,
     .runs = declare_variables},
    {.names = {"read"}, .valued = {"-d", "-n", "-N", "-p", "-t", "-u", "-i"}, .runs = reading_builtin},
    {.names = {"mapfile", "readarray"}, .valued = {"-d", "-n", "-O", "-s", "-u", "-C", "-c"},
     .runs = reading_builtin},
    {.names = {"printf"}, .reads = Reads::names, .prints = true, .runs = judge_printf},
    {.names = {"unset"}, .reads = Reads::names, .runs = judge_unset},
    {.names = {"set"}, .reads = Reads::names, .runs = judge_set},
    {.names = {"shift"}, .reads = Reads::names, .runs = judge_shift},
    {.names = {"enable"}, .runs = judge_enable},
    {.names = {"cd", "pushd", "popd"}, .reads = Reads::names, .runs = change_folder},
    {.names = {"at", "batch"}, .runs = judge_later},
    {.names = {"tmux"}, .valued = {"-L", "-S", "-f", "-c", "-t", "-s", "-n", "-F", "-x", "-y", "-e", "-l", "-p"},
     .runs = judge_multiplexer},
    {.names = {"screen"}, .valued = {"-S", "-c", "-e", "-h", "-p", "-s", "-t", "-T", "-X", "-Logfile"},
     .runs = judge_multiplexer},
    {.names = {"run-parts"}, .runs = judge_run_parts},
    {.names = {"crontab"}, .valued = {"-u", "-s"}, .runs = judge_later},

    // ---- Shells and interpreters ----
    {.names = {"sh", "zsh", "ksh", "bash", "dash", "fish", "mksh", "ash", "yash", "posh", "rbash", "csh", "tcsh"},
     .reads = Reads::names, .language = Language::shell, .runs = judge_shell_program},
    {.names = {"python"}, .name_prefix = true, .language = Language::code, .dialect = Dialect::python,
     .code_letters = "c", .code_valued = {"-W", "-X", "-m", "-Q"}},
    {.names = {"perl"}, .valued = perl_valued, .verb = "edits", .write_rule = in_place_code_writes,
     .judged_on = true, .language = Language::code, .code_letters = "eE", .code_valued = perl_code_valued},
    {.names = {"ruby"}, .valued = perl_valued, .verb = "edits", .write_rule = in_place_code_writes,
     .judged_on = true, .language = Language::code, .code_letters = "e", .code_valued = perl_code_valued},
    {.names = {"node", "nodejs"}, .language = Language::code, .code_letters = "ep",
     .code_valued = {"-r", "--require", "--import", "--loader"}},
    {.names = {"php"}, .language = Language::code, .code_letters = "r"},
    {.names = {"bun", "lua", "luajit", "julia", "rscript", "elixir", "racket", "ghci", "runghc", "dc", "irb"},
     .language = Language::code, .code_letters = "e"},
    {.names = {"pwsh", "powershell", "guile", "expect", "tclsh"}, .language = Language::code, .code_letters = "c"},
    {.names = {"deno", "swift", "wish", "groovy", "jshell", "sbcl", "erl", "escript", "osascript-js"},
     .language = Language::code},
    // gawk -i inplace edits the files it reads.
    {.names = {"awk", "gawk"}, .reads = Reads::contents, .valued = awk_valued, .verb = "edits",
     .write_rule = awk_in_place_writes, .judged_on = true, .language = Language::code, .dialect = Dialect::awk,
     .code_valued = awk_code_valued},
    {.names = {"busybox-awk"}, .valued = awk_valued, .verb = "edits", .write_rule = awk_in_place_writes,
     .judged_on = true, .language = Language::code, .dialect = Dialect::awk, .code_valued = awk_code_valued},
    {.names = {"mawk", "nawk"}, .language = Language::code, .dialect = Dialect::awk, .code_valued = awk_code_valued},
    {.names = {"make", "gmake"}, .into = {{"-C", "-B", "-f"}, {"--directory", "--build", "-S"}},
     .cwd_verb = "builds", .write_rule = build_writes, .runs = judge_make},
    {.names = {"cmake", "ninja", "meson", "ctest"}, .into = {{"-C", "-B", "-f"}, {"--directory", "--build", "-S"}},
     .cwd_verb = "builds", .write_rule = build_writes},
    {.names = {"bmake", "pmake"}, .runs = judge_make},

    // ---- Programs that run other commands ----
    {.names = {"xargs"}, .reads = Reads::names,
     .valued = {"-n", "-I", "-L", "-P", "-s", "-E", "-J", "-d", "-a", "--arg-file", "--delimiter", "--max-args",
                "--max-lines", "--max-procs", "--max-chars", "--eof"},
     .runs = judge_xargs},
    {.names = {"parallel"}, .reads = Reads::names, .runs = judge_parallel},
    {.names = {"find"}, .reads = Reads::names, .runs = judge_find},
    {.names = {"apply_patch", "applypatch"}, .runs = judge_apply_patch},
    // Pagers run a +!command; man its pager.
    {.names = {"less", "more", "most"}, .reads = Reads::contents, .prints = true, .runs = judge_pager_commands},
    {.names = {"man"}, .reads = Reads::contents, .prints = true,
     .runs_options = {{{"-P"}, {"--pager"}}, {{}, {"--html"}}}},

    // ---- The running program: signals, opening and driving it ----
    {.names = {"kill", "pkill", "killall"}, .reads = Reads::names, .runs = signal_rule},
    {.names = {"killall5", "skill", "taskkill", "stop-process", "launchctl", "wmctrl", "xdotool", "xkill",
               "loginctl", "reboot", "poweroff", "halt", "shutdown", "telinit", "init", "gnome-session-quit",
               "xfce4-session-logout", "lxqt-leave", "cinnamon-session-quit", "fuser", "gcore"},
     .runs = signal_rule},
    // A debugger signals what it attaches to, and may do anything else.
    {.names = {"gdb"}, .runs = debugger_rule},
    {.names = {"open", "start", "xdg-open", "explorer", "explorer.exe", "start-process"}, .runs = launch_rule},
    {.names = {"osascript"}, .runs = applescript_rule},
    {.names = {"gio", "gtk-launch", "gapplication", "gdbus", "dbus-send", "busctl", "systemctl", "qdbus", "tamlix"},
     .runs = desktop_rule},

    // ---- Programs that remove, make or change files ----
    {.names = {"rm", "rmdir", "unlink"}, .reads = Reads::names, .target = Target::operands, .holders = true},
    {.names = {"srm", "trash", "trash-put", "rd", "del", "erase", "remove-item", "utime", "chflags"},
     .target = Target::operands, .holders = true},
    {.names = {"tee"}, .target = Target::operands},
    {.names = {"touch"}, .reads = Reads::names, .valued = {"-r", "--reference", "-d", "--date", "-t"},
     .target = Target::operands},
    {.names = {"truncate"}, .valued = {"-s", "--size", "-r", "--reference"}, .target = Target::operands},
    {.names = {"mkdir", "mkfifo"}, .reads = Reads::names, .valued = {"-m", "--mode", "--context"},
     .target = Target::operands},
    {.names = {"mknod"}, .valued = {"-m", "--mode", "--context"}, .target = Target::operands},
    {.names = {"shred"}, .valued = {"-n", "--iterations", "-s", "--size", "--random-source"},
     .target = Target::operands},
    {.names = {"fallocate"}, .valued = {"-l", "--length", "-o", "--offset"}, .target = Target::operands},
    {.names = {"chattr"}, .valued = {"-v", "-p"}, .target = Target::operands},
    {.names = {"setfacl"}, .valued = {"-m", "-x", "-M", "-X", "--modify", "--remove", "--set", "--set-file"},
     .target = Target::operands},
    {.names = {"sqlite3"}, .reads = Reads::contents,
     .valued = {"-cmd", "-init", "-separator", "-newline", "-nullvalue", "-vfs"}, .target = Target::operands},
    {.names = {"new-item", "out-file", "set-content", "add-content"},
     .valued = {"-value", "-itemtype", "-encoding", "-name"}, .target = Target::operands},
    // The mode or owner comes first; their files keep what they hold.
    {.names = {"chmod", "chown", "chgrp"}, .reads = Reads::names,
     .valued = {"--reference"}, .verb = "changes", .holders = true, .keeps_content = true, .write_rule = mode_writes},
    {.names = {"xattr"}, .target = Target::operands, .verb = "changes", .keeps_content = true,
     .when = {.letters = "wdc"}},
    {.names = {"setfattr"}, .valued = {"-n", "-v", "-x", "--name", "--value", "--remove"},
     .target = Target::operands, .verb = "changes", .keeps_content = true},
    {.names = {"plutil"}, .valued = {"-insert", "-remove", "-replace", "-convert", "-o", "-extract"},
     .target = Target::operands, .when = {.options = {"-insert", "-remove", "-create", "-replace", "-convert"}}},
    {.names = {"defaults"}, .write_rule = defaults_writes},
    {.names = {"dd"}, .reads = Reads::contents, .write_rule = dd_writes},
    {.names = {"mktemp"}, .valued = {"-p", "--tmpdir", "--suffix"}, .verb = "makes",
     .into = {{"-p"}, {"--tmpdir"}}, .into_verb = "makes a file in", .write_rule = mktemp_writes},

    // ---- Copies, moves and links ----
    {.names = {"cp", "install"}, .reads = Reads::contents, .destination = true, .write_rule = copy_writes},
    {.names = {"gcp", "ditto"}, .destination = true, .write_rule = copy_writes},
    // scp and rsync write on another computer when the destination names one.
    {.names = {"scp", "rsync"}, .reads = Reads::contents, .destination = true, .write_rule = remote_copy_writes},
    {.names = {"copy", "xcopy", "robocopy", "pcp"}, .write_rule = copy_writes},
    {.names = {"mv"}, .destination = true, .valued = move_valued, .holders = true, .into = target_folder,
     .into_verb = "moves into", .write_rule = move_writes},
    {.names = {"move", "move-item"}, .valued = move_valued, .holders = true, .into = target_folder,
     .into_verb = "moves into", .write_rule = move_writes},
    {.names = {"copy-item"}, .valued = move_valued, .into = target_folder, .into_verb = "moves into",
     .write_rule = move_writes},
    {.names = {"ln"}, .reads = Reads::names, .destination = true, .valued = move_valued, .verb = "links",
     .into = target_folder, .write_rule = judge_ln},

    // ---- Editors and filters that write ----
    {.names = {"sed"}, .reads = Reads::contents, .valued = sed_valued, .verb = "edits", .write_rule = sed_writes},
    {.names = {"gsed"}, .valued = sed_valued, .verb = "edits", .write_rule = sed_writes},
    {.names = {"ed", "red"}, .valued = {"-p", "--prompt"}, .verb = "edits", .outputs = {{"-w", "-W"}, {}},
     .write_rule = editor_writes},
    {.names = {"ex", "vi", "vim", "nvim", "nano", "emacs", "pico", "joe", "mcedit"},
     .valued = {"-c", "-S", "-u", "-i", "-T", "--cmd", "-w", "-W", "--startuptime"}, .verb = "edits",
     .outputs = {{"-w", "-W"}, {}}, .write_rule = editor_writes},
    {.names = {"sort"}, .reads = Reads::contents, .outputs = plain_output},
    {.names = {"uniq"}, .reads = Reads::contents,
     .valued = {"-f", "-s", "-w", "--skip-fields", "--skip-chars", "--check-chars", "--group", "--all-repeated"},
     .target = Target::second},
    {.names = {"split"}, .valued = {"-a", "-b", "-C", "-l", "-n", "-t", "--additional-suffix", "--filter", "-f",
                                    "--prefix", "--suffix-format", "-e"},
     .target = Target::second, .outputs = {{"-f"}, {"--prefix"}}, .cwd_verb = "writes pieces"},
    {.names = {"csplit"}, .outputs = {{"-f"}, {"--prefix"}}, .cwd_verb = "writes pieces"},
    {.names = {"patch"}, .valued = {"-p", "-i", "--input", "-o", "-d", "-B", "-r", "-F", "-V", "-z", "-D", "-Y"},
     .target = Target::first, .verb = "patches",
     .outputs = {{"-o", "-d", "-B", "-r"}, {"--output", "--directory", "--prefix", "--reject-file"}},
     .cwd_verb = "patches files"},
    {.names = {"iconv", "shuf", "xmllint"}, .reads = Reads::contents, .prints = true, .outputs = plain_output,
     .judged_on = true},
    {.names = {"uconv"}, .outputs = plain_output, .judged_on = true},
    // recode and enca change the files they are given.
    {.names = {"recode", "enca"}, .target = Target::operands, .verb = "converts",
     .unless = {.options = {"-L", "--list"}}, .outputs = plain_output, .judged_on = true},
    // Tags given a value, and these options, write the files named.
    {.names = {"exiftool"}, .reads = Reads::contents, .prints = true,
     .valued = {"-o", "-out", "-w", "-textout", "-tagsfromfile", "-geotag", "-execute", "-@", "-p", "-printformat",
                "-d", "-c", "-charset", "-lang", "-if", "-x", "-api", "-config"},
     .verb = "rewrites",
     .when = {.options = {"-overwrite_original", "-overwrite_original_in_place", "-tagsfromfile", "-geotag",
                          "-delete_original", "-o", "-out", "-w", "-textout"}},
     .outputs = {{"-o", "-w"}, {"-out", "-textout"}}, .write_rule = tag_writes, .judged_on = true},
    {.names = {"xxd"}, .reads = Reads::contents,
     .valued = {"-c", "-g", "-l", "-s", "-o", "-w", "--wrap", "-C", "-n", "-u"}, .target = Target::second, .outputs = {{"-o"}, {"--output-file"}}, .outputs_last = true},
    {.names = {"base64"}, .reads = Reads::contents, .prints = true, .outputs = {{"-o"}, {"--output-file"}}},
    {.names = {"uudecode"}, .outputs = {{"-o"}, {"--output-file"}}},

    // ---- Archives and compressors ----
    {.names = {"gzip", "bzip2", "xz", "zstd"}, .reads = Reads::contents,
     .valued = {"-S", "--suffix", "-o", "--output", "-T", "--threads", "-b"}, .target = Target::operands,
     .verb = "compresses",
     .unless = {.options = {"-c", "--stdout", "--to-stdout", "-t", "--test", "-l", "--list"}, .letters = "ctl"},
     .outputs = plain_output, .outputs_last = true},
    {.names = {"gunzip", "bunzip2", "unxz", "unzstd", "lz4", "lzma", "unlzma", "compress", "uncompress", "pigz",
               "lzip", "brotli"},
     .valued = {"-S", "--suffix", "-o", "--output", "-T", "--threads", "-b"}, .target = Target::operands,
     .verb = "compresses",
     .unless = {.options = {"-c", "--stdout", "--to-stdout", "-t", "--test", "-l", "--list"}, .letters = "ctl"},
     .outputs = plain_output, .outputs_last = true},
    {.names = {"zip"}, .reads = Reads::contents, .valued = zip_valued, .target = Target::first,
     .runs_options = {{{"-TT"}, {"--unzip-command"}}}},
    // 7z x and 7z e unpack; any other command writes the archive it names.
    {.names = {"7z"}, .reads = Reads::contents, .valued = zip_valued, .into = {{"-o"}, {}}, .into_verb = "unpacks into",
     .cwd_verb = "unpacks", .write_rule = archive_command_writes},
    {.names = {"7za", "rar"}, .valued = zip_valued, .into = {{"-o"}, {}}, .into_verb = "unpacks into",
     .cwd_verb = "unpacks", .write_rule = archive_command_writes},
    {.names = {"unzip"}, .unless = {.options = {"-l", "-p", "-t", "-v", "-Z"}}, .into = {{"-d"}, {}},
     .into_verb = "unpacks into", .cwd_verb = "unpacks"},
    // cpio -i unpacks, cpio -p copies into a folder.
    {.names = {"cpio"}, .valued = {"-D", "--directory", "-H", "--format", "-F", "--file", "-R", "--owner"},
     .when = {.letters = "ip"}, .into = {{"-D"}, {"--directory"}}, .into_verb = "unpacks into",
     .cwd_verb = "unpacks", .write_rule = cpio_writes},
    {.names = {"tar", "bsdtar"}, .reads = Reads::contents, .valued = tar_valued, .write_rule = judge_tar},
    {.names = {"gtar"}, .valued = tar_valued, .write_rule = judge_tar},

    // ---- Downloads and repositories ----
    {.names = {"curl"}, .reads = Reads::contents,
     .when = {.options = {"-O", "--remote-name", "--remote-name-all", "-J", "--remote-header-name"}, .letters = "O"},
     .outputs = {{"-o", "-D", "-c", "-K"},
                 {"--output", "--dump-header", "--cookie-jar", "--trace", "--trace-ascii", "--stderr", "--libcurl",
                  "--etag-save", "--hsts", "--alt-svc", "--config"}},
     .into = {{}, {"--output-dir"}}, .into_verb = "downloads into", .cwd_verb = "downloads"},
    // One file named for what it fetches, or the files it fetches in a folder.
    {.names = {"wget"}, .reads = Reads::contents,
     .outputs = {{"-O", "-o", "-a"},
                 {"--output-document", "--output-file", "--append-output", "--save-cookies", "--warc-file"}},
     .into = {{"-P"}, {"--directory-prefix"}}, .into_verb = "downloads into", .cwd_verb = "downloads",
     .write_rule = wget_writes},
    {.names = {"wget2"},
     .outputs = {{"-O", "-o", "-a"},
                 {"--output-document", "--output-file", "--append-output", "--save-cookies", "--warc-file"}},
     .into = {{"-P"}, {"--directory-prefix"}}, .into_verb = "downloads into", .cwd_verb = "downloads",
     .write_rule = wget_writes},
    {.names = {"git"}, .write_rule = judge_git},

    // ---- Programs that only read what they are given ----
    {.names = {"[["}, .reads = Reads::names, .prints = true, .runs = judge_double_bracket},
    {.names = {"ls", "dir", "vdir", "stat", "du", "df", "tree", "file", "wc", "test", "[", "realpath",
               "readlink", "basename", "dirname", "echo", "which", "type", "true", "false", ":", "pgrep", "ps",
               "sleep", "printenv", "exit", "return", "wait", "jobs", "lsof", "id", "whoami", "date", "uname",
               "hostname", "cal", "seq", "fd", "fdfind", "locate"},
     .reads = Reads::names, .prints = true},
    {.names = {"grep"}, .reads = Reads::contents, .prints = true,
     .searches = {.options = {"--recursive", "--dereference-recursive"}, .letters = "rR"}, .valued = search_valued},
    {.names = {"egrep", "rg", "ag", "ack"}, .reads = Reads::contents, .prints = true, .searches = {.always = true},
     .valued = search_valued},
    {.names = {"od", "strings", "diff", "jq"}, .reads = Reads::contents, .prints = true},
    {.names = {"cat", "tac", "head", "tail", "fgrep", "zgrep", "zcat", "cmp", "comm", "pwd", "cut", "tr",
               "nl", "fold", "fmt", "column", "rev", "hexdump", "md5sum", "sha1sum", "sha224sum", "sha256sum",
               "sha384sum", "sha512sum", "b2sum", "cksum", "sum", "base32", "basenc", "yes", "expr", "bc",
               "pidof", "free", "uptime", "w", "who", "last", "nproc", "arch", "getconf", "locale", "paste", "join",
               "look", "info", "ncal", "numfmt", "factor", "expand", "unexpand", "lscpu", "lsblk", "lsusb",
               "lspci", "ip", "ss", "netstat", "ping", "dig", "host", "nslookup", "getent", "groups", "users",
               "tty", "stty", "sha1", "shasum", "md5", "awk-version", "clear", "reset", "tput", "xdg-mime",
               "xdg-user-dir", "mimetype", "identify", "pdfinfo", "ldd", "nm", "objdump", "readelf", "size", "cloc",
               "tokei", "htop", "top", "watch-not", "time-not", "pstree", "whereis", "apropos", "whatis", "help",
               "history", "umask", "ulimit", "break", "continue", "getopts", "caller",
               "dirs", "disown", "times", "bind", "complete", "compgen", "fc-not", "logname", "sort-check-not"},
     .reads = Reads::contents, .prints = true},
    {.names = {"yq", "mail", "sendmail", "nc", "ncat", "socat", "openssl", "gpg", "age"}, .reads = Reads::contents},

    // ---- Wrappers: the words in front of the real program ----
    {.names = {"time"}, .valued = {"-o", "-f", "--output", "--format"},
     .wrapper = {.kind = Wraps::options, .writes = {"-o", "--output"}}},
    {.names = {"sudo", "doas"},
     .valued = {"-u", "-g", "-h", "-p", "-r", "-t", "-U", "-C", "-D", "-R", "-T", "--user", "--group", "--host",
                "--prompt", "--role", "--type", "--other-user", "--close-from", "--chdir", "--chroot",
                "--command-timeout"},
     .wrapper = {.kind = Wraps::options,
                 .chdir = {"-D", "--chdir"},
                 .roots = {"-R", "--chroot"},
                 .lists = {"-l", "--list", "-v", "--validate", "-V", "--version", "-K", "--remove-timestamp"},
                 .edits = {"-e", "--edit"}}},
    {.names = {"exec"}, .valued = {"-a"}, .wrapper = {.kind = Wraps::options}},
    {.names = {"command"}, .reads = Reads::names, .wrapper = {.kind = Wraps::options, .lists = {"-v", "-V"}}},
    {.names = {"builtin", "nohup", "caffeinate", "noglob", "nocorrect", "catchsegv", "eatmydata", "torsocks",
               "tsocks", "ccache", "distcc", "icecc", "nocache", "fakechroot", "dbus-launch"},
     .wrapper = {.kind = Wraps::options}},
    {.names = {"unbuffer", "dbus-run-session", "proxychains", "proxychains4", "trickle", "stdbuf", "nice", "numactl",
               "with-lock"},
     .valued = launcher_valued, .wrapper = {.kind = Wraps::options}},
    // setsid's options (-c, -f, -w) take no value.
    {.names = {"setsid"}, .wrapper = {.kind = Wraps::options}},
    // setarch ARCH [options] PROGRAM, and its links named after one.
    {.names = {"setarch"}, .wrapper = {.kind = Wraps::options, .lists = {"--list"}, .subcommand = true}},
    {.names = {"linux32", "linux64", "i386", "x86_64", "uname26"}, .wrapper = {.kind = Wraps::options}},
    {.names = {"setpriv"},
     .valued = {"--reuid", "--regid", "--ruid", "--euid", "--rgid", "--egid", "--groups", "--inh-caps",
                "--ambient-caps", "--bounding-set", "--securebits", "--pdeathsig", "--selinux-label",
                "--apparmor-profile", "--landlock-access", "--landlock-rule", "--seccomp-filter"},
     .wrapper = {.kind = Wraps::options, .lists = {"-d", "--dump"}}},
    {.names = {"xvfb-run"}, .valued = launcher_valued,
     .wrapper = {.kind = Wraps::options, .writes = {"-f", "-e", "--auth-file", "--error-file"}}},
    {.names = {"fakeroot"}, .valued = launcher_valued, .wrapper = {.kind = Wraps::options, .writes = {"-s"}}},
    {.names = {"timeout", "gtimeout"}, .valued = {"-s", "-k", "--signal", "--kill-after"},
     .wrapper = {.kind = Wraps::options, .one_word = true}},
    {.names = {"systemd-run"},
     .valued = {"-p", "--property", "-u", "--unit", "--description", "--slice", "-E", "--setenv", "-M",
                "--machine", "-H", "--host", "--uid", "--gid", "--nice", "--on-active", "--on-boot", "--on-startup",
                "--on-unit-active", "--on-unit-inactive", "--on-calendar", "--timer-property", "--path-property",
                "--socket-property", "--service-type", "--working-directory", "--expand-environment"},
     .wrapper = {.kind = Wraps::options, .chdir = {"--working-directory"}}},
    {.names = {"chroot"}, .valued = {"--userspec", "--groups"}, .wrapper = {.kind = Wraps::options, .root = true}},
    {.names = {"strace", "ltrace", "valgrind"},
     .valued = {"-o", "-p", "-e", "-s", "-u", "-E", "-S", "-P", "-a", "-X", "-b", "-I", "--output", "--attach",
                "--trace", "--log-file", "--xml-file"},
     .wrapper = {.kind = Wraps::options,
                 .writes = {"-o", "--output", "--log-file", "--xml-file"},
                 .attach = {"-p", "--attach"},
                 .stops_alone = true}},
    {.names = {"perf"}, .valued = {"-o", "-p", "-e", "-c", "-F", "-m", "-t", "-u", "-C", "-G", "--output", "--pid"},
     .wrapper = {.kind = Wraps::options,
                 .writes = {"-o", "--output"},
                 .attach = {"-p", "--pid"},
                 .subcommand = true,
                 .stops_alone = true}},
    {.names = {"env"}, .reads = Reads::names, .prints = true, .wrapper = {.kind = Wraps::rule, .rule = unwrap_env}},
    {.names = {"renice"}, .valued = {"-n", "--priority", "--relative"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_renice}},
    // With -p they change a running process and run nothing.
    {.names = {"ionice"}, .valued = {"-c", "-n", "--class", "--classdata"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_scheduler}},
    {.names = {"chrt"}, .valued = {"-T", "-P", "-D", "--sched-runtime", "--sched-period", "--sched-deadline"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_scheduler}},
    {.names = {"taskset"}, .wrapper = {.kind = Wraps::rule, .rule = unwrap_scheduler}},
    {.names = {"cpulimit"}, .valued = {"-l", "-p", "-e", "--limit", "--pid", "--exe"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_scheduler}},
    {.names = {"prlimit"}, .valued = {"-p", "--pid"}, .wrapper = {.kind = Wraps::rule, .rule = unwrap_scheduler}},
    {.names = {"flock"}, .valued = {"-w", "-E", "--timeout", "--conflict-exit-code"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_flock}},
    {.names = {"script"},
     .valued = {"-c", "-T", "-I", "-O", "-B", "-E", "-m", "--command", "--log-timing", "--log-in", "--log-out",
                "--log-io", "--echo", "--logging-format"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_script}},
    {.names = {"busybox", "toybox"}, .wrapper = {.kind = Wraps::rule, .rule = unwrap_applet}},
    {.names = {"su", "runuser", "sg"},
     .valued = {"-c", "--command", "-s", "--shell", "-g", "--group", "-G", "-u", "--user", "--session-command", "-w",
                "--whitelist-environment"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_su}},
    {.names = {"watch"}, .valued = {"-n", "--interval", "-q", "--equexit"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_watch}},
    {.names = {"unshare", "nsenter", "firejail", "systemd-nspawn", "flatpak-spawn"},
     .wrapper = {.kind = Wraps::rule, .rule = unwrap_sandbox}},
    {.names = {"bwrap", "bubblewrap"}, .wrapper = {.kind = Wraps::rule, .rule = unwrap_sandbox}},
};

// Every name, sorted, with its row.
std::vector<std::pair<std::string_view, const ProgramFamily*>> name_index() {
  // The entries own nothing: the names are views and the rows are pointers into families. Both
  // stay valid because the table is constant and lives until the program ends.
  std::vector<std::pair<std::string_view, const ProgramFamily*>> index;
  // A row gives one entry for each of its names, so the row of rm, rmdir and unlink adds three
  // entries with the same pointer. The loop variable has to be a reference: a copy would make &f
  // the address of a local that is gone once the loop moves on.
  for (const ProgramFamily& f : families)
    for (std::string_view n : f.names) index.emplace_back(n, &f);
  // Pairs compare by name first and by row address second. Were a name ever listed in two rows,
  // the earlier row would sort first, and the search in family_of would find that one. The name
  // order must be the plain string_view order, since the binary search there relies on it.
  std::sort(index.begin(), index.end());
  // Returned by value without copying the entries; family_of keeps the vector for the rest of the
  // run.
  return index;
}

}  // namespace

// Lets a row's option pair, such as target_folder or plain_output, be used as it stands, with no
// caller having to take it apart. The short and long spellings go to option_values as separate
// lists and must not be mixed.
std::vector<Arg> values_of(const Args& args, const OptionNames& options) {
  return option_values(args, options.shorts, options.longs);
}

// True as soon as one of three things holds: the condition is unconditional, one of the listed
// options is present, or one of the listed letters is. The rows write their .searches, .when and
// .unless in these terms. The grep row, for example, counts as a recursive search with --recursive
// (an option) or -r (a letter), while the rg row sets .always and needs no option at all.
bool Given::in(const Args& args) const {
  // The unconditional case comes first and skips looking at the arguments.
  if (always || has_option(args, options)) return true;
  // One letter is enough, not all of them: "wdc" in the xattr row is met by -w alone. With no
  // letters given, any_of runs over an empty range and yields false, so a condition made of
  // options alone rests on the test above.
  return std::any_of(letters.begin(), letters.end(), [&](char l) { return has_short_flag(args, l); });
}

// Builds the ruling whose first member is true, which sets it apart from goes_on. The refusal is
// taken by value and moved in, so a caller that hands over a temporary pays for no copy.
Ruling answer(Refusal refusal) { return {true, std::move(refusal)}; }

// The counterpart of answer: the first member is false and there is no refusal to report. A rule
// returns this when it has nothing to say about the command, so the caller has to look at the
// first member and not take a missing refusal for a decision.
Ruling goes_on() { return {false, std::nullopt}; }

// Says whether the row has a way of naming files the program may write, and nothing about one
// given command: gzip counts even though "gzip -c" prints to its output, because .unless is not
// looked at here.
bool ProgramFamily::writes() const {
  // Any one of the five is enough: rm has just a target, sort just outputs, cp a write_rule, and
  // unzip both into and cwd_verb. Fields that lead to writes by another way are not counted: xargs
  // has only .runs, and the time wrapper names its -o under .wrapper, so neither makes this true.
  // A new field that describes written files has to be added to this line, or rows that use it
  // alone will be passed over.
  return target != Target::none || !outputs.empty() || !into.empty() || !cwd_verb.empty() || write_rule;
}

// A view of the table in the order it is written, not sorted by name. The span takes its length
// from the array, so a new row shows up here with no other change, and it stays valid for the
// whole run.
std::span<const ProgramFamily> program_families() { return families; }

// Expects the bare program name. The comparison is exact, case included, and the names in the
// table are in lower case, so "RM" or "/bin/rm" matches no row. The pointer leads into the
// constant table, so the caller must not free it and may keep it.
const ProgramFamily* family_of(std::string_view name) {
  // Built on the first call and then reused; C++ makes the setup of a local static run once even
  // when several threads arrive together. The first call must come after families has been
  // initialised, because an index built earlier would not be built again.
  static const auto index = name_index();
  // Finds the first entry that is not less than the name. The lambda compares the name part alone,
  // since there is no row pointer to search for, and that agrees with the sort because names are
  // its first key.
  const auto at = std::lower_bound(index.begin(), index.end(), name,
                                   [](const auto& entry, std::string_view n) { return entry.first < n; });
  // lower_bound also stops at a neighbour when the name is absent, so both checks are needed: for
  // "python3" it lands on "qdbus", the next listed name, and for a name greater than all the
  // others it gives end(), which must not be read.
  if (at != index.end() && at->first == name) return at->second;
  // Reached only when no name matches exactly, so a listed name keeps its own row even if it
  // begins like a prefix row. This is what gives "python3" and "python3.11" the python row, the
  // one row that sets .name_prefix. The first match in table order wins. Setting the flag on a row
  // with a very short name would draw in every unlisted program that begins with those letters.
  for (const ProgramFamily& f : families)
    if (f.name_prefix)
      for (std::string_view n : f.names)
        if (name.starts_with(n)) return &f;
  // An unknown program, or an empty name, has no row, so callers must test for null before they
  // use the result.
  return nullptr;
}

}  // namespace tamlix::guards
