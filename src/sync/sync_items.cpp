/*
 * Converts sync items between typed changes and compact JSON text. On the way out
 * sync_item_to_json makes one text per item, and SyncItemsBody joins such texts into a body
 * without parsing them. On the way in parse_sync_items scans the whole text, checks the envelope
 * strictly and passes each change to data_from_json, whose failure only makes that item unknown.
 * Both directions share kDataNames, whose order has to match the alternatives of SyncData. The two
 * changes that are written directly as text must give the same bytes as the Boost.JSON tree.
 */
#include "sync/sync_items.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>

#include "base/bytes8.hpp"
#include "chat/chat_sync.hpp"
#include "tools/json_read.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

// Indexed by SyncData::index() when writing and by the case numbers of data_from_json when
// reading. A new change needs the same position in the variant, here and in the switch: Config,
// for example, is 3 in all three.
constexpr std::string_view kDataNames[] = {"AddQrToken",  "DeleteQrToken",  "AlterChat",
                                           "Config",      "SaveMessage",    "DeleteMessages",
                                           "Transports"};

// A missing group id is written as null, so the member is there in either case.
json::value token_json(const QrTokenData& t) {
  return json::object{{"invitenumber", t.invitenumber},
                      {"auth", t.auth},
                      {"grpid", t.grpid ? json::value(*t.grpid) : json::value(nullptr)}};
}

json::array texts_json(const std::vector<std::string>& v) {
  json::array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

// sync_action_to_json is used without an error check, so a mute end that cannot be written has to
// be caught before it is called. The epoch itself passes; one second earlier fails.
Result<void> check_writable(const SyncAction& a) {
  if (a.kind == SyncAction::Kind::SetMuted && a.mute.kind == MuteDuration::Kind::Until &&
      a.mute.until < std::chrono::system_clock::time_point())
    return fail("SystemTime must be later than UNIX_EPOCH");
  return ok();
}

// There is no bounds check: the index must come from a SyncData that holds a value, which keeps it
// below 7.
json::string_view name_of(size_t index) {
  return json::string_view(kDataNames[index].data(), kDataNames[index].size());
}

Result<QrTokenData> token_from_json(const json::value& v) {
  static constexpr std::string_view names[] = {"invitenumber", "auth", "grpid"};
  // The 2 makes the first two names required. The third may be absent, which leaves f[2] null and
  // the group id unset.
  AV_TRY(auto f, record_fields(v, "struct QrTokenData", names, 2));
  QrTokenData t;
  AV_TRY(t.invitenumber, json_text(*f[0]));
  AV_TRY(t.auth, json_text(*f[1]));
  if (f[2]) {
    AV_TRY(t.grpid, json_text(*f[2]));
  }
  return t;
}

// Externally tagged: the payload variants are objects with one member named like them.
Result<SyncData> data_from_json(const json::value& v) {
  const auto* o = v.if_object();
  // An object with two members is refused as a whole, since it would be unclear which change is
  // meant; reading just the first would hide the other.
  if (!o || o->size() != 1) {
    if (v.is_string())
      return fail("invalid type: unit variant `" + std::string(v.get_string()) +
                  "`, expected a variant with data");
    return fail("invalid type: expected an enum variant");
  }
  const auto& [key, p] = *o->begin();
  // A name that is not in the table leaves the index at 7, one past the last case, so the default
  // branch reports it.
  size_t index = 0;
  while (index < std::size(kDataNames) && kDataNames[index] != key) ++index;
  switch (index) {
    case 0: {
      AV_TRY(auto t, token_from_json(p));
      return sync_data::AddQrToken{std::move(t)};
    }
    case 1: {
      AV_TRY(auto t, token_from_json(p));
      return sync_data::DeleteQrToken{std::move(t)};
    }
    case 2: {
      static constexpr std::string_view names[] = {"id", "action"};
      AV_TRY(auto f, record_fields(p, "struct AlterChat", names, 2));
      sync_data::AlterChat a;
      AV_TRY(a.id, sync_id_from_json(*f[0]));
      AV_TRY(a.action, sync_action_from_json(*f[1]));
      return a;
    }
    case 3: {
      static constexpr std::string_view names[] = {"key", "val"};
      AV_TRY(auto f, record_fields(p, "struct Config", names, 2));
      AV_TRY(std::string key, json_text(*f[0]));
      // Any known setting is accepted here, also one that is not synchronised, such as BccSelf.
      // Context::apply_synced_config is where such a key is dropped.
      auto k = config_key_from_serialized_name(key);
      if (!k) return fail("unknown variant `" + key + "` of Config");
      sync_data::Config c{*k, {}};
      AV_TRY(c.val, json_text(*f[1]));
      return c;
    }
    case 4: {
      static constexpr std::string_view names[] = {"src", "dest"};
      AV_TRY(auto f, record_fields(p, "struct SaveMessage", names, 2));
      sync_data::SaveMessage s;
      AV_TRY(s.src, json_text(*f[0]));
      AV_TRY(s.dest, json_text(*f[1]));
      return s;
    }
    case 5: {
      static constexpr std::string_view names[] = {"msgs"};
      AV_TRY(auto f, record_fields(p, "struct DeleteMessages", names, 1));
      sync_data::DeleteMessages d;
      AV_TRY(d.msgs, json_texts(*f[0]));
      return d;
    }
    case 6: {
      static constexpr std::string_view names[] = {"transports", "removed_transports"};
      AV_TRY(auto f, record_fields(p, "struct Transports", names, 2));
      // Only the two outer arrays are checked. Their entries are passed on unread, so an odd entry
      // does not make the item unknown here.
      if (!f[0]->is_array() || !f[1]->is_array())
        return fail("invalid type: expected a sequence");
      return sync_data::Transports{f[0]->get_array(), f[1]->get_array()};
    }
    default:
      return fail("unknown variant `" + std::string(key) + "`");
  }
}

// A path equal to the prefix counts as well. For the prefix items, 0, data this finds a repetition
// directly in the change and one deeper, as in items, 0, data, Config. The size test comes first
// so that std::equal stays inside `path`.
bool starts_with(const JsonPath& path, const JsonPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

Result<int64_t> timestamp_from_json(const json::value& v) {
  // Boost.JSON keeps an integer as uint64 only when it does not fit int64, so the second test
  // means overflow: 9223372036854775808 lands there, while 1.5 and "1" reach the last return.
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return fail("invalid value: integer out of range for i64");
  return fail("invalid type: expected i64");
}

}  // namespace

Result<json::value> sync_data_to_json(const SyncData& data) {
  const json::string_view name = name_of(data.index());
  return std::visit(
      [&](const auto& d) -> Result<json::value> {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, sync_data::AddQrToken> ||
                      std::is_same_v<T, sync_data::DeleteQrToken>) {
          return json::object{{name, token_json(d.token)}};
        } else if constexpr (std::is_same_v<T, sync_data::AlterChat>) {
          AV_CHECK(check_writable(d.action));
          return json::object{{name, json::object{{"id", sync_id_to_json(d.id)},
                                                  {"action", sync_action_to_json(d.action)}}}};
        } else if constexpr (std::is_same_v<T, sync_data::Config>) {
          auto key = config_key_serialized_name(d.key);
          return json::object{
              {name, json::object{{"key", json::string_view(key.data(), key.size())},
                                  {"val", d.val}}}};
        } else if constexpr (std::is_same_v<T, sync_data::SaveMessage>) {
          return json::object{{name, json::object{{"src", d.src}, {"dest", d.dest}}}};
        } else if constexpr (std::is_same_v<T, sync_data::DeleteMessages>) {
          return json::object{{name, json::object{{"msgs", texts_json(d.msgs)}}}};
        } else {
          // What is left for this branch is Transports. A further alternative of SyncData would
          // also end up here and fail to compile unless it had these two members.
          return json::object{{name, json::object{{"transports", d.transports},
                                                  {"removed_transports", d.removed_transports}}}};
        }
      },
      data);
}

Result<SyncData> sync_data_from_json(const json::value& v) {
  return data_from_json(v);
}

namespace {

// Whether the serialiser writes `s` unchanged between its quotes: printable ASCII with no
// quote or backslash, as message ids and base64 are. Checked eight bytes a step.
bool plain_json_text(std::string_view s) {
  size_t i = 0;
  // Whole words first, then the rest byte by byte: a text of 19 bytes takes two steps of eight and
  // three single ones.
  for (; i + 8 <= s.size(); i += 8) {
    const uint64_t x = bytes8::load(s.data() + i);
    if (bytes8::below(x, 0x20) | bytes8::above(x, 126) | bytes8::equal(x, '"') |
        bytes8::equal(x, '\\'))
      return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x7F up count as not plain, so text with an umlaut takes the slower way through
    // the serialiser, which also writes it correctly.
    if (c < 0x20 || c > 126 || c == '"' || c == '\\') return false;
  }
  return true;
}

// A JSON string appended as the tree's serialiser writes it, without a value holding a copy;
// text that needs no escape is copied whole instead of through the serialiser's buffer.
void append_json_string(std::string& out, json::serializer& sr, std::string_view s) {
  if (plain_json_text(s)) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  char buf[4096];
  // The serialiser keeps a view of `s`, not a copy, and hands out the text in pieces of at most
  // 4096 bytes until it is done. It is reset for each string, so one object serves a whole list.
  sr.reset(json::string_view(s.data(), s.size()));
  while (!sr.done()) out += sr.read(buf);
}

// Leaves two objects open, the item and its "data". The direct writers open a third one, which is
// why their texts end in three closing braces.
std::string item_head(int64_t timestamp) {
  return "{\"timestamp\":" + std::to_string(timestamp) + ",\"data\":{";
}

}  // namespace

Result<std::string> sync_item_to_json(int64_t timestamp, const SyncData& data) {
  // Thousands of deleted messages, and a setting's value as large as an avatar, are written
  // straight as text rather than through a tree that holds a value for each message id or a
  // copy of the value; the bytes are those the tree gives.
  json::serializer sr;
  if (const auto* d = std::get_if<sync_data::DeleteMessages>(&data)) {
    std::string out = item_head(timestamp) + "\"DeleteMessages\":{\"msgs\":[";
    // The 4 is the closing "]}}}"; each id adds two quotes and a comma. Two ids of 4 characters
    // count 14 where 13 are written, as the last has no comma. Escapes can make the text longer,
    // and the string then grows as usual.
    size_t size = out.size() + 4;
    for (const auto& m : d->msgs) size += m.size() + 3;
    out.reserve(size);
    for (size_t i = 0; i < d->msgs.size(); ++i) {
      if (i) out += ',';
      append_json_string(out, sr, d->msgs[i]);
    }
    out += "]}}}";
    return out;
  }
  if (const auto* c = std::get_if<sync_data::Config>(&data)) {
    std::string out = item_head(timestamp) + "\"Config\":{\"key\":";
    // The 64 covers the key name, the quotes, the "val" member name and the closing braces, so a
    // large plain value is copied into the text without a reallocation.
    out.reserve(out.size() + c->val.size() + 64);
    append_json_string(out, sr, config_key_serialized_name(c->key));
    out += ",\"val\":";
    append_json_string(out, sr, c->val);
    out += "}}}";
    return out;
  }
  // The remaining changes go through the tree. This is also where the error for a mute end before
  // 1970 comes out, before any text exists.
  AV_TRY(auto value, sync_data_to_json(data));
  return json::serialize(json::object{{"timestamp", timestamp}, {"data", std::move(value)}});
}

Result<std::string> sync_item_to_json(const SyncItem& item) {
  return sync_item_to_json(item.timestamp, item.data);
}

Result<SyncItems> parse_sync_items(std::string_view text) {
  AV_TRY(auto scan, scan_json(text));
  // Looks at one object only, for the named members. The caller returns the error, so a repetition
  // in the envelope refuses the whole body.
  auto repeated_at = [&](const JsonPath& path,
                         std::initializer_list<std::string_view> members) -> Result<void> {
    for (const auto& r : scan.repeated)
      if (r.path == path)
        for (auto m : members)
          if (r.member == m) return fail("duplicate field `" + r.member + "`");
    return ok();
  };
  // Looks at any depth below the prefix and only answers yes or no, as a repetition inside a
  // change costs just that item.
  auto repeated_under = [&](const JsonPath& prefix) {
    for (const auto& r : scan.repeated)
      if (starts_with(r.path, prefix)) return true;
    return false;
  };

  static constexpr std::string_view body_names[] = {"items"};
  AV_TRY(auto body, record_fields(scan.value, "struct SyncItems", body_names, 1));
  AV_CHECK(repeated_at({}, {"items"}));
  const bool body_is_object = scan.value.is_object();
  if (!body[0]->is_array()) return fail("invalid type: expected a sequence of items");
  // Records may also arrive as arrays, and the paths then hold positions instead of names: the
  // list is at "items" in an object but at 0 in an array body.
  const JsonPath list_path{body_is_object ? JsonStep(std::string("items")) : JsonStep(size_t{0})};

  SyncItems out;
  const auto& list = body[0]->get_array();
  out.items.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    JsonPath item_path = list_path;
    item_path.emplace_back(i);
    static constexpr std::string_view item_names[] = {"timestamp", "data"};
    AV_TRY(auto f, record_fields(list[i], "struct SyncItem", item_names, 2));
    AV_CHECK(repeated_at(item_path, {"timestamp", "data"}));
    ReceivedSyncItem item;
    AV_TRY(item.timestamp, timestamp_from_json(*f[0]));
    JsonPath data_path = item_path;
    // The same for the item: in [1,{...}] the change is at position 1. With the wrong step a
    // repetition inside the change would go unnoticed.
    if (list[i].is_object())
      data_path.emplace_back(std::string("data"));
    else
      data_path.emplace_back(size_t{1});
    // The repetition test comes first because the tree alone no longer shows that a member was
    // there twice; the change would read as if it were valid.
    auto data = repeated_under(data_path) ? Result<SyncData>(fail("duplicate field"))
                                          : data_from_json(*f[1]);
    if (data)
      item.data = std::move(*data);
    else
      item.data = UnknownSyncData{*f[1]};
    out.items.push_back(std::move(item));
  }
  return out;
}

// Lines end in CR LF, the form a text part travels in, so that the mail writer takes the
// body as it is instead of making a copy with its line breaks changed.
constexpr std::string_view kBodyHead = "{\"items\":[\r\n";
constexpr std::string_view kBodyTail = "\r\n]}";

void SyncItemsBody::add(std::string_view item_text) {
  // Room for the item, its separator and the tail at once: a megabyte avatar is copied a
  // single time, not again when the tail is added.
  const size_t need = body_.size() + item_text.size() + kBodyHead.size() + kBodyTail.size();
  // Growing to at least twice the old capacity keeps many small adds cheap; reserving just what is
  // needed would copy the body on nearly every call. The head is counted each time, which also
  // covers the shorter separator.
  if (body_.capacity() < need) body_.reserve(std::max(need, 2 * body_.capacity()));
  // An empty body_ means that no item was added yet, so the head is written in place of the
  // separator.
  body_ += body_.empty() ? kBodyHead : std::string_view(",\r\n");
  body_ += item_text;
}

// Moves the text out, so the object is used up afterwards. Without any add the result is a valid
// body with an empty list.
std::string SyncItemsBody::finish() && {
  if (body_.empty()) body_ = kBodyHead;
  body_ += kBodyTail;
  return std::move(body_);
}

std::string sync_items_body(const std::vector<std::string>& item_texts) {
  SyncItemsBody body;
  for (const auto& t : item_texts) body.add(t);
  return std::move(body).finish();
}

std::string received_sync_item_text(const ReceivedSyncItem& item) {
  json::value data;
  if (const auto* u = std::get_if<UnknownSyncData>(&item.data)) {
    data = u->value;
  } else {
    auto known = sync_data_to_json(std::get<SyncData>(item.data));
    // A known change that cannot be written is shown as null, so making a log text has no error to
    // report.
    data = known ? std::move(*known) : json::value(nullptr);
  }
  return json::serialize(json::object{{"timestamp", item.timestamp}, {"data", std::move(data)}});
}

}  // namespace avelin
