// Further parts of a chat message: the file, locations, sync and status-update JSON, the
// realtime-channel topic and the own avatar.
#include <charconv>
#include <ctime>

#include "base/base64.hpp"
#include "blob/blob.hpp"
#include "config/config.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "mimefactory/internal.hpp"
#include "peer_channels/topics.hpp"
#include "pgp/crypto.hpp"
#include "location/kml.hpp"
#include "location/locations.hpp"
#include "tools/file_helpers.hpp"
#include "tools/time_tools.hpp"
#include "webxdc/status_queue.hpp"

namespace avelin {

namespace {

// Takes either a "$BLOBDIR/" name or a plain path. Both must first resolve to a blob object, so a
// path that does not fails before any file is read.
Result<std::vector<uint8_t>> read_blob(const Context& ctx, std::string_view path) {
  AV_TRY(BlobObject blob, path.starts_with("$BLOBDIR/")
                              ? BlobObject::from_name(ctx, path)
                              : blob_from_path(ctx, std::filesystem::path(path)));
  return read_file(ctx.file_env(), blob.to_abs_path());
}

// Both location parts are attachments of the same type; the file name alone tells the message's
// own position from the stream.
mime::OutPart kml_part(std::string text, std::string filename) {
  mime::OutPart part = mime::OutPart::text("application/vnd.google-earth.kml+xml", std::move(text));
  part.attachment(std::move(filename));
  return part;
}

// The position of the message itself, at its sort time.
std::optional<mime::OutPart> message_kml_part(const Message& msg) {
  auto lat = msg.param.get_float(Param::Latitude);
  auto lng = msg.param.get_float(Param::Longitude);
  // Both coordinates are needed; with one missing there is no part.
  if (!lat || !lng) return std::nullopt;
  return kml_part(get_message_kml(msg.timestamp_sort, *lat, *lng), "message.kml");
}

// The user's stream points not sent to the chat before.
Result<std::optional<mime::OutPart>> location_kml_part(OutgoingMimeBuilder& b, const Context& ctx,
                                                       const Chat& chat, const Message& msg) {
  // Without streaming to this chat the points are not even looked up. With streaming on, an empty
  // `kml` still means no part.
  AV_TRY(bool streaming, is_sending_locations_to_chat(ctx, chat.id));
  if (!streaming) return std::optional<mime::OutPart>{};
  AV_TRY(auto kml, get_kml(ctx, chat.id));
  if (!kml) return std::optional<mime::OutPart>{};
  // Tells the builder how far the attached points reach. A message with a position of its own
  // leaves the builder's value unchanged, although the stream part is attached all the same.
  if (!msg.param.exists(Param::Latitude)) b.last_location_id = kml->last_added_location_id;
  return std::optional<mime::OutPart>(kml_part(std::move(kml->text), "location.kml"));
}

mime::OutPart status_update_part(std::string json) {
  mime::OutPart part =
      mime::OutPart::bytes("application/json", std::vector<uint8_t>(json.begin(), json.end()));
  part.attachment("status-update.json");
  return part;
}

}  // namespace


// Puts spaces into the base64 text so that the long header value has places to fold. The "base64:"
// prefix is not included; `add_further_parts` adds it.
std::string avatar_base64(std::string_view bytes) {
  std::string b64 = base64::encode(bytes);
  std::string out;
  out.reserve(b64.size() + b64.size() / 78 + 1);
  for (size_t i = 0; i < b64.size(); ++i) {
    // The first run has 77 characters, later ones 78: a text of 160 becomes 77, 78 and 5
    // characters with two spaces between them. A space is not in the base64 alphabet, so it cannot
    // be mistaken for data.
    if (i % 78 == 77) out += ' ';
    out += b64[i];
  }
  return out;
}

Result<std::string> encode_avatar_file(const Context& ctx, std::string_view path) {
  AV_TRY(auto bytes, read_blob(ctx, path));
  return avatar_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string attachment_filename(std::string_view name) {
  // Only the last component: a name like "../../x" must not suggest a place to the reader.
  size_t cut = name.find_last_of("/\\");
  // Both separators count on every platform: "a\b.txt" gives "b.txt". Bidi control characters go
  // as well, since they can make a name display in another order than its characters have, and so
  // disguise its extension.
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  return strip_bidi_control_chars(name);
}

// Appends parts to `further` and headers to `h`, and leaves notes for the sender in `b`. The first
// error ends the work, with what was appended before it still in place, so the caller must drop
// the lists on failure, as `render_message_part` does with its parts.
Result<void> add_further_parts(OutgoingMimeBuilder& b, Context& ctx, const Chat& chat,
                               const Message& msg, HeaderList& h,
                               std::vector<mime::OutPart>& further) {
  const Params& p = msg.param;
  const Viewtype vt = msg.viewtype;
  // These types cannot go out without a file: a missing name or path is an error. Other types skip
  // the file step entirely.
  bool has_file = vt == Viewtype::Image || vt == Viewtype::Gif || vt == Viewtype::Sticker ||
                  vt == Viewtype::Audio || vt == Viewtype::Voice || vt == Viewtype::Video ||
                  vt == Viewtype::File || vt == Viewtype::Webxdc || vt == Viewtype::Vcard;
  if (has_file) {
    auto name = msg.get_filename();
    if (!name) return fail("msg has no file");
    AV_TRY(auto path, msg.get_file_path(ctx));
    if (!path) return fail("msg has no file");
    // The generic binary type stands in when the message stores none.
    std::string type = p.get(Param::MimeType).value_or("application/octet-stream");
    AV_TRY(auto bytes, read_file(ctx.file_env(), *path));
    mime::OutPart part = mime::OutPart::bytes(std::move(type), std::move(bytes));
    part.attachment(attachment_filename(*name));
    further.push_back(std::move(part));
  }
  if (auto kml = message_kml_part(msg)) further.push_back(std::move(*kml));
  AV_TRY(auto loc, location_kml_part(b, ctx, chat, msg));
  if (loc) further.push_back(std::move(*loc));

  SystemMessage cmd = p.get_cmd();
  // The command is tested before the type, so an app message that carries one of these two
  // commands gets neither the topic header nor the collected updates.
  if (cmd == SystemMessage::MultiDeviceSync) {
    mime::OutPart part = mime::OutPart::text("application/json", p.get(Param::Arg).value_or(""));
    part.attachment("multi-device-sync.json");
    further.push_back(std::move(part));
    // The ids are not part of the mail; they are handed back through the builder.
    b.sync_item_ids = p.get(Param::Arg2).value_or("");
  } else if (cmd == SystemMessage::WebxdcStatusUpdate) {
    further.push_back(status_update_part(p.get(Param::Arg).value_or("")));
  } else if (vt == Viewtype::Webxdc) {
    // A resend repeats the topic the app was first sent with.
    AV_TRY(auto topic, topic_for_outgoing_app(ctx, msg.id, b.realtime_topic));
    h.push_back(mime::OutHeader{std::string(kGossipTopicHeader),
                                mime::HeaderValue::raw(encode_topic_header(topic))});
    // An app without updates to send gets the topic header but no JSON part.
    AV_TRY(auto updates, render_app_message_updates(ctx, msg.id));
    if (updates) further.push_back(status_update_part(*updates));
  }
  // Stands outside the chain above, so it applies whatever the type. `for_message` fills
  // `node_addr` for just this command; without it the announcement would be pointless, so the send
  // fails.
  if (cmd == SystemMessage::IrohNodeAddr) {
    if (!b.node_addr) return fail("No node address to announce");
    h.push_back(mime::OutHeader{std::string(kNodeAddrHeader), mime::HeaderValue::raw(*b.node_addr)});
  }

  if (b.attach_self_avatar) {
    AV_TRY(auto avatar, ctx.get_config(Config::Selfavatar));
    if (!avatar) {
      // With no avatar configured the header still goes out, as "0", which differs from leaving it
      // out.
      h.push_back(mime::OutHeader{"Chat-User-Avatar", mime::HeaderValue::raw("0")});
    } else {
      // Deliberately no AV_TRY: an unreadable avatar costs only the header and a warning, not the
      // message.
      auto enc = encode_avatar_file(ctx, *avatar);
      if (enc)
        h.push_back(mime::OutHeader{"Chat-User-Avatar", mime::HeaderValue::raw("base64:" + *enc)});
      else
        log_warn(ctx, "mimefactory: cannot attach selfavatar: " + enc.error().to_string());
    }
  }
  return ok();
}

}  // namespace avelin
