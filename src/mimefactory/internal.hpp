// What the stages of rendering share among themselves; not for use outside this folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "mime/builder.hpp"
#include "mimefactory/mimefactory.hpp"

namespace avelin {

using HeaderList = std::vector<mime::OutHeader>;

// --- builder predicates ---------------------------------------------------------------
// "[\"a@x\", \"b@y\"]", as error texts list addresses.
std::string recipients_list_text(const std::vector<std::string>& addrs);
// False for the secure-join steps that must not reveal the name, status or avatar.
bool attaches_profile_data(const Params& param);
// The two handshake requests that may travel in clear ("vc-request", "vg-request").
bool is_first_securejoin_request(const Params& param);
// For a member change in an outgoing channel, the member's fingerprint (parameter H).
Result<std::optional<std::string>> broadcast_member_change_param(const Params& param,
                                                                 Chattype typ);
bool is_channel_post(const Params& param, Chattype typ);
// Stored Message-IDs separated by ASCII white space, stripped of every angle bracket
// around them.
std::vector<std::string> split_references(std::string_view text);

// --- subject --------------------------------------------------------------------------
Result<std::string> compute_subject(const Context& ctx, const OutgoingMimeBuilder& b);

// --- message part ---------------------------------------------------------------------
struct MessageParts {
  mime::OutPart main;
  std::vector<mime::OutPart> further;
};
Result<MessageParts> render_message_part(OutgoingMimeBuilder& b, Context& ctx,
                                         HeaderList& headers,
                                         const std::optional<std::string>& group_image,
                                         bool is_encrypted);
// Chat, group and system-message headers; may set the text sent in place of the message's.
Result<void> add_system_headers(const Context& ctx, const Chat& chat, const Message& msg,
                                HeaderList& headers,
                                const std::optional<std::string>& group_image, bool is_encrypted,
                                std::optional<std::string>& replacement);
// File, KML, sync and status-update parts, the realtime header and the own avatar.
Result<void> add_further_parts(OutgoingMimeBuilder& b, Context& ctx, const Chat& chat,
                               const Message& msg, HeaderList& headers,
                               std::vector<mime::OutPart>& further);
// RFC 2047 "B" words of at most 75 characters, each holding whole UTF-8 characters,
// separated by blanks so that the header can be folded between them.
std::string encode_header_b_word(std::string_view value);
std::string escape_dash_lines(std::string_view text);
// "$BLOBDIR/name" or a path inside the blob folder, as base64 with a blank every 78.
Result<std::string> encode_avatar_file(const Context& ctx, std::string_view path);
std::string avatar_base64(std::string_view bytes);
// The last path component of a file name, without bidirectional controls.
std::string attachment_filename(std::string_view name);

// --- read receipts --------------------------------------------------------------------
Result<mime::OutPart> render_read_receipt(const OutgoingMimeBuilder& b);

// --- header protection and gossip -----------------------------------------------------
struct SplitHeaders {
  HeaderList outer, hidden, protected_;
};
Result<SplitHeaders> split_headers(const HeaderList& headers, const OutgoingMimeBuilder& b,
                                   bool is_encrypted, bool is_secure_join);
// Autocrypt-Gossip headers for the inner part, and the record to write once sent.
Result<HeaderList> gossip_headers(const Context& ctx, const OutgoingMimeBuilder& b,
                                  GossipRecord& record);
// Appends "protected-headers" (and "hp" when composing protected headers) to the part's
// Content-Type.
void mark_protected(mime::OutPart& part, bool hp, std::string_view hp_value);
// Plain mails with Secure-Join-Auth or a later handshake step would leak the secrets.
Result<void> check_plain_secrets(const HeaderList& headers);

// --- assembly -------------------------------------------------------------------------
struct Assembly {
  PublicKey own_key;
  SecretKey own_secret;
  SplitHeaders lists;
  HeaderList inner_extra;  // HP-Outer copies and gossip, after the lists on the inner part
  bool hp = true;          // std_header_protection_composing
};
async::Task<mime::OutPart> assemble(OutgoingMimeBuilder& b, Context& ctx, mime::OutPart body,
                                    Assembly a, bool skip_autocrypt);
// Refuses what no server carries intact: a line of the written mail over 998 octets.
Result<void> check_line_lengths(std::string_view mail);

}  // namespace avelin
