// The names of an HTML e-mail window: its label, its views' labels and its title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace avelin::shell {

// "html-window:ACCOUNT-MESSAGE"; its views add "-header" and "-mail".
std::string html_window_label(uint32_t account_id, uint32_t message_id);
// "html-window:A-M-mail" -> "html-window:A-M"; none for any other view.
std::optional<std::string> mail_view_window_label(std::string_view view_label);
// The subject cut to 42 characters, " - ", the sender cut to 40 ("…" where cut).
std::string html_window_title(std::string_view subject, std::string_view sender);

}  // namespace avelin::shell
