/*
 * Turns stored contacts and vCard contacts into JSON records. A stored contact needs lookups for
 * its image, verifier and key, and the first that fails ends the build; a vCard contact is made
 * from the card alone. The small text helpers keep invalid UTF-8 and absent strings out of the
 * records by sending null, and the chat records use them too.
 */
#include "api/types/contact.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "tools/text_tools.hpp"

namespace avelin::api {

using boost::json::object;
using boost::json::value;

// File names on the platform are plain bytes and need not be UTF-8, which JSON text must be. The
// caller decides what stands in for a path that gives no text.
std::optional<std::string> path_text(const std::filesystem::path& p) {
  if (!text::is_valid_utf8(p.native())) return std::nullopt;
  return p.native();
}

// The distinction between absent and empty is kept: no string gives null, an empty one gives "".
value opt_string(const std::optional<std::string>& s) { return s ? value(*s) : value(nullptr); }

Result<value> contact_record(Context& ctx, const Contact& c) {
  AV_TRY(auto image, c.get_profile_image(ctx));
  // One read of the verifier serves both members: the own contact is always verified, any
  // other contact when a verifier is recorded.
  AV_TRY(auto verifier, c.get_verifier_id(ctx));
  // A verifier that is unrecorded still counts here, so a contact can be verified while its
  // verifierId is null.
  bool verified = c.id == contact_id::SELF || verifier.has_value();
  value verifier_id = nullptr;
  // A contact verified by itself (or by an unrecorded verifier) has no verifier to show.
  if (verifier && !verifier->unrecorded && verifier->contact != c.id)
    verifier_id = static_cast<uint64_t>(id_value(verifier->contact));
  // The own contact keeps true without a key lookup, since its key may not have been made yet.
  bool e2ee = true;
  if (c.id != contact_id::SELF) {
    // A peer's key is read from the database (only the own one may need making).
    AV_TRY(auto key, c.peer_public_key(ctx));
    e2ee = key.has_value();
  }
  object o;
  // One slot for each of the 17 members set below, so the object does not grow while it is filled.
  o.reserve(17);
  o["address"] = c.addr;
  o["authName"] = c.authname;
  o["color"] = color_int_to_hex_string(c.get_color());
  o["displayName"] = c.get_display_name();
  o["e2eeAvail"] = e2ee;
  o["id"] = static_cast<uint64_t>(id_value(c.id));
  o["isBlocked"] = c.blocked;
  o["isBot"] = c.is_bot;
  o["isKeyContact"] = c.is_key_contact();
  o["isVerified"] = verified;
  o["lastSeen"] = c.last_seen;
  o["name"] = c.name;
  o["nameAndAddr"] = c.get_name_and_addr();
  o["profileImage"] = image ? opt_string(path_text(*image)) : value(nullptr);
  o["status"] = c.status;
  o["verifierId"] = std::move(verifier_id);
  o["wasSeenRecently"] = c.was_seen_recently();
  return value(std::move(o));
}

// There is no co_await inside; the coroutine form only lets callers await it, and a failed record
// passes through as the error of the task.
async::Task<value> contact_to_rpc(Context& ctx, const Contact& c) {
  co_return contact_record(ctx, c);
}

value vcard_contact_to_rpc(const VcardContact& card) {
  // Stays empty both for a card without a key and for one whose key does not parse. The key text
  // itself is still sent as it stands in the second case.
  std::optional<std::string> fingerprint;
  if (card.key)
    if (auto key = public_key_from_base64(*card.key)) fingerprint = key_fingerprint(*key).hex();
  uint32_t color = fingerprint ? str_to_color(*fingerprint) : str_to_color(unicode::to_lower(card.addr));
  object o;
  o.reserve(6);
  o["addr"] = card.addr;
  o["color"] = color_int_to_hex_string(color);
  o["displayName"] = card.get_display_name();
  o["key"] = opt_string(card.key);
  o["profileImage"] = opt_string(card.profile_image);
  o["timestamp"] = card.timestamp ? value(*card.timestamp) : value(nullptr);
  return o;
}

std::vector<std::pair<std::string, schema::Type>> contact_schemas() {
  namespace s = schema;
  // The order differs from that in the builders, which is harmless for JSON objects; names and
  // nullability are what must agree.
  return {
      {"Contact", s::record({{"address", s::string()},
                             {"color", s::color()},
                             {"authName", s::string()},
                             {"status", s::string()},
                             {"displayName", s::string()},
                             {"id", s::contact_id()},
                             {"name", s::string()},
                             {"profileImage", s::nullable(s::string())},
                             {"nameAndAddr", s::string()},
                             {"isBlocked", s::boolean()},
                             {"isKeyContact", s::boolean()},
                             {"e2eeAvail", s::boolean()},
                             {"isVerified", s::boolean()},
                             {"verifierId", s::nullable(s::contact_id())},
                             {"lastSeen", s::i64()},
                             {"wasSeenRecently", s::boolean()},
                             {"isBot", s::boolean()}},
                            "A stored contact.")},
      {"VcardContact", s::record({{"addr", s::string()},
                                  {"displayName", s::string()},
                                  {"key", s::nullable(s::string())},
                                  {"profileImage", s::nullable(s::string())},
                                  {"color", s::color()},
                                  {"timestamp", s::nullable(s::i64())}},
                                 "One contact of a vCard.")},
  };
}

}  // namespace avelin::api
