#pragma once
// The owner's answer to a permission card shown on the phone (POST api/gate):
// a question of the permission gate, or a browser tool's Allow card.
#include <cstdint>
#include <optional>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

// Ids from here on name the browser tools' Allow cards; below, the gate's questions.
inline constexpr std::uint64_t kFirstBrowserCardId = 1ull << 40;

// The three words a card's buttons send, compared whole and exactly.
enum class GateWord { allow, always, dont };
std::optional<GateWord> gate_answer_word(std::string_view word);

void handle_api_gate(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

}  // namespace tamlix::phone
