/*
 * Translates between stored messages and the API's JSON: it builds the record of one message,
 * reads the data of a message to send, and describes both as schemas. For a record, everything
 * that can fail (sender, file size, quote, reactions, vCard, info contact) is loaded first, inside
 * one read transaction, and the object is filled only afterwards. In the other direction
 * MessageData::read fills optional fields from the tokens, and to_core_message then turns them
 * into a Message, copying an attached file on the blocking pool. Names and order in the tables,
 * the record builder and the schema functions have to agree. The first cards of vCard attachments
 * are kept in a cache shared by the whole process and guarded by a mutex.
 */
#include "api/types/message.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "api/types/contact.hpp"
#include "pgp/armor.hpp"
#include "async/runtime.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin::api {

using boost::json::object;
using boost::json::value;

namespace {


// Runs parallel to kViewtypes: the same index must name the same type in both, because a name read
// from the API is turned into its index and that index picks the core value.
constexpr std::array<std::string_view, 12> kViewtypeNames = {
    "Unknown", "Text", "Image", "Gif", "Sticker", "Audio", "Voice", "Video", "File", "Call", "Webxdc", "Vcard"};
constexpr std::array<Viewtype, 12> kViewtypes = {
    Viewtype::Unknown, Viewtype::Text,  Viewtype::Image, Viewtype::Gif,  Viewtype::Sticker, Viewtype::Audio,
    Viewtype::Voice,   Viewtype::Video, Viewtype::File,  Viewtype::Call, Viewtype::Webxdc,  Viewtype::Vcard};
// The position of a name is cast straight to SecurejoinSource, so the order here must follow the
// numeric values of that enum. The same holds for kUiPathNames and SecurejoinUiPath.
constexpr std::array<std::string_view, 6> kSourceNames = {"Unknown",      "ExternalLink", "InternalLink",
                                                          "Clipboard",    "ImageLoaded",  "Scan"};
constexpr std::array<std::string_view, 3> kUiPathNames = {"Unknown", "QrIcon", "NewContact"};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a command is added. A value outside the enum falls through to "Unknown".
std::string_view system_message_name(SystemMessage cmd) {
  switch (cmd) {
    case SystemMessage::Unknown: return "Unknown";
    case SystemMessage::GroupNameChanged: return "GroupNameChanged";
    case SystemMessage::GroupImageChanged: return "GroupImageChanged";
    case SystemMessage::MemberAddedToGroup: return "MemberAddedToGroup";
    case SystemMessage::MemberRemovedFromGroup: return "MemberRemovedFromGroup";
    case SystemMessage::AutocryptSetupMessage: return "AutocryptSetupMessage";
    case SystemMessage::SecurejoinMessage: return "SecurejoinMessage";
    case SystemMessage::LocationStreamingEnabled: return "LocationStreamingEnabled";
    case SystemMessage::LocationOnly: return "LocationOnly";
    case SystemMessage::EphemeralTimerChanged: return "EphemeralTimerChanged";
    case SystemMessage::ChatProtectionEnabled: return "ChatProtectionEnabled";
    case SystemMessage::ChatProtectionDisabled: return "ChatProtectionDisabled";
    case SystemMessage::InvalidUnencryptedMail: return "InvalidUnencryptedMail";
    case SystemMessage::SecurejoinWait: return "SecurejoinWait";
    case SystemMessage::SecurejoinWaitTimeout: return "SecurejoinWaitTimeout";
    case SystemMessage::MultiDeviceSync: return "MultiDeviceSync";
    case SystemMessage::WebxdcStatusUpdate: return "WebxdcStatusUpdate";
    case SystemMessage::WebxdcInfoMessage: return "WebxdcInfoMessage";
    case SystemMessage::IrohNodeAddr: return "IrohNodeAddr";
    case SystemMessage::ChatE2ee: return "ChatE2ee";
    case SystemMessage::CallAccepted: return "CallAccepted";
    case SystemMessage::CallEnded: return "CallEnded";
  }
  return "Unknown";
}

// Collects the names for the schema by trying each code from 0 to 67 and skipping those that stand
// for no command. A command with a code above 67 would need a higher bound, or the schema would
// lack a name that records can contain.
std::vector<std::string_view> system_message_names() {
  std::vector<std::string_view> out;
  for (int v = 0; v <= 67; ++v)
    if (auto cmd = system_message_from_int(v)) out.push_back(system_message_name(*cmd));
  return out;
}

std::string_view download_state_api(DownloadState s) {
  switch (s) {
    case DownloadState::Done: return "Done";
    case DownloadState::Available: return "Available";
    case DownloadState::Failure: return "Failure";
    case DownloadState::Undecipherable: return "Undecipherable";
    // All states not named above are reported as in progress.
    default: return "InProgress";
  }
}

// Seconds to add to UTC for local time as in force now, daylight saving included: 7200 where
// clocks run two hours ahead.
int64_t local_utc_offset() {
  std::time_t now = static_cast<std::time_t>(unix_time_now());
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_gmtoff;
}

// The sort time and the shown time fall on different local days.
bool deviating(int64_t sort_ts, int64_t shown_ts) {
  // Shifting both times by the offset makes the division by 86400 count local days. With an offset
  // of 3600, sort time 82799 becomes 86399 (day 0) and shown time 82800 becomes 86400 (day 1), so
  // one second apart is enough to differ.
  int64_t offset = local_utc_offset();
  return (sort_ts + offset) / 86400 != (shown_ts + offset) / 86400;
}

// The limit up to which setup_code_begin takes in a whole file; of a longer one it looks at the
// headers only.
constexpr size_t kArmourHeadBytes = 64 * 1024;
// Lets message_record bind a reference to "no message" in a conditional expression without copying
// the parent; it has to be an object that outlives the reference.
const std::optional<Message> kNoMessage;

// The armour headers of the block the text begins with, names lower-cased; none when the
// block is no "PGP MESSAGE" or the header section does not end within the text.
std::optional<std::map<std::string, std::string>> armour_head(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN PGP MESSAGE-----";
  size_t at = text.find("-----BEGIN ");
  // Only the first BEGIN line counts: if another kind of block comes first, the result is none
  // even when a message block follows.
  if (at == std::string_view::npos || text.substr(at, begin.size()) != begin) return std::nullopt;
  size_t pos = text.find('\n', at);
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  std::map<std::string, std::string> headers;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A line without its newline may be cut off by the read limit, so it is not taken as a header.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = unicode::trim(text.substr(pos, end - pos));
    pos = end + 1;
    // The blank line ends the header section, and this is the only way to succeed. A non-blank
    // line without a colon refuses the whole block.
    if (line.empty()) return headers;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // "Passphrase-Begin: 12" is stored as "passphrase-begin" with the value "12". When a header is
    // repeated, the last one stays.
    headers[unicode::to_lower(unicode::trim(line.substr(0, colon)))] =
        std::string(unicode::trim(line.substr(colon + 1)));
  }
  return std::nullopt;
}

struct VcardCache {
  std::mutex mu;
  std::map<std::string, value> entries;  // blob name -> first card (or null)
};
VcardCache& vcard_cache() {
  static VcardCache c;
  return c;
}
constexpr size_t kVcardCacheEntries = 256;

// Gives the API form of the first card in the attachment, or null when the file holds no card;
// that null is cached too. Failures are returned without being cached, so the next call tries
// again.
Result<value> first_vcard_contact(const Context& ctx, const Message& msg) {
  auto path = msg.get_file(ctx);
  if (!path) return fail("vCard message does not have an attachment");
  std::string name = path->filename().native();
  {
    auto& c = vcard_cache();
    // The lock covers only the lookup and is taken again for the insertion, so reading and parsing
    // a file does not hold up other threads. Two threads may therefore parse the same file at
    // once.
    std::lock_guard lock(c.mu);
    if (auto it = c.entries.find(name); it != c.entries.end()) return it->second;
  }
  AV_TRY(auto bytes, read_file(ctx, *path));
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(text)) return fail(Error("invalid UTF-8").context("vCard is not a valid UTF-8"));
  auto cards = contact_tools::parse_vcard(text);
  value first = cards.empty() ? value(nullptr) : vcard_contact_to_rpc(cards.front());
  auto& c = vcard_cache();
  std::lock_guard lock(c.mu);
  // Keeps the map at 256 entries at most. The entry dropped is the one with the smallest name, not
  // the oldest one.
  if (c.entries.size() >= kVcardCacheEntries) c.entries.erase(c.entries.begin());
  // emplace leaves an existing entry alone, so if another thread was quicker, its card stays.
  // `first` is copied into the map because it is still returned below.
  c.entries.emplace(std::move(name), first);
  return first;
}

// "infoContactId": who an info message is about.
Result<value> info_contact_id(const Context& ctx, const Message& msg) {
  switch (msg.param.get_cmd()) {
    case SystemMessage::GroupNameChanged:
    case SystemMessage::GroupImageChanged:
    case SystemMessage::EphemeralTimerChanged:
      // These changes are about whoever made them, the sender; when the sender is the info contact
      // itself, there is nobody to name.
      return msg.from_id == kInfoContactId ? value(nullptr) : id_json(id_value(msg.from_id));
    case SystemMessage::MemberAddedToGroup:
    case SystemMessage::MemberRemovedFromGroup: {
      auto n = msg.param.get_i64(Param::ContactId);
      if (!n) return value(nullptr);
      // Checked before the cast below, which would silently cut the number to 32 bits: 4294967297
      // would become contact 1.
      if (*n < 0 || *n > 0xffffffffLL)
        return fail("info message names an invalid contact id " + std::to_string(*n));
      ContactId cid{static_cast<uint32_t>(*n)};
      // The own contact is answered without a database lookup. Any other id is given out only
      // while the contact exists, so a caller does not get an id that it cannot load.
      if (cid == kSelfContactId) return id_json(id_value(cid));
      AV_TRY(bool exists, Contact::real_exists_by_id(ctx, cid));
      return exists ? id_json(id_value(cid)) : value(nullptr);
    }
    default:
      return value(nullptr);
  }
}

}  // namespace

std::string_view write_viewtype_api(Viewtype v) {
  for (size_t i = 0; i < kViewtypes.size(); ++i)
    if (kViewtypes[i] == v) return kViewtypeNames[i];
  // Reached only for a type that is absent from kViewtypes; viewtype_api_to_core falls back to the
  // same type for an index past the table.
  return "Vcard";
}

Viewtype viewtype_api_to_core(size_t api_value) {
  return api_value < kViewtypes.size() ? kViewtypes[api_value] : Viewtype::Vcard;
}

Result<Viewtype> read_viewtype_api(JsonIn& in) {
  AV_TRY(size_t i, read_unit_variant(in, kViewtypeNames));
  // read_unit_variant returns an index into the names, and both tables have 12 entries, so this
  // access needs no check of its own.
  return kViewtypes[i];
}

// Null reads as absent; any other value must be one of kSourceNames, or the read fails.
Result<std::optional<SecurejoinSource>> read_securejoin_source(JsonIn& in) {
  return read_optional(in, [](JsonIn& v) -> Result<SecurejoinSource> {
    AV_TRY(size_t i, read_unit_variant(v, kSourceNames));
    return static_cast<SecurejoinSource>(i);
  });
}

Result<std::optional<SecurejoinUiPath>> read_securejoin_ui_path(JsonIn& in) {
  return read_optional(in, [](JsonIn& v) -> Result<SecurejoinUiPath> {
    AV_TRY(size_t i, read_unit_variant(v, kUiPathNames));
    return static_cast<SecurejoinUiPath>(i);
  });
}

// Builds two views of the same reactions: the emojis of each contact, keyed by the contact id in
// decimal, and the count of each emoji. If the own contact gave A and contact 12 gave A and B, A
// is marked isFromSelf and B is not.
value build_reactions_record(const Reactions& reactions) {
  object by_contact;
  const std::vector<std::string>* own = nullptr;
  std::vector<std::pair<ContactId, std::vector<std::string>>> lists;
  for (const auto& [cid, r] : reactions.by_contact) {
    // A contact with an empty reaction gets no entry at all, rather than an empty list.
    if (r.reaction.empty()) continue;
    lists.emplace_back(cid, reaction_split_emojis(r));
  }
  for (const auto& [cid, list] : lists) {
    // `own` points into `lists`, so it is set only in this second loop, when the vector no longer
    // grows; an emplace_back could move the elements and leave the pointer dangling.
    if (cid == kSelfContactId) own = &list;
    boost::json::array a;
    for (const auto& e : list) a.emplace_back(e);
    by_contact[std::to_string(id_value(cid))] = std::move(a);
  }
  boost::json::array counted;
  for (const auto& [emoji, count] : reactions.emoji_counts()) {
    bool from_self = false;
    if (own)
      for (const auto& e : *own) from_self = from_self || e == emoji;
    counted.push_back(object{{"emoji", emoji}, {"count", static_cast<uint64_t>(count)}, {"isFromSelf", from_self}});
  }
  return object{{"reactionsByContact", std::move(by_contact)}, {"reactions", std::move(counted)}};
}

// Finds the "passphrase-begin" header of the attached armour. No attachment, an unreadable file, a
// wrong kind of block and a missing header all give none and not an error, so message_record can
// still finish its record.
std::optional<std::string> setup_code_begin(const Context& ctx, const Message& msg) {
  auto path = msg.get_file(ctx);
  if (!path) return std::nullopt;
  std::ifstream f(*path, std::ios::binary);
  if (!f) return std::nullopt;
  // Only the head is read: the headers come first, and the file may be a stranger's and large.
  std::string head(kArmourHeadBytes + 1, '\0');
  // One byte more than the limit is asked for, which tells a whole file from a cut one: 65536
  // bytes read means the file ended there, 65537 means it is longer. A short read sets the
  // stream's fail bit, but gcount still gives the bytes read.
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(f.gcount()));
  std::optional<std::map<std::string, std::string>> headers;
  if (head.size() <= kArmourHeadBytes) {
    // The whole block is at hand: it must be sound armour.
    auto block = pgp::dearmor(head);
    if (!block || block->kind != pgp::ArmorKind::Message) return std::nullopt;
    // Names are lower-cased and values trimmed just as armour_head does it, so one lookup below
    // serves both branches.
    headers.emplace();
    for (const auto& [k, v] : block->headers)
      (*headers)[unicode::to_lower(unicode::trim(k))] = std::string(unicode::trim(v));
  } else {
    // dearmor is not used here because the end of the block lies beyond the part that was read.
    headers = armour_head(head);
  }
  if (!headers) return std::nullopt;
  auto it = headers->find("passphrase-begin");
  if (it == headers->end()) return std::nullopt;
  return it->second;
}

size_t vcard_cache_size() {
  auto& c = vcard_cache();
  std::lock_guard lock(c.mu);
  return c.entries.size();
}
// Later vCard records read and parse their files again; records already built hold their own copy
// of the card.
void vcard_cache_clear() {
  auto& c = vcard_cache();
  std::lock_guard lock(c.mu);
  c.entries.clear();
}

namespace {

// Returns an empty optional when the message does not exist, and an error when something that the
// record needs cannot be loaded. It contains no suspension point, which lets the caller run it
// whole inside one read transaction.
Result<std::optional<value>> message_record(Context& ctx, MsgId msg_id) {
  AV_TRY(auto loaded, Message::load_from_db_optional(ctx, msg_id));
  if (!loaded) return std::optional<value>();
  const Message& m = *loaded;
  AV_TRY_CTX(Contact sender, Contact::get_by_id(ctx, m.from_id), "failed to load sender contact");
  auto sender_record = contact_record(ctx, sender);
  if (!sender_record)
    return std::unexpected(std::move(sender_record).error().context("failed to load sender contact object"));
  AV_TRY(auto file, m.get_file_path(ctx));
  uint64_t file_bytes = 0;
  if (file) {
    AV_TRY(auto abs, get_abs_path(ctx, *file));
    std::error_code ec;
    // The error_code form reports a missing file instead of throwing. A message whose file is gone
    // therefore fails as a whole, with the path in the error text; without a file the size is 0.
    file_bytes = std::filesystem::file_size(abs, ec);
    if (ec)
      return std::unexpected(Error(ec.message()).context("failed to get " + file->string() + " size in bytes"));
  }
  AV_TRY(auto parent, m.parent(ctx));
  value quote = nullptr;
  if (auto quote_text = m.quoted_text()) {
    // The quoted message is the parent unless the message was forwarded; it is loaded above.
    const std::optional<Message>& quoted = m.is_forwarded() ? kNoMessage : parent;
    // Without a loaded parent, or in a forwarded message, only the stored quote text can be shown:
    // there is no message to link to.
    if (!quoted) {
      quote = object{{"kind", "JustText"}, {"text", *quote_text}};
    } else {
      AV_TRY_CTX(Contact author, Contact::get_by_id(ctx, quoted->from_id), "failed to load quote author contact");
      value image = nullptr;
      // Only these three types give the quote a picture; for other files `image` stays null.
      if (quoted->viewtype == Viewtype::Image || quoted->viewtype == Viewtype::Gif ||
          quoted->viewtype == Viewtype::Sticker)
        if (auto p = quoted->get_file(ctx)) image = opt_string(path_text(*p));
      quote = object{{"kind", "WithMessage"},
                     {"text", *quote_text},
                     {"messageId", id_json(id_value(quoted->id))},
                     {"chatId", id_json(id_value(quoted->chat_id))},
                     {"authorDisplayName", author.get_display_name()},
                     {"authorDisplayColor", color_int_to_hex_string(author.get_color())},
                     {"overrideSenderName", opt_string(quoted->param.get(Param::OverrideSenderName))},
                     {"image", std::move(image)},
                     {"isForwarded", quoted->is_forwarded()},
                     {"viewType", write_viewtype_api(quoted->viewtype)}};
    }
  }
  AV_TRY_CTX(auto reactions, get_msg_reactions(ctx, m.id), "failed to load message reactions");
  value vcard = nullptr;
  if (m.viewtype == Viewtype::Vcard) {
    AV_TRY(vcard, first_vcard_contact(ctx, m));
  }
  AV_TRY(value info_contact, info_contact_id(ctx, m));
  value original = nullptr;
  // Ids below 10, zero included, count as "no original" and are not looked up. From 10 on the
  // message is loaded, so that an original which has since been deleted gives null instead of a
  // dead id.
  if (id_value(m.original_msg_id) >= 10) {
    AV_TRY(auto o, Message::load_from_db_optional(ctx, m.original_msg_id));
    if (o) original = id_json(id_value(o->id));
  }
  AV_TRY(auto saved, get_saved_msg_id(ctx, m.id));

  // A message without a sent time is shown with its sort time, and hasDeviatingTimestamp is then
  // false because both times are equal.
  int64_t shown = m.timestamp_sent != 0 ? m.timestamp_sent : m.timestamp_sort;
  std::optional<std::string> file_text;
  if (file) file_text = path_text(*file);
  bool setup = m.is_setupmessage();
  object o;
  // Room for the 40 members set below, so the object does not grow while it is filled. A member
  // added here also needs its entry in message_record_members.
  o.reserve(40);
  o["id"] = id_json(id_value(msg_id));
  o["chatId"] = id_json(id_value(m.chat_id));
  o["fromId"] = id_json(id_value(m.from_id));
  o["quote"] = std::move(quote);
  o["parentId"] = parent ? id_json(id_value(parent->id)) : value(nullptr);
  o["text"] = m.text;
  o["isEdited"] = m.param.get_bool(Param::IsEdited).value_or(false);
  o["hasLocation"] = m.location_id != 0;
  o["hasHtml"] = m.mime_modified;
  o["viewType"] = write_viewtype_api(m.viewtype);
  // The state goes out as its number, unlike viewType, systemMessageType and downloadState, which
  // go out as names; renumbering the enum would change what callers see.
  o["state"] = static_cast<uint64_t>(m.state);
  o["error"] = opt_string(m.error);
  o["timestamp"] = shown;
  o["sortTimestamp"] = m.timestamp_sort;
  o["receivedTimestamp"] = m.timestamp_rcvd;
  o["hasDeviatingTimestamp"] = deviating(m.timestamp_sort, shown);
  o["subject"] = m.subject;
  o["showPadlock"] = m.shows_padlock();
  o["isSetupmessage"] = setup;
  o["isInfo"] = m.is_info();
  o["isForwarded"] = m.is_forwarded();
  o["isBot"] = m.param.get_bool(Param::Bot).value_or(false);
  o["systemMessageType"] = system_message_name(m.param.get_cmd());
  o["infoContactId"] = std::move(info_contact);
  o["duration"] = m.param.get_int(Param::Duration).value_or(0);
  o["dimensionsHeight"] = m.param.get_int(Param::Height).value_or(0);
  o["dimensionsWidth"] = m.param.get_int(Param::Width).value_or(0);
  o["overrideSenderName"] = opt_string(m.param.get(Param::OverrideSenderName));
  o["sender"] = std::move(*sender_record);
  // The attachment is opened only for setup messages, so other records are spared the file read.
  o["setupCodeBegin"] = setup ? opt_string(setup_code_begin(ctx, m)) : value(nullptr);
  o["file"] = opt_string(file_text);
  o["fileMime"] = opt_string(m.get_filemime());
  o["fileBytes"] = file_bytes;
  o["fileName"] = opt_string(m.get_filename());
  o["webxdcHref"] = opt_string(m.param.get(Param::Arg));
  o["downloadState"] = download_state_api(m.download_state);
  o["originalMsgId"] = std::move(original);
  o["savedMessageId"] = saved ? id_json(id_value(*saved)) : value(nullptr);
  o["reactions"] = reactions.empty() ? value(nullptr) : build_reactions_record(reactions);
  o["vcardContact"] = std::move(vcard);
  return std::optional<value>(std::move(o));
}

}  // namespace

// ctx is held by reference across the task, so the caller must keep the context alive until the
// task has finished.
async::Task<std::optional<value>> build_message_record(Context& ctx, MsgId msg_id) {
  // About ten reads make one record: one read transaction for all of them.
  co_return ctx.sql.with_shared_read([&] { return message_record(ctx, msg_id); });
}

// Null is absent; anything else must be an array of exactly two numbers, so [1.5] and [1.5,2,3]
// both fail.
Result<std::optional<std::pair<double, double>>> read_optional_location(JsonIn& in) {
  return read_optional(in, [](JsonIn& v) { return read_pair(v, read_f64, read_f64); });
}

// Accepts an object or an array of exactly nine values. The required mask is 0, so {} is valid and
// leaves each field empty, and a member set to null reads like one left out.
Result<MessageData> MessageData::read(JsonIn& in) {
  // The order is part of the contract: it fixes the positions in the array form, and the index of
  // a name selects the case in the switch below. A name inserted in the middle shifts the cases
  // after it.
  static constexpr std::array<std::string_view, 9> fields = {
      "text", "html", "viewtype", "file", "filename", "location", "overrideSenderName", "quotedMessageId", "quotedText"};
  MessageData d;
  auto text = [](JsonIn& v) { return read_optional(v, read_string); };
  AV_CHECK(read_record(in, "struct MessageData", fields, 0, [&](size_t k, JsonIn& v) -> Result<void> {
    switch (k) {
      case 0: { AV_TRY(d.text, text(v)); return ok(); }
      case 1: { AV_TRY(d.html, text(v)); return ok(); }
      case 2: { AV_TRY(d.viewtype, read_optional(v, read_viewtype_api)); return ok(); }
      case 3: { AV_TRY(d.file, text(v)); return ok(); }
      case 4: { AV_TRY(d.filename, text(v)); return ok(); }
      case 5: { AV_TRY(d.location, read_optional_location(v)); return ok(); }
      case 6: { AV_TRY(d.override_sender_name, text(v)); return ok(); }
      case 7: {
        AV_TRY(auto q, read_optional(v, read_u32));
        if (q) d.quoted_message_id = MsgId{*q};
        return ok();
      }
      // Index 8, quotedText; read_record passes no index beyond the nine names.
      default: { AV_TRY(d.quoted_text, text(v)); return ok(); }
    }
  }));
  return d;
}

// The coroutine reaches the fields through `this`, so the MessageData must stay alive until the
// task completes, although the call is marked for an rvalue.
async::Task<Message> MessageData::to_core_message(Context& ctx) && {
  // An explicit viewtype wins; without one, a file makes the message a File, and otherwise it is
  // Text.
  Viewtype vt = viewtype ? *viewtype : (file ? Viewtype::File : Viewtype::Text);
  Message msg = Message::create(vt);
  msg.text = text.value_or("");
  if (html) {
    msg.param.set(Param::SendHtml, *html);
    // message_record reports this flag as hasHtml, so it is set together with the HTML itself.
    msg.mime_modified = true;
  }
  if (override_sender_name) msg.param.set(Param::OverrideSenderName, *override_sender_name);
  if (file) {
    std::filesystem::path path(*file);
    std::optional<std::string> name = filename;
    const Context* c = &ctx;
    // The job takes copies of path and name but only pointers to the context and the message. Both
    // pointers hold while it runs: msg lives in the coroutine frame, which stays suspended at the
    // co_await, and nothing else touches msg meanwhile.
    Message* target = &msg;
    // Copying the file blocks; it runs on the blocking pool. The job and the operation are
    // named values: g++ 12 destroys temporaries of a co_await expression twice.
    auto job = [c, target, path, name]() -> Result<void> { return target->set_file_from_path(*c, path, name); };
    auto op = async::spawn_blocking(std::move(job));
    auto attached = co_await std::move(op);
    if (!attached) co_return std::unexpected(std::move(attached).error());
  }
  if (location) msg.set_location(location->first, location->second);
  // A quoted message takes precedence: if its id is given, quotedText is ignored. An id that
  // cannot be loaded fails the conversion and does not fall back to the text.
  if (quoted_message_id) {
    AV_CO_TRY_CTX(Message quoted, Message::load_from_db(ctx, *quoted_message_id), "Failed to load quoted message");
    AV_CO_CHECK_CTX(msg.set_quoted_message(ctx, &quoted), "Failed to set quote");
  } else if (quoted_text) {
    msg.set_quote_text(std::pair{*quoted_text, false});
  }
  co_return msg;
}

// Describes the object that message_record fills, with the same 40 names in the same order. A
// member is nullable here exactly where the builder can put null, so a change to one side has to
// be made on the other.
schema::Members message_record_members() {
  namespace s = schema;
  return {{"id", s::msg_id()},
          {"chatId", s::chat_id()},
          {"fromId", s::contact_id()},
          {"quote", s::nullable(s::ref("MessageQuote"))},
          {"parentId", s::nullable(s::msg_id())},
          {"text", s::string()},
          {"isEdited", s::boolean()},
          {"hasLocation", s::boolean()},
          {"hasHtml", s::boolean()},
          {"viewType", s::ref("Viewtype")},
          {"state", s::u32()},
          {"error", s::nullable(s::string())},
          {"timestamp", s::i64()},
          {"sortTimestamp", s::i64()},
          {"receivedTimestamp", s::i64()},
          {"hasDeviatingTimestamp", s::boolean()},
          {"subject", s::string()},
          {"showPadlock", s::boolean()},
          {"isSetupmessage", s::boolean()},
          {"isInfo", s::boolean()},
          {"isForwarded", s::boolean()},
          {"isBot", s::boolean()},
          {"systemMessageType", s::ref("SystemMessageType")},
          {"infoContactId", s::nullable(s::contact_id())},
          {"duration", s::i32()},
          {"dimensionsHeight", s::i32()},
          {"dimensionsWidth", s::i32()},
          {"overrideSenderName", s::nullable(s::string())},
          {"sender", s::ref("Contact")},
          {"setupCodeBegin", s::nullable(s::string())},
          {"file", s::nullable(s::string())},
          {"fileMime", s::nullable(s::string())},
          {"fileBytes", s::u64()},
          {"fileName", s::nullable(s::string())},
          {"webxdcHref", s::nullable(s::string())},
          {"downloadState", s::ref("DownloadState")},
          {"originalMsgId", s::nullable(s::msg_id())},
          {"savedMessageId", s::nullable(s::msg_id())},
          {"reactions", s::nullable(s::ref("Reactions"))},
          {"vcardContact", s::nullable(s::ref("VcardContact"))}};
}

// Pairs each type name with its schema; the names passed to ref must match these keys letter for
// letter. The lists for Viewtype and the securejoin types come from the tables used for reading,
// so they follow a change there. The names of DownloadState are written out and must be kept equal
// to those in download_state_api.
std::vector<std::pair<std::string, schema::Type>> message_schemas() {
  namespace s = schema;
  std::vector<std::string_view> vt(kViewtypeNames.begin(), kViewtypeNames.end());
  return {
      {"Viewtype", s::one_of_names(vt)},
      {"SystemMessageType", s::one_of_names(system_message_names())},
      {"DownloadState", s::one_of_names({"Done", "Available", "Failure", "Undecipherable", "InProgress"})},
      {"Message", s::record(message_record_members(), "A stored message.")},
      {"MessageData",
       s::open_record({{"text", s::nullable(s::string())},
                       {"html", s::nullable(s::string())},
                       {"viewtype", s::nullable(s::ref("Viewtype"))},
                       {"file", s::nullable(s::string())},
                       {"filename", s::nullable(s::string())},
                       {"location", s::nullable(s::pair(s::f64(), s::f64()))},
                       {"overrideSenderName", s::nullable(s::string())},
                       {"quotedMessageId", s::nullable(s::ref("MsgId"))},
                       {"quotedText", s::nullable(s::string())}},
                      "A message to send or a draft; every member may be left out.")},
      {"SecurejoinSource", s::one_of_names({kSourceNames.begin(), kSourceNames.end()})},
      {"SecurejoinUiPath", s::one_of_names({kUiPathNames.begin(), kUiPathNames.end()})},
      {"MessageQuote",
       s::tagged({{"JustText", {{"text", s::string()}}},
                  {"WithMessage",
                   {{"text", s::string()},
                    {"messageId", s::msg_id()},
                    {"chatId", s::chat_id()},
                    {"authorDisplayName", s::string()},
                    {"authorDisplayColor", s::color()},
                    {"overrideSenderName", s::nullable(s::string())},
                    {"image", s::nullable(s::string())},
                    {"isForwarded", s::boolean()},
                    {"viewType", s::ref("Viewtype")}}}},
                 "The quote of a message.")},
      {"Reactions", s::record({{"reactionsByContact", s::id_map(s::array(s::string()))},
                               {"reactions", s::array(s::ref("Reaction"))}},
                              "The reactions to one message.")},
      {"Reaction", s::record({{"emoji", s::string()}, {"count", s::u64()}, {"isFromSelf", s::boolean()}},
                             "One emoji and how often it was given.")},
  };
}

}  // namespace avelin::api
