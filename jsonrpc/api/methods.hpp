// The method bodies, one file per area; each appends its entries to the table in the API's
// order.
#pragma once

#include <chrono>
#include <vector>

#include <boost/json/value.hpp>

#include "api/method_table.hpp"
#include "async/task_fwd.hpp"
#include "ids/ids.hpp"

namespace avelin {
class Context;
struct EnteredLoginParam;
}  // namespace avelin

namespace avelin::api {

struct MessageData;

void append_system_methods(std::vector<MethodDecl>& t);
void append_config_methods(std::vector<MethodDecl>& t);
void append_chat_methods(std::vector<MethodDecl>& t);
void append_message_methods(std::vector<MethodDecl>& t);
void append_contact_methods(std::vector<MethodDecl>& t);
void append_misc_methods(std::vector<MethodDecl>& t);
// Calls, appended by the misc group where they stand in the API's order.
void append_call_methods(std::vector<MethodDecl>& t);
// Groups of the files above, appended where they stand in the API's order.
void append_message_detail_methods(std::vector<MethodDecl>& t);
MethodDecl chat_media_method();
void append_backup_methods(std::vector<MethodDecl>& t);
void append_webxdc_methods(std::vector<MethodDecl>& t);
// Groups and single methods of their own files, appended where they stand in the API's order:
// QR codes, key transfer, membership, vCards, stickers, loose messages, HTTP.
MethodDecl set_config_from_qr_method();
MethodDecl check_qr_method();
MethodDecl add_transport_from_qr_method();
void append_key_transfer_methods(std::vector<MethodDecl>& t);
MethodDecl secure_join_with_ux_info_method();
void append_membership_methods(std::vector<MethodDecl>& t);
void append_vcard_methods(std::vector<MethodDecl>& t);
void append_sticker_methods(std::vector<MethodDecl>& t);
void append_loose_message_methods(std::vector<MethodDecl>& t);
MethodDecl get_http_response_method();

// The end of configuring with I/O stopped: adds the transport of `param` (unless getting it
// failed), then starts I/O again unless the account is left without a transport.
async::Task<void> add_transport_and_restart_io(Context& ctx, Result<avelin::EnteredLoginParam> param);

// Makes the message of the API's input record and sends it into `chat` (the body of
// send_msg, which the shell's reply from a notification shares).
async::Task<MsgId> send_message_data(Context& ctx, ChatId chat, MessageData data);

// Seconds as a duration; negative, non-finite and huge delays fail.
Result<std::chrono::nanoseconds> seconds_to_duration(double seconds);

// Ids as the API writes and reads them.
inline boost::json::value contact_ids_json(const std::vector<ContactId>& ids) {
  boost::json::array a;
  for (ContactId i : ids) a.emplace_back(id_value(i));
  return a;
}
inline boost::json::value msg_ids_json(const std::vector<MsgId>& ids) {
  boost::json::array a;
  for (MsgId i : ids) a.emplace_back(id_value(i));
  return a;
}

}  // namespace avelin::api
