// Small text tools of the core: random ids, colour texts and the shortening of long
// message texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace avelin {

// 24 characters: 18 secure random bytes in URL-safe Base64.
std::string create_random_id();
// "#808080": lower-case hex, at least six digits.
std::string color_int_to_hex_string(uint32_t color);
// Exactly "Content-Type" (letter case counts).
bool is_content_type_header(std::string_view name);

// A text that would show as more than 38 lines (of at most 100 characters each) is cut
// there, back to its last space or line feed, and gets "[...]" appended; the flag tells
// whether that happened.
std::pair<std::string, bool> truncate_msg_text_with_notice(std::string text);
// The same, except that a bot account's texts stay whole.
std::pair<std::string, bool> truncate_msg_text(bool is_bot, std::string text);
// The text up to and including its last space or line feed; the whole text without one.
std::string cut_at_word_boundary(std::string_view text);
// HTML text with ", &, ', < and > written as entities.
std::string escape_html(std::string_view s);

}  // namespace avelin
