// The MIME tree of a parsed e-mail reduced to typed parts: the walk through multiparts and
// embedded messages, leaves as text or files, and the attachments the system consumes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "message/message.hpp"
#include "mime/mime_type.hpp"
#include "mime/parser.hpp"
#include "mimeparser/mime_parser.hpp"

namespace avelin {

class Context;

// Nesting of multiparts and embedded messages, counted across embedded messages that are
// parsed anew; deeper input ends the walk with an error.
inline constexpr unsigned kMaxMimeDepth = 50;

// Appends the parts of the tree; true when some part was added.
Result<bool> walk_mime_tree(ParsedMessage& msg, Context& ctx, const mime::Part& part,
                            bool related, unsigned depth = 0);
Result<bool> add_leaf_part(ParsedMessage& msg, Context& ctx, const mime::Part& part,
                           bool related);
Result<void> add_file_part(ParsedMessage& msg, Context& ctx, Viewtype viewtype,
                           const mime::MimeType& mime_type, std::string_view raw_mime,
                           std::span<const uint8_t> data, std::string_view filename,
                           bool related);

// The file name the sender gave; only the last path component is kept, and a name that is
// nothing but dots is no name.
Result<std::optional<std::string>> decode_part_filename(const Context& ctx,
                                                       const mime::Part& part);
Result<std::pair<mime::MimeType, Viewtype>> part_mime_and_viewtype(
    const mime::Part& part, const std::optional<std::string>& filename, bool is_chat_message);
bool has_attachment_disposition(const mime::Part& part);

// Without everything up to and including the first empty line; lines joined with CR LF.
std::string remove_legacy_display_block(std::string_view text);
// RFC 3676 reading of format=flowed text.
std::string unformat_flowed(std::string_view text, bool delete_spaces);

// Imports an attached public key into the peer key table; false when it is not a valid one.
Result<bool> import_attached_key(Context& ctx, std::span<const uint8_t> data);
// Resolves an avatar header against the file parts (taking the one it names) or its inline
// base64 image.
Result<std::optional<AvatarAction>> parse_avatar_header(const Context& ctx,
                                                        std::vector<ParsedPart>& parts,
                                                        std::string_view value);

}  // namespace avelin
