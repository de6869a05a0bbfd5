#include "guards/program_families.hpp"

#include "core/text.hpp"

namespace tamlix::guards {

bool is_interpreter(std::string_view name) {
  return name.starts_with("python") ||
         core::one_of(name, {"perl", "ruby", "node", "nodejs", "deno", "bun", "swift", "php", "pwsh", "powershell",
                             "rscript", "lua", "luajit", "tclsh", "wish", "julia", "awk", "gawk", "mawk", "nawk",
                             "busybox-awk", "expect", "groovy", "irb", "jshell", "guile", "racket", "sbcl", "erl",
                             "escript", "elixir", "ghci", "runghc", "osascript-js", "dc"});
}

bool is_shell_name(std::string_view name) {
  return core::one_of(name, {"sh", "zsh", "ksh", "bash", "dash", "fish", "mksh", "ash", "yash", "posh", "rbash",
                             "csh", "tcsh"});
}

bool script_capable(std::string_view name) {
  return is_interpreter(name) || is_shell_name(name) || core::one_of(name, {".", "eval", "source"});
}

bool names_only(std::string_view name) {
  return core::one_of(name, {"ls", "dir", "vdir", "stat", "du", "df", "tree", "file", "wc", "test", "[", "[[",
                             "cd", "pushd", "popd", "realpath", "readlink", "basename", "dirname", "mkdir", "rmdir",
                             "touch", "rm", "unlink", "chmod", "chown", "chgrp", "echo", "printf", "which", "type",
                             "command", "true", "false", ":", "kill", "pkill", "killall", "pgrep", "ps", "sleep",
                             "env", "printenv", "export", "declare", "local", "typeset", "readonly", "unset",
                             "set", "shift", "exit", "return", "wait", "jobs", "mkfifo", "ln", "lsof", "id",
                             "whoami", "date", "uname", "hostname", "cal", "seq", "find", "xargs", "parallel",
                             "fd", "fdfind", "locate", "tree"});
}

bool prints_only(std::string_view name) {
  return core::one_of(name, {"cat",     "tac",      "head",    "tail",    "less",    "more",    "most",
                             "grep",    "egrep",    "fgrep",   "zgrep",   "zcat",    "rg",      "ag",
                             "ack",     "ls",       "dir",     "vdir",    "stat",    "file",    "wc",
                             "du",      "df",       "diff",    "cmp",     "comm",    "echo",    "printf",
                             "true",    "false",    "test",    "[",       "[[",      "pwd",     "date",
                             "whoami",  "id",       "uname",   "which",   "type",    "hash",    "basename",
                             "dirname", "realpath", "readlink", "cut",    "tr",      "nl",      "fold",
                             "fmt",     "column",   "rev",     "od",      "hexdump", "strings", "md5sum",
                             "sha1sum", "sha224sum", "sha256sum", "sha384sum", "sha512sum", "b2sum", "cksum",
                             "sum",     "base64",   "base32",  "basenc",  "jq",      "seq",     "yes",
                             "expr",    "bc",       "sleep",   "printenv", "tree",   "ps",      "pgrep",
                             "pidof",   "lsof",     "free",    "uptime",  "w",       "who",     "last",
                             "hostname", "nproc",   "arch",    "getconf", "locale",  "paste",   "join",
                             "look",    "man",      "info",    "cal",     "ncal",    "numfmt",  "factor",
                             "shuf",    "expand",   "unexpand", "iconv",  "xmllint", "lscpu",   "lsblk",
                             "lsusb",   "lspci",    "ip",      "ss",      "netstat", "ping",    "dig",
                             "host",    "nslookup", "getent",  "groups",  "users",   "tty",     "stty",
                             "env",     "sha1",     "shasum",  "md5",     "awk-version", "clear", "reset",
                             "tput",    "xdg-mime", "xdg-user-dir", "mimetype", "identify", "pdfinfo", "exiftool",
                             "ldd",     "nm",       "objdump", "readelf", "size",    "cloc",    "tokei",
                             "htop",    "top",      "watch-not", "time-not", "pstree", "fd", "fdfind", "locate",
                             "whereis", "apropos",  "whatis",  "help",    "history", "alias",   "unalias",
                             "umask",   "ulimit",   "jobs",    "wait",    "exit",    "return",  "break",
                             "continue", ":",       "let",     "getopts", "caller",  "dirs",    "disown",
                             "times",   "shopt",    "bind",    "complete", "compgen", "fc-not", "logname",
                             "sort-check-not"});
}

bool shell_keyword(std::string_view name) {
  return core::one_of(name, {"done", "fi", "esac", "in", "}", ")", ";;", "case", "{", "]]", "select-not"});
}

bool reads_contents(std::string_view name) {
  return (prints_only(name) && !names_only(name)) ||
         core::one_of(name, {"cp", "scp", "rsync", "tar", "bsdtar", "zip", "7z", "curl", "wget", "sqlite3", "dd",
                             "install", "xxd", "base64", "od", "strings", "gzip", "bzip2", "xz", "zstd", "mail",
                             "sendmail", "nc", "ncat", "socat", "openssl", "gpg", "age", "sort", "uniq", "sed",
                             "awk", "gawk", "jq", "yq", "diff"});
}

}  // namespace tamlix::guards
