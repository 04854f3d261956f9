/*
 * Turns a notification response into a URL and back, with the user info packed into the query as
 * encoded JSON. Building serialises the map, encodes it and appends it after the action. Parsing
 * lets GLib split the URL, then decodes the query and hands the text to the JSON parser. A stage
 * that fails ends the parse with its own error kind, so a partly filled response is not returned.
 */
#include "user-notify/activation_url.hpp"

#include <glib.h>

#include <boost/json.hpp>

#include "base/base64.hpp"
#include "base/log.hpp"

namespace avelin::user_notify {
namespace json = boost::json;
namespace {
constexpr std::string_view kActivationUrlTarget = "user_notify::platform_impl::libnotify";
}

// The map iterates in key order and the JSON object keeps insertion order, so equal maps give the
// same text.
std::string user_info_json(const UserInfo& info) {
  json::object o;
  for (const auto& [k, v] : info) o[k] = v;
  return json::serialize(o);
}

Expected<UserInfo> parse_user_info_json(std::string_view text) {
  auto bad = [](std::string why) { return std::unexpected(Error{ErrorKind::FailedToParseUserInfo, std::move(why)}); };
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return bad(ec.message());
  if (!v.is_object()) return bad("invalid type: expected a map");
  UserInfo out;
  for (const auto& [k, val] : v.get_object()) {
    // One value of another type rejects the whole map: {"a":"1","b":2} fails at b, and the entry
    // already read for a is dropped.
    if (!val.is_string()) return bad("invalid type: expected a string for key " + std::string(k));
    out[std::string(k)] = std::string(val.get_string());
  }
  return out;
}

std::string build_activation_url(std::string_view protocol, const NotificationResponse& r) {
  std::string action = r.action.kind == NotificationResponseAction::Default   ? "__default__"
                       : r.action.kind == NotificationResponseAction::Dismiss ? "__dismiss__"
                                                                              : r.action.identifier;
  return std::string(protocol) + "://" + r.notification_id + "/" + action + "?" +
         base64::encode(user_info_json(r.user_info));
}

Expected<NotificationResponse> parse_notification_deeplink(std::string_view url) {
  std::string text(url);
  GError* err = nullptr;
  // Encoded: the parts stay as written, as a URL parser leaves a non-special URL.
  GUri* uri = g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &err);
  if (!uri) {
    std::string why = err ? err->message : "invalid URL";
    if (err) g_error_free(err);
    return std::unexpected(Error{ErrorKind::UrlParse, why});
  }
  NotificationResponse out;
  // This pointer, like the host and path below, belongs to uri, so what is kept is copied before
  // the unref, and the early returns release uri too.
  const char* query = g_uri_get_query(uri);
  if (query) {
    auto decoded = base64::decode(query, base64::Padding::Required);
    if (!decoded) {
      g_uri_unref(uri);
      return std::unexpected(Error{ErrorKind::Base64Decode, "Invalid base64 payload"});
    }
    auto info = parse_user_info_json(*decoded);
    if (!info) {
      g_uri_unref(uri);
      return std::unexpected(info.error());
    }
    out.user_info = std::move(*info);
  } else {
    // A missing query is logged but is no error: the response goes on with an empty user_info.
    plog::write(plog::Level::Error, kActivationUrlTarget, "notification deeplink has no user info");
  }
  const char* host = g_uri_get_host(uri);
  out.notification_id = host ? host : "";
  // An IPv6 address is written in its brackets, as the URL standard serialises it.
  if (out.notification_id.find(':') != std::string::npos) out.notification_id = "[" + out.notification_id + "]";
  std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  if (path == "/__default__") {
    out.action = {NotificationResponseAction::Default, {}};
  } else if (path == "/__dismiss__") {
    out.action = {NotificationResponseAction::Dismiss, {}};
  } else {
    // "/reply" gives the identifier "reply"; an empty path also lands here, as Other with an empty
    // identifier.
    out.action = {NotificationResponseAction::Other, path.starts_with('/') ? path.substr(1) : path};
  }
  g_uri_unref(uri);
  return out;
}

}  // namespace avelin::user_notify
