/*
 * Ties a window to its message through one label, finds that label again from the mail view's, and
 * joins subject and sender into a title.
 */
#include "html_window/labels.hpp"

#include "base/unicode.hpp"
#include "webxdc_window/window_support.hpp"

namespace avelin::shell {

std::string html_window_label(uint32_t account_id, uint32_t message_id) {
  // The "-" keeps pairs apart: 1 and 23 give "1-23", 12 and 3 give "12-3".
  return "html-window:" + std::to_string(account_id) + "-" + std::to_string(message_id);
}

std::optional<std::string> mail_view_window_label(std::string_view view_label) {
  // Both ends must match: "html-window:7-12-header" gives none, "html-window:7-12-mail" gives
  // "html-window:7-12".
  if (!view_label.starts_with("html-window:") || !view_label.ends_with("-mail")) return std::nullopt;
  std::string out(view_label);
  for (size_t at = out.find("-mail"); at != std::string::npos; at = out.find("-mail", at)) out.erase(at, 5);
  return out;
}

std::string html_window_title(std::string_view subject, std::string_view sender) {
  // A title cannot isolate its parts: direction controls go, so that neither reorders the other.
  return truncate_with_ellipsis(unicode::without_direction_controls(subject), 42) + " - " +
         truncate_with_ellipsis(unicode::without_direction_controls(sender), 40);
}

}  // namespace avelin::shell
