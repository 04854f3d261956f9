// Reads any text as a notification activation URL. A failure is one of the reader's three
// kinds; a response read is written again and reads back the same, as long as its id and
// action are made of the characters a URL keeps as they are.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "user-notify/activation_url.hpp"

namespace {
using namespace avelin::user_notify;

bool plain(const std::string& s) {
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = parse_notification_deeplink(text);
  if (!r) {
    auto k = r.error().kind;
    if (k != ErrorKind::UrlParse && k != ErrorKind::Base64Decode && k != ErrorKind::FailedToParseUserInfo) std::abort();
    return 0;
  }
  if (r->user_text) std::abort();
  if (r->notification_id.empty() || !plain(r->notification_id)) return 0;
  if (r->action.kind == NotificationResponseAction::Other && (r->action.identifier.empty() || !plain(r->action.identifier)))
    return 0;
  auto again = parse_notification_deeplink(build_activation_url("avnotification", *r));
  if (!again) std::abort();
  if (again->notification_id != r->notification_id || !(again->action == r->action) || again->user_info != r->user_info)
    std::abort();
  return 0;
}
