/*
 * Builds the text by appending to one string in a fixed order, from the message row and from
 * lookups by its id and Message-ID. A failed lookup under AV_TRY ends the report with that error,
 * while a failure around read receipts only leaves out lines or a name. Messages from or to the
 * info contact end early, after times, sender and timer.
 */
#include "context/info/msg_info.hpp"

#include "contact/contact.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "reaction/reaction.hpp"
#include "tools/file_helpers.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

Result<std::string> get_msg_info(const Context& ctx, MsgId id) {
  AV_TRY(auto msg, Message::load_from_db(ctx, id));
  std::string out;
  // A time of 0 means none is recorded; the sort time then stands in, here and for "Received".
  int64_t sent = msg.timestamp_sent != 0 ? msg.timestamp_sent : msg.timestamp_sort;
  out += "Sent: " + timestamp_to_str(sent);
  AV_TRY(auto from, Contact::get_by_id(ctx, msg.from_id));
  if (auto name = msg.param.get(Param::OverrideSenderName))
    out += " by ~" + *name + " (" + from.addr + ")";
  else
    out += " by " + from.get_name_and_addr();
  out += '\n';
  if (msg.from_id != kSelfContactId) {
    int64_t rcvd = msg.timestamp_rcvd != 0 ? msg.timestamp_rcvd : msg.timestamp_sort;
    out += "Received: " + timestamp_to_str(rcvd) + "\n";
  }
  if (msg.ephemeral_timer.enabled())
    out += "Ephemeral timer: " + std::to_string(*msg.ephemeral_timer.duration) + "\n";
  if (msg.ephemeral_timestamp != 0)
    out += "Expires: " + timestamp_to_str(msg.ephemeral_timestamp) + "\n";
  if (msg.from_id == kInfoContactId || msg.to_id == kInfoContactId) return out;

  auto receipts = get_msg_read_receipts(ctx, msg.id);
  if (receipts) {
    for (const auto& [contact_id, ts] : *receipts) {
      out += "Read: " + timestamp_to_str(ts) + " by ";
      // A contact that cannot be loaded leaves the name blank but keeps the time of the receipt.
      if (auto c = Contact::get_by_id(ctx, contact_id)) out += c->get_name_and_addr();
      out += '\n';
    }
  }

  out += "State: " + std::string(message_state_name(msg.state));
  if (msg.location_id != 0) out += ", Location sent";
  if (msg.param.get_int(Param::GuaranteeE2ee).value_or(0) != 0) out += ", Encrypted";
  out += '\n';

  AV_TRY(auto reactions, get_msg_reactions(ctx, msg.id));
  if (!reactions.empty()) out += "Reactions: " + reactions.to_text() + "\n";
  if (msg.error) out += "Error: " + *msg.error + "\n";

  if (auto file = msg.get_file(ctx)) {
    FileEnv env;
    env.blobdir = ctx.get_blobdir();
    AV_TRY(uint64_t size, get_filebytes(env, *file));
    out += "\nFile: " + file->string() + ", name: " + msg.get_filename().value_or("") + ", " +
           std::to_string(size) + " bytes\n";
  }
  if (msg.viewtype != Viewtype::Text) {
    out += "Type: " + std::string(viewtype_name(msg.viewtype)) + "\n";
    out += "Mimetype: " + msg.get_filemime().value_or("") + "\n";
  }
  int32_t w = msg.param.get_int(Param::Width).value_or(0);
  int32_t h = msg.param.get_int(Param::Height).value_or(0);
  // One known side is enough: width 800 without a height gives "800 x 0".
  if (w != 0 || h != 0) out += "Dimension: " + std::to_string(w) + " x " + std::to_string(h) + "\n";
  int32_t duration = msg.param.get_int(Param::Duration).value_or(0);
  if (duration != 0) out += "Duration: " + std::to_string(duration) + " ms\n";
  if (!msg.rfc724_mid.empty()) {
    // No line end here, since each URL brings its own in front.
    out += "\nMessage-ID: " + msg.rfc724_mid;
    AV_TRY(auto urls, get_msg_server_urls(ctx, msg.rfc724_mid));
    for (const auto& u : urls)
      out += "\nServer-URL: " + u;
  }
  AV_TRY(auto hop, get_msg_hop_info(ctx, msg.id));
  // Ends the Message-ID or URL line and adds one blank line. Without a Message-ID the text already
  // ends in a line end, so two blank lines appear.
  out += "\n\n";
  out += hop.empty() ? "No Hop Info" : hop;
  return out;
}

}  // namespace avelin
