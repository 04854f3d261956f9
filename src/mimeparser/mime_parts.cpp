/*
 * Reduces a parsed MIME tree to a flat list of typed parts on a ParsedMessage. walk_mime_tree
 * recurses, chooses children by multipart kind and hands leaves to add_leaf_part, which works out
 * name and type, stores unnamed text itself and passes named leaves to add_file_part. Some
 * attachments are consumed into message fields or the key table and leave no part, so
 * add_leaf_part compares the size of msg.parts before and after. parse_avatar_header works on the
 * collected list, so the file parts must be in place before it can find an avatar by name.
 */
#include "mimeparser/parts.hpp"

#include <boost/json/parse.hpp>

#include "base/text.hpp"
#include "blob/blob.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "image/image.hpp"
#include "log/log.hpp"
#include "mimeparser/dehtml.hpp"
#include "mimeparser/text/simplify.hpp"
#include "sync/sync_items.hpp"
#include "base/base64.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"
#include "webxdc/webxdc_archive.hpp"

namespace avelin {

namespace {

using text::as_text;

// Takes the text between the first and second slash, so "application/pdf" gives "pdf". Without a
// slash, npos + 1 wraps to 0 and the whole string comes back, which is why decode_part_filename
// checks for a slash first.
std::string second_piece(std::string_view mime) {
  auto slash = mime.find('/');
  auto rest = mime.substr(slash + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

// The last component of a path given by the sender, "/" and "\" both counting; a name of
// dots only is refused, so no later consumer is led out of a folder.
std::optional<std::string> last_path_component(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  // find_first_not_of also returns npos for an empty string, so a name ending in a separator, such
  // as "a/b/", yields no name either.
  if (name.find_first_not_of('.') == std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// Renders the disposition for the error text of decode_part_filename, with parameter names and
// values quoted.
std::string flags_of(const mime::Disposition& d) {
  std::string out = "ContentDisposition { disposition: " + d.type + ", params: {";
  bool first = true;
  for (const auto& p : d.params) {
    out += first ? "" : ", ";
    first = false;
    out += text::quoted(p.name) + ": " + text::quoted(p.value);
  }
  return out + "} }";
}

// The result has at least one element: empty input gives one empty line, and "a\n" gives "a" and
// "". unformat_flowed relies on that last empty line to keep a trailing newline. The views point
// into the input, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

bool is_image_viewtype(Viewtype v) {
  return v == Viewtype::Image || v == Viewtype::Gif || v == Viewtype::Sticker;
}

std::optional<std::string> opt_param(const mime::ContentType& ct, std::string_view name) {
  if (auto* v = ct.param(name)) return *v;
  return std::nullopt;
}

}  // namespace

// An attachment without a file name parameter does not count. The prefix test also accepts
// spellings such as "filename*".
bool has_attachment_disposition(const mime::Part& part) {
  if (!part.disposition || part.disposition->type != "attachment") return false;
  for (const auto& p : part.disposition->params)
    if (p.name.starts_with("filename")) return true;
  return false;
}

Result<std::optional<std::string>> decode_part_filename(const Context& ctx,
                                                       const mime::Part& part) {
  // The sources are tried in falling priority: the disposition's "filename", "filename*" and
  // "name", then the content type's "name". Only an attachment with none of these gets a made-up
  // name, so an unnamed inline part stays nameless.
  std::optional<std::string> name;
  const auto* d = part.disposition ? &*part.disposition : nullptr;
  if (d && d->param("filename")) {
    name = *d->param("filename");
  } else if (d && d->param("filename*")) {
    name = *d->param("filename*");
    log_warn(ctx, "apostrophed encoding invalid: " + *name);
  } else if (d && d->param("name")) {
    name = *d->param("name");
  } else if (auto* n = part.content_type.param("name")) {
    name = *n;
  } else if (d && d->type == "attachment") {
    if (part.content_type.mime.find('/') == std::string::npos)
      return fail("could not determine attachment filename: " + flags_of(*d));
    // For example, an unnamed application/pdf attachment becomes "file.pdf".
    name = "file." + second_piece(part.content_type.mime);
  }
  if (!name) return std::nullopt;
  // Direction control characters go first because they can make a name display with a different
  // ending than it has. An empty or dots-only result means no name, not an error.
  return last_path_component(strip_bidi_control_chars(*name));
}

Result<std::pair<mime::MimeType, Viewtype>> part_mime_and_viewtype(
    const mime::Part& part, const std::optional<std::string>& filename, bool is_chat_message) {
  AV_TRY(auto mt, mime::parse_mime_type(part.content_type.mime));
  Viewtype vt = Viewtype::Unknown;
  const auto& t = mt.type;
  const auto& s = mt.subtype;
  // A vCard is recognised whatever its disposition. Plain text and HTML become files only when
  // sent as attachments with a file name parameter; other text subtypes are files in any case.
  if (t == "text") {
    if (s == "vcard")
      vt = Viewtype::Vcard;
    else if ((s == "plain" || s == "html") && !has_attachment_disposition(part))
      vt = Viewtype::Text;
    else
      vt = Viewtype::File;
  } else if (t == "image") {
    // The subtype excludes the structured suffix, so "image/svg+xml" is compared as "svg" and ends
    // up as a plain file.
    vt = s == "gif" ? Viewtype::Gif : s == "svg" ? Viewtype::File : Viewtype::Image;
  } else if (t == "audio") {
    vt = Viewtype::Audio;
  } else if (t == "video") {
    vt = Viewtype::Video;
  } else if (t == "multipart") {
    vt = Viewtype::Unknown;
  } else if (t == "message") {
    vt = has_attachment_disposition(part) ? Viewtype::File : Viewtype::Unknown;
  } else if (t == "application") {
    vt = Viewtype::File;
    // The suffix is consulted only for generic binary data in messages that are not chat messages:
    // "song.mp3" then becomes Audio. With no known suffix the type remains File.
    if (s == "octet-stream" && !is_chat_message && filename)
      if (auto g = guess_msgtype_from_suffix(*filename)) vt = g->first;
  }
  return std::pair{std::move(mt), vt};
}

std::string remove_legacy_display_block(std::string_view text) {
  auto lines = split_lines(text);
  std::string out;
  bool found = false, first = true;
  for (auto line : lines) {
    // The CR is dropped before the emptiness test, so a line holding only "\r" ends the block too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!found) {
      // The separating line is skipped along with the block. If no empty line ever comes, found
      // stays false and the result is empty.
      if (line.empty()) found = true;
      continue;
    }
    if (!first) out += "\r\n";
    first = false;
    out += line;
  }
  return out;
}

std::string unformat_flowed(std::string_view text, bool delete_spaces) {
  std::string out;
  // Starting as true keeps a newline from being put in front of the first line.
  bool prev_flowed = true;
  for (auto line : split_lines(text)) {
    // Quote marks are removed only from a line that continues a flowed one, so "> quoted \n> more"
    // becomes "> quoted more". While out is still empty there is nothing to continue, and the
    // marks stay.
    if (prev_flowed && !out.empty())
      while (line.starts_with('>'))
        line.remove_prefix(1);
    // One leading space is stuffing and is removed after the quote marks, since in a quoted line
    // it follows them.
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (!prev_flowed) out.push_back('\n');
    // A trailing space marks a soft break. A line that is empty or just one space at this point
    // counts as fixed, so blank lines survive as paragraph breaks.
    if (line.empty() || line == " " || !line.ends_with(' ')) {
      out += line;
      prev_flowed = false;
    } else {
      out += line.substr(0, line.size() - 1);
      // With delete_spaces the trailing space served only as the marker, so "Hello \nworld" turns
      // into "Helloworld" instead of "Hello world".
      if (!delete_spaces) out.push_back(' ');
      prev_flowed = true;
    }
  }
  return out;
}

// Unusable data gives false with a warning rather than an error, so that add_file_part can go on
// and keep the attachment as an ordinary file. Only a failing database statement is passed up as
// an error.
Result<bool> import_attached_key(Context& ctx, std::span<const uint8_t> data) {
  std::string_view text = as_text(data);
  if (!text::is_valid_utf8(text)) {
    log_warn(ctx, "PGP key attachment is not a UTF-8 file: invalid utf-8 sequence");
    return false;
  }
  auto key = dearmor_data(text);
  if (!key) {
    log_warn(ctx, "PGP key attachment is not an ASCII-armored file: " +
                      key.error().to_string() + ".");
    return false;
  }
  if (auto v = key->verify(unix_time_now()); !v) {
    log_warn(ctx, "Attached PGP key verification failed: " + v.error().to_string() + ".");
    return false;
  }
  std::string fp = key_fingerprint(*key).hex();
  auto bytes = key_to_bytes(*key);
  // A fingerprint already in the table keeps its stored row. The function still returns true then,
  // so the attachment is consumed just like a new key.
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?) "
      "ON CONFLICT (fingerprint) DO NOTHING",
      {fp, bytes}));
  log_info(ctx, "Imported PGP key " + fp + " from attachment.");
  return true;
}

Result<std::optional<AvatarAction>> parse_avatar_header(const Context& ctx,
                                                        std::vector<ParsedPart>& parts,
                                                        std::string_view value) {
  if (value == "0") return AvatarAction{AvatarAction::Kind::Delete, {}};
  // Whitespace is removed because a long base64 value may be folded over several header lines. The
  // file name comparison further down uses the untouched value, as names may contain spaces.
  std::string compact;
  for (char c : value)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact.push_back(c);
  if (std::string_view(compact).starts_with("base64:")) {
    // 7 is the length of "base64:".
    auto bytes = base64::decode(std::string_view(compact).substr(7));
    if (!bytes) {
      log_warn(ctx, "Could not decode avatar base64");
      return std::nullopt;
    }
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    // Only what reads as an image becomes an avatar file.
    auto info = image::probe(data);
    if (!info) {
      log_warn(ctx, "Avatar from header is not an image: " + info.error().to_string());
      return std::nullopt;
    }
    std::string name = "avatar." + std::string(image::extension_of(info->format));
    AV_TRY(auto blob, BlobObject::create_and_deduplicate_from_bytes(ctx, data, name));
    return AvatarAction{AvatarAction::Kind::Change, blob.as_name()};
  }
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (it->filename != value) continue;
    auto f = it->param.get(Param::File);
    // The attachment was probed when it was stored; only an image becomes an avatar.
    if (!f || !is_image_viewtype(it->viewtype)) return std::nullopt;
    // The part is removed so that the avatar does not also appear as an attachment. Erasing
    // invalidates the iterator, hence the immediate return.
    parts.erase(it);
    return AvatarAction{AvatarAction::Kind::Change, std::move(*f)};
  }
  return std::nullopt;
}

Result<void> add_file_part(ParsedMessage& msg, Context& ctx, Viewtype viewtype,
                           const mime::MimeType& mime_type, std::string_view raw_mime,
                           std::span<const uint8_t> data, std::string_view filename,
                           bool related) {
  // An imported key leaves no part in the message. One that could not be imported falls through
  // and is stored like other files.
  if (mime_type.type == "application" && mime_type.subtype == "pgp-keys") {
    AV_TRY(bool imported, import_attached_key(ctx, data));
    if (imported) return ok();
  }
  ParsedPart part;
  // This check comes first: a file accepted here skips the special file names and the image and
  // vCard probing below.
  if (check_webxdc_attachment(ctx, filename, data)) {
    viewtype = Viewtype::Webxdc;
  } else {
    if (filename.ends_with(".kml")) {
      // A .kml file is consumed only if its name starts with "location" or "message"; others are
      // stored as attachments. On a parse failure the slot is cleared and the file is still not
      // shown.
      std::optional<Kml>* slot = filename.starts_with("location") ? &msg.location_kml
                                 : filename.starts_with("message") ? &msg.message_kml
                                                                   : nullptr;
      if (slot) {
        auto kml = parse_kml(data, unix_time_now());
        if (!kml) {
          log_warn(ctx, "failed to parse kml part: " + kml.error().to_string());
          slot->reset();
        } else {
          *slot = std::move(*kml);
        }
        return ok();
      }
    }
    if (filename == "multi-device-sync.json") {
      AV_TRY(bool sync, ctx.get_config_bool(Config::SyncMsgs));
      // With sync messages switched off the file is dropped silently, not turned into an
      // attachment.
      if (!sync) return ok();
      auto items = parse_sync_items(text::repair_utf8(as_text(data)));
      if (!items) {
        log_warn(ctx, "failed to parse sync data: " + items.error().to_string());
        msg.sync_items.reset();
      } else {
        msg.sync_items = std::move(*items);
      }
      return ok();
    }
    if (filename == "status-update.json") {
      msg.status_update_json = text::repair_utf8(as_text(data));
      return ok();
    }
    if (is_image_viewtype(viewtype)) {
      // The probe gets the highest possible limit so that the pixel count can be judged here.
      // Widening to 64 bits before multiplying avoids overflow: 10000 x 5000 is exactly 50,000,000
      // and stays an image, 10000 x 5001 becomes a plain file.
      image::Limits unlimited{UINT64_MAX};
      auto info = image::probe(data, std::nullopt, unlimited);
      if (!info || uint64_t{info->width} * info->height > 50'000'000) {
        viewtype = Viewtype::File;
      } else {
        part.param.set_int(Param::Width, static_cast<int32_t>(info->width));
        part.param.set_int(Param::Height, static_cast<int32_t>(info->height));
      }
    }
    if (viewtype == Viewtype::Vcard) {
      if (auto summary = vcard_summary(std::vector<uint8_t>(data.begin(), data.end())))
        part.param.set(Param::VcardSummary, *summary);
      else
        viewtype = Viewtype::File;
    }
  }
  auto blob = BlobObject::create_and_deduplicate_from_bytes(ctx, data, filename);
  // A failure to store one file is logged and reported as success, so the remaining parts of the
  // mail are still processed.
  if (!blob) {
    log_error(ctx, "Could not add blob for mime part " + std::string(filename) + ", error " +
                       blob.error().to_string());
    return ok();
  }
  log_info(ctx, "added blobfile: " + text::quoted(blob->as_name()));
  part.viewtype = viewtype;
  part.filename = std::string(filename);
  part.mime_type = mime_type;
  part.bytes = data.size();
  part.is_related = related;
  part.param.set(Param::File, blob->as_name());
  part.param.set(Param::Filename, filename);
  part.param.set(Param::MimeType, raw_mime);
  msg.add_part(std::move(part));
  return ok();
}

Result<bool> add_leaf_part(ParsedMessage& msg, Context& ctx, const mime::Part& part,
                           bool related) {
  AV_TRY(auto filename, decode_part_filename(ctx, part));
  AV_TRY(auto typed, part_mime_and_viewtype(part, filename, msg.has_chat_version()));
  auto& [mt, vt] = typed;
  std::string raw_mime = text::ascii_lower(part.content_type.mime);
  // add_file_part may succeed without adding a part, so growth of the list is what tells whether
  // something was added.
  size_t before = msg.parts.size();

  // A file name decides before the type does: even text/plain or a reaction with a name goes down
  // the file path.
  if (filename) {
    AV_TRY(auto bytes, part.bytes());
    AV_CHECK(add_file_part(msg, ctx, vt, mt, raw_mime, bytes, *filename, related));
    return msg.parts.size() > before;
  }
  const auto& top = mt.type;
  if (top == "image" || top == "audio" || top == "video" || top == "application") {
    log_warn(ctx, "Missing attachment");
    return false;
  }
  // A reaction is stored as decoded, without the quote, footer and length handling applied to
  // normal text below.
  if (top == "text" && part.disposition && part.disposition->type == "reaction") {
    auto body = part.text();
    if (!body) {
      log_warn(ctx, "Invalid body parsed " + body.error().to_string());
      return false;
    }
    ParsedPart p;
    p.viewtype = Viewtype::Text;
    p.mime_type = mt;
    p.text = std::move(*body);
    p.is_reaction = true;
    msg.add_part(std::move(p));
    return true;
  }
  if (top != "text" && top != "html") return msg.parts.size() > before;

  auto body = part.text();
  if (!body) {
    log_warn(ctx, "Invalid body parsed " + body.error().to_string());
    return false;
  }
  const bool is_plain = mt.type == "text" && mt.subtype == "plain" && !mt.suffix;
  const bool chat = msg.has_chat_version();
  std::string text;
  std::optional<std::string> top_quote, footer;
  bool forwarded = false, cut = false, html_failed = false;
  if (!body->empty()) {
    if (mt.type == "text" && mt.subtype == "html" && !mt.suffix) {
      // Conversion to text loses the original markup, so the message is marked as modified.
      msg.mime_modified = true;
      if (auto r = html_to_text(*body)) {
        text = std::move(r->text);
        top_quote = std::move(r->top_quote);
      } else {
        // The unconverted HTML serves as text when conversion fails. It is copied, not moved,
        // because *body is needed again for raw_text.
        text = *body;
        html_failed = true;
      }
    } else {
      auto s = simplify_text(*body, chat);
      text = std::move(s.text);
      forwarded = s.forwarded;
      cut = s.cut;
      top_quote = std::move(s.top_quote);
      footer = std::move(s.footer);
    }
  }
  // Text that simplification removed or moved aside marks a non-chat message as modified. Chat
  // messages are left unmarked here, though later truncation can still mark them.
  if ((forwarded || cut || top_quote) && !chat) msg.mime_modified = true;
  auto format = opt_param(part.content_type, "format");
  const bool flowed = format && text::ascii_iequals(*format, "flowed");
  if (mt.type == "text" && mt.subtype == "plain") {
    if (auto hp = opt_param(part.content_type, "hp-legacy-display"); hp && *hp == "1")
      text = remove_legacy_display_block(text);
    if (flowed) {
      auto delsp = opt_param(part.content_type, "delsp");
      bool del = delsp && text::ascii_iequals(*delsp, "yes");
      text = unformat_flowed(text, del);
      // The quote was split from the text before the lines were joined, so it has to be unflowed
      // separately with the same settings.
      if (top_quote) top_quote = unformat_flowed(*top_quote, del);
    }
  }
  AV_TRY(bool is_bot, ctx.get_config_bool(Config::Bot));
  auto [short_text, was_cut] = truncate_msg_text(is_bot, std::move(text));
  if (was_cut) msg.mime_modified = true;
  // A message that consists only of a quote still gets a part, with empty text.
  if (!short_text.empty() || top_quote) {
    ParsedPart p;
    p.viewtype = Viewtype::Text;
    p.mime_type = mt;
    p.text = std::move(short_text);
    p.raw_text = *body;
    p.html_conversion_failed = html_failed;
    if (top_quote) p.param.set(Param::Quote, *top_quote);
    msg.add_part(std::move(p));
  }
  if (forwarded) msg.is_forwarded = true;
  // The first plain text part that gets here settles the footer. An empty string records "seen,
  // but without footer", which keeps later parts from supplying one.
  if (!msg.footer && is_plain) msg.footer = footer.value_or("");
  return msg.parts.size() > before;
}

namespace {

// The name is decoded first because the view type may depend on its suffix.
Result<std::pair<mime::MimeType, Viewtype>> typed_part(const ParsedMessage& msg,
                                                      const Context& ctx,
                                                      const mime::Part& part) {
  AV_TRY(auto filename, decode_part_filename(ctx, part));
  return part_mime_and_viewtype(part, filename, msg.has_chat_version());
}

}  // namespace

Result<bool> walk_mime_tree(ParsedMessage& msg, Context& ctx, const mime::Part& part,
                            bool related, unsigned depth) {
  // Depth 50 is still accepted; 51 is the first to fail.
  if (depth > kMaxMimeDepth) return fail("MIME structure nested too deeply");
  std::string ct = text::ascii_lower(part.content_type.mime);
  related = related || ct == "multipart/related";

  if (ct.starts_with("message")) {
    if (ct != "message/rfc822" || has_attachment_disposition(part))
      return add_leaf_part(msg, ctx, part, related);
    // The parser may already have parsed the embedded mail; otherwise its bytes are parsed below.
    if (part.kind == mime::Part::Kind::Message && part.message)
      return walk_mime_tree(msg, ctx, *part.message, related, depth + 1);
    AV_TRY(auto body, part.bytes());
    if (body.empty()) return false;
    mime::Limits limits;
    // The inner parser gets only the depth that is left, e.g. 47 at depth 3, so that repeated
    // embedding cannot start the count afresh.
    limits.max_depth = kMaxMimeDepth - std::min(depth, kMaxMimeDepth);
    AV_TRY_CTX(auto inner, mime::parse(as_text(body), limits), "failed to parse mail");
    return walk_mime_tree(msg, ctx, inner, related, depth + 1);
  }
  if (!ct.starts_with("multipart") || part.kind != mime::Part::Kind::Multipart)
    return add_leaf_part(msg, ctx, part, related);

  // Only the error matters here: a multipart whose type or name cannot be read ends the walk.
  AV_CHECK(typed_part(msg, ctx, part));
  const auto& kids = part.children;
  std::string_view sub = std::string_view(ct).substr(ct.find('/') + 1);

  if (sub == "alternative") {
    bool any = false;
    // Alternatives are ordered from plainest to richest, so the search runs from the end. The
    // first plain text or multipart child found is the only one tried in this pass.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      AV_TRY(auto t, typed_part(msg, ctx, *it));
      if ((t.first.type == "text" && t.first.subtype == "plain" && !t.first.suffix) ||
          t.first.type == "multipart") {
        AV_TRY(any, walk_mime_tree(msg, ctx, *it, related, depth + 1));
        break;
      }
    }
    // Calendar data is attached in addition to the chosen body. It does not set any, so a calendar
    // alone does not prevent the fallback below.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      AV_TRY(auto t, mime::parse_mime_type(it->content_type.mime));
      if (t.type != "text" || t.subtype != "calendar") continue;
      AV_TRY(auto filename, decode_part_filename(ctx, *it));
      AV_TRY(auto body, it->bytes());
      AV_CHECK(add_file_part(msg, ctx, Viewtype::File, t, text::ascii_lower(it->content_type.mime),
                             body, filename.value_or("calendar.ics"), related));
    }
    // With nothing added so far, the children are tried from the last to the first until one adds
    // a part, e.g. a lone HTML body.
    if (!any) {
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        AV_TRY(bool added, walk_mime_tree(msg, ctx, *it, related, depth + 1));
        if (added) {
          any = true;
          break;
        }
      }
    }
    // With two or more children, at least one representation may not be shown, so the message is
    // marked as modified.
    if (any && kids.size() >= 2) msg.mime_modified = true;
    return any;
  }
  if (sub == "signed") {
    if (kids.empty()) return false;
    // The first child is the signed content; the signature after it is not walked.
    return walk_mime_tree(msg, ctx, kids[0], related, depth + 1);
  }
  if (sub == "report") {
    if (kids.size() < 2) return false;
    const std::string* type = part.content_type.param("report-type");
    if (type && *type == "disposition-notification") {
      AV_TRY(auto r, parse_read_receipt_report(ctx, part));
      if (r) msg.read_receipts.push_back(std::move(*r));
      // An empty part stands in for the receipt, even if it could not be read, so the true
      // returned here matches a grown list.
      msg.parts.emplace_back();
      return true;
    }
    // A report without a type is treated as a delivery report. There is no return, so its children
    // are still walked below and its readable text is kept.
    if (!type || *type == "delivery-status") {
      AV_TRY(auto r, parse_delivery_report(ctx, kids));
      if (r) msg.delivery_report = std::move(*r);
    } else if (*type == "multi-device-sync" || *type == "status-update") {
      // Only the second child, the payload, is taken; the text in the first is not walked.
      AV_CHECK(add_leaf_part(msg, ctx, kids[1], related));
      return false;
    }
  }
  bool any = false;
  for (const auto& k : kids) {
    // The walk is called before any is updated, so one child's success does not skip its later
    // siblings.
    AV_TRY(bool added, walk_mime_tree(msg, ctx, k, related, depth + 1));
    any = any || added;
  }
  return any;
}

}  // namespace avelin
