/*
 * Renders the component's errors, categories, responses and handles as single-line text for
 * messages and logs. The larger forms are assembled from the smaller ones, and strings taken from
 * outside pass through one quoting function, so a line break inside a title or an id cannot split
 * the output. Responses have a second, shorter form that leaves out what the user typed and the
 * user info. Nothing here talks to a notification server; closing a handle only writes a log line.
 */
#include "user-notify/interface.hpp"

#include <cstdio>

#include "base/log.hpp"

namespace avelin::user_notify {

namespace {
// Indexed by the numeric value of ErrorKind, so the order must match the enum and a new kind needs
// its name at the same position.
constexpr const char* kNames[] = {"ChannelRecv",         "TryLock",        "ParseUrlFromPath",
                                  "Platform",            "FailedToParseUserInfo", "SettingHandler",
                                  "XmlEscape",           "UrlParse",       "Base64Decode"};
}

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::ChannelRecv: return "channel closed";
    case ErrorKind::TryLock: return "operation would block";
    case ErrorKind::ParseUrlFromPath: return "Url from path parse error " + debug_text(detail);
    case ErrorKind::FailedToParseUserInfo: return "Failed to parse user info " + detail;
    case ErrorKind::SettingHandler: return "Error Setting Handler Callback";
    // Platform, XmlEscape, UrlParse and Base64Decode show the wrapped text unchanged, without
    // prefix or quotes.
    default: return detail;
  }
}

// UrlParse with detail bad "x" gives UrlParse("bad \"x\""), while TryLock gives just its name,
// even if a detail was set.
std::string Error::debug() const {
  std::string name = kNames[static_cast<int>(kind)];
  switch (kind) {
    case ErrorKind::SettingHandler:
    case ErrorKind::ChannelRecv:
    case ErrorKind::TryLock:
      return name;
    default:
      return name + "(" + debug_text(detail) + ")";
  }
}

std::string debug_text(const std::string& s) {
  std::string out = "\"";
  // Unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the
  // test for control characters below and be escaped instead of copied.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Entries come out in the map's key order, as in {"a": "1", "b": "2"}; an empty map gives {}.
std::string debug_user_info(const UserInfo& info) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : info) {
    out += (first ? "" : ", ") + debug_text(k) + ": " + debug_text(v);
    first = false;
  }
  return out + "}";
}

std::string NotificationCategoryAction::debug() const {
  if (kind == Action) return "Action { identifier: " + debug_text(identifier) + ", title: " + debug_text(title) + " }";
  return "TextInputAction { identifier: " + debug_text(identifier) + ", title: " + debug_text(title) +
         ", input_button_title: " + debug_text(input_button_title) +
         ", input_placeholder: " + debug_text(input_placeholder) + " }";
}

std::string NotificationCategory::debug() const {
  std::string out = "NotificationCategory { identifier: " + debug_text(identifier) + ", actions: [";
  for (size_t i = 0; i < actions.size(); ++i) out += (i ? ", " : "") + actions[i].debug();
  return out + "] }";
}

std::string debug_categories(const std::vector<NotificationCategory>& c) {
  std::string out = "[";
  for (size_t i = 0; i < c.size(); ++i) out += (i ? ", " : "") + c[i].debug();
  return out + "]";
}

std::string NotificationResponseAction::debug() const {
  switch (kind) {
    case Default: return "Default";
    case Dismiss: return "Dismiss";
    case Other: return "Other(" + debug_text(identifier) + ")";
  }
  // Reached only if kind holds a value outside the enumerators; the switch has no default case.
  return "Default";
}

// Contains the typed text and the whole user info in full; activation_token appears neither here
// nor in log_form.
std::string NotificationResponse::debug() const {
  return "NotificationResponse { notification_id: " + debug_text(notification_id) + ", action: " + action.debug() +
         ", user_text: " + (user_text ? "Some(" + debug_text(*user_text) + ")" : std::string("None")) +
         ", user_info: " + debug_user_info(user_info) + " }";
}

std::string NotificationResponse::log_form() const {
  const char* kind = action.kind == NotificationResponseAction::Default   ? "Default"
                     : action.kind == NotificationResponseAction::Dismiss ? "Dismiss"
                                                                          : "Other";
  // Some(..) still tells that text was entered without showing it.
  return "NotificationResponse { notification_id: " + debug_text(notification_id) + ", action: " + kind +
         ", user_text: " + (user_text ? "Some(..)" : "None") + " }";
}

std::string NotificationHandle::debug() const {
  return record_ + " { id: " + debug_text(id_) + ", user_info: " + debug_user_info(user_info_) + " }";
}

Expected<void> NotificationHandle::close() {
  plog::write(plog::Level::Info, "user_notify", "called close notification handle " + debug());
  return {};
}

}  // namespace avelin::user_notify
