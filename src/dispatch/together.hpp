#pragma once
// What a call made together with others gets back. A call may name the tag
// of the answer the page already holds ("seen"); an answer the same as that
// one goes back as {"same":true}, so the page neither takes nor reads again
// what it has, and a new answer carries its tag for the next time.
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::dispatch {

// The tag of an answer's JSON text: 128 bits of its SHA-256, in hex.
std::string answer_tag(std::string_view json);

// {"ok":json} when nothing was seen; else {"same":true} or {"ok":json,"tag":"…"}.
std::string together_answer(std::string json, const std::optional<std::string>& seen);

}  // namespace tamlix::dispatch
