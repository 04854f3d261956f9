// The API records of messages: `Message` (a stored message with everything a message view
// needs), its `MessageQuote`, the `Reactions` of a message, the input record `MessageData`
// of a message to send, and the API names of view types and of the secure-join origins.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/types/json_reader.hpp"
#include "api/types/schema.hpp"
#include "async/task_fwd.hpp"
#include "message/message.hpp"
#include "reaction/reaction.hpp"

namespace avelin::api {

// --- view types ---------------------------------------------------------------------------
// The twelve API names; a core number outside them is written "Vcard".
std::string_view write_viewtype_api(Viewtype v);
Result<Viewtype> read_viewtype_api(JsonIn& in);
Viewtype viewtype_api_to_core(size_t api_value);

enum class SecurejoinSource : uint8_t { Unknown, ExternalLink, InternalLink, Clipboard, ImageLoaded, Scan };
enum class SecurejoinUiPath : uint8_t { Unknown, QrIcon, NewContact };
// Null is absent; a name must match exactly.
Result<std::optional<SecurejoinSource>> read_securejoin_source(JsonIn& in);
Result<std::optional<SecurejoinUiPath>> read_securejoin_ui_path(JsonIn& in);

// --- reactions ------------------------------------------------------------------------------
boost::json::value build_reactions_record(const Reactions& reactions);

// --- the message record ---------------------------------------------------------------------
// None for a message that does not exist or lies in the trash chat.
async::Task<std::optional<boost::json::value>> build_message_record(Context& ctx, MsgId id);

// The "Passphrase-Begin" armour header of a setup message file, read from its first 64 KiB.
std::optional<std::string> setup_code_begin(const Context& ctx, const Message& msg);

// Parsed vCard attachments by blob name (the name is a hash of the content, so an entry
// never goes stale); the number of entries held, for tests.
size_t vcard_cache_size();
void vcard_cache_clear();

// --- the message input record ---------------------------------------------------------------
struct MessageData {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<Viewtype> viewtype;
  std::optional<std::string> file;
  std::optional<std::string> filename;
  std::optional<std::pair<double, double>> location;
  std::optional<std::string> override_sender_name;
  std::optional<MsgId> quoted_message_id;
  std::optional<std::string> quoted_text;

  static Result<MessageData> read(JsonIn& in);
  // An unsaved core message; a blob already stored stays when a later step fails.
  async::Task<Message> to_core_message(Context& ctx) &&;
};

// Location parameter of the API: null, or [latitude, longitude].
Result<std::optional<std::pair<double, double>>> read_optional_location(JsonIn& in);

// The members of the Message record; the load result of a message repeats them.
schema::Members message_record_members();
std::vector<std::pair<std::string, schema::Type>> message_schemas();

}  // namespace avelin::api
