#pragma once
// The two checks that keep secrets out of what is read from a project:
// which file names may be read as project text, and which lines look as if
// they carry a secret.
#include <string_view>

namespace tamlix::projects {

// Whether a file of that name may be read: a plain text or source file, not
// a dot-file, a lock file, minified script, source map or a name with a
// secret-bearing word.
bool sensitive_file_names(std::string_view file_name);

// Whether the text looks as if it holds a key, a password, a token or an
// address with credentials.
bool secret_patterns(std::string_view text);

}  // namespace tamlix::projects
