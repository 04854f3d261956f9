/*
 * Keeps the invitations a joiner is waiting on, one database row per join, with the invitation
 * held as a JSON text. Storing turns the invitation into that text. Loading parses each text back,
 * and a row that cannot be parsed is deleted on the way. Writer and parser share the variant and
 * field names, so a change to one side must be matched in the other or rows already stored stop
 * reading back and are lost at the next load.
 */
#include "securejoin/bobstate.hpp"

#include <boost/json.hpp>

#include "context/context.hpp"
#include "log/log.hpp"
#include "sql/sql.hpp"

namespace avelin {

namespace {

// These names are the stored variant keys that qr_invite_from_json compares against. The return
// after the switch covers a value outside the enumerators.
std::string_view kind_name(QrInvite::Kind k) {
  switch (k) {
    case QrInvite::Kind::Contact: return "Contact";
    case QrInvite::Kind::Group: return "Group";
    case QrInvite::Kind::Broadcast: return "Broadcast";
  }
  return "Contact";
}

// Serves both as the list of required fields and as the positions of the array form, so its order
// must stay that of qr_invite_to_json. The views point at literals and outlive the call.
std::vector<std::string_view> field_names(QrInvite::Kind k) {
  if (k == QrInvite::Kind::Contact) return {"contact_id", "fingerprint", "invitenumber", "authcode"};
  return {"contact_id", "fingerprint", "name", "grpid", "invitenumber", "authcode"};
}

// Expects a name out of field_names: whatever is not matched earlier lands in authcode. On failure
// `out` may be half filled, and the callers drop it.
Result<void> read_field(QrInvite& out, std::string_view name, const boost::json::value& v) {
  if (name == "contact_id") {
    const auto* n = v.if_uint64();
    // Boost.JSON parses an integer as int64 when it fits and as uint64 only above that range, so
    // an ordinary id such as 12 takes the signed branch.
    auto i = v.if_int64();
    uint64_t x = 0;
    if (n) {
      x = *n;
    } else if (i && *i >= 0) {
      x = static_cast<uint64_t>(*i);
    } else {
      return fail("invalid value for `contact_id`: expected u32");
    }
    // Without this limit the cast would wrap: 4294967296 would become contact 0.
    if (x > UINT32_MAX) return fail("invalid value for `contact_id`: expected u32");
    out.contact_id = ContactId{static_cast<uint32_t>(x)};
    return ok();
  }
  if (name == "fingerprint") {
    const auto* a = v.if_array();
    if (!a) return fail("invalid type for `fingerprint`: expected a sequence");
    out.fingerprint.bytes.clear();
    for (const auto& e : *a) {
      // Each byte is a plain number with the same two integer forms as above: 255 is accepted,
      // while 256, -1 and 1.5 fail the whole field.
      auto u = e.is_uint64() ? std::optional<uint64_t>(e.as_uint64())
               : e.is_int64() && e.as_int64() >= 0 ? std::optional<uint64_t>(e.as_int64())
                                                   : std::nullopt;
      if (!u || *u > 255) return fail("invalid value for `fingerprint`: expected u8");
      out.fingerprint.bytes.push_back(static_cast<uint8_t>(*u));
    }
    return ok();
  }
  const auto* s = v.if_string();
  if (!s) return fail("invalid type for `" + std::string(name) + "`: expected a string");
  std::string value(*s);
  if (name == "name")
    out.name = std::move(value);
  else if (name == "grpid")
    out.grpid = std::move(value);
  else if (name == "invitenumber")
    out.invitenumber = std::move(value);
  else
    out.authcode = std::move(value);
  return ok();
}

}  // namespace

std::string qr_invite_to_json(const QrInvite& invite) {
  // Written by hand: the field order is part of the stored form.
  boost::json::array fpr;
  // Bytes are written as numbers, so 0a ff becomes [10,255].
  for (uint8_t b : invite.fingerprint.bytes) fpr.emplace_back(b);
  // Names can contain quotes or control characters; serializing them through Boost.JSON escapes
  // them and adds the surrounding quotes.
  auto str = [](std::string_view s) { return boost::json::serialize(boost::json::string(s)); };
  std::string out = "{\"" + std::string(kind_name(invite.kind)) + "\":{\"contact_id\":" +
                    std::to_string(id_value(invite.contact_id)) +
                    ",\"fingerprint\":" + boost::json::serialize(fpr);
  if (invite.kind != QrInvite::Kind::Contact)
    out += ",\"name\":" + str(invite.name) + ",\"grpid\":" + str(invite.grpid);
  out += ",\"invitenumber\":" + str(invite.invitenumber) + ",\"authcode\":" + str(invite.authcode) +
         "}}";
  return out;
}

Result<QrInvite> qr_invite_from_json(std::string_view json) {
  boost::system::error_code ec;
  auto v = boost::json::parse(json, ec);
  if (ec) return fail(ec.message());
  const auto* o = v.if_object();
  // The single key selects the variant, so an empty object or one with two variants is refused.
  if (!o || o->size() != 1) return fail("expected an object with one variant of QrInvite");
  const auto& [key, inner] = *o->begin();
  QrInvite out;
  if (key == "Contact")
    out.kind = QrInvite::Kind::Contact;
  else if (key == "Group")
    out.kind = QrInvite::Kind::Group;
  else if (key == "Broadcast")
    out.kind = QrInvite::Kind::Broadcast;
  else
    return fail("unknown variant `" + std::string(key) + "`");
  auto names = field_names(out.kind);
  if (const auto* a = inner.if_array()) {
    // The array form has no names to check against, so its length must be exact: four values for
    // Contact, six for Group and Broadcast.
    if (a->size() != names.size())
      return fail("invalid length " + std::to_string(a->size()) + " of the fields of " +
                  std::string(key));
    for (size_t i = 0; i < names.size(); ++i) AV_CHECK(read_field(out, names[i], (*a)[i]));
    return out;
  }
  const auto* fields = inner.if_object();
  if (!fields) return fail("invalid type for " + std::string(key) + ": expected a struct");
  std::vector<bool> seen(names.size(), false);
  for (const auto& [name, value] : *fields) {
    auto it = std::find(names.begin(), names.end(), std::string_view(name));
    if (it == names.end()) continue;
    size_t idx = static_cast<size_t>(it - names.begin());
    if (seen[idx]) return fail("duplicate field `" + std::string(name) + "`");
    seen[idx] = true;
    AV_CHECK(read_field(out, name, value));
  }
  // A Contact needs no name or grpid, but a Group without them is rejected here.
  for (size_t i = 0; i < names.size(); ++i)
    if (!seen[i]) return fail("missing field `" + std::string(names[i]) + "`");
  return out;
}

Result<int64_t> store_bobstate(Context& ctx, const QrInvite& invite, ChatId chat_id) {
  // The next_step column gets a constant 0, and load_all_bobstates does not select it.
  AV_TRY(auto id, ctx.sql.insert("INSERT INTO bobstate (invite, next_step, chat_id) VALUES (?, ?, ?);",
                                 {qr_invite_to_json(invite), int64_t{0}, id_value(chat_id)}));
  if (!id) return fail("bobstate row was not stored");
  return *id;
}

Result<std::vector<BobState>> load_all_bobstates(Context& ctx) {
  struct Raw {
    int64_t id;
    std::string invite;
  };
  AV_TRY(auto rows, ctx.sql.query_list("SELECT id, invite FROM bobstate", {},
                                       [](const Row& r) -> Result<Raw> {
                                         AV_TRY(int64_t id, r.get<int64_t>(0));
                                         AV_TRY(std::string invite, r.get<std::string>(1));
                                         return Raw{id, std::move(invite)};
                                       }));
  std::vector<BobState> out;
  // The query has already returned its full list, so deleting rows inside this loop does not
  // disturb it. An error from the deletion itself still ends the load.
  for (auto& row : rows) {
    auto invite = qr_invite_from_json(row.invite);
    if (!invite) {
      log_warn(ctx, "Deleting unreadable bobstate row " + std::to_string(row.id) + ": " +
                        invite.error().to_string() + ".");
      AV_CHECK(delete_bobstate(ctx, row.id));
      continue;
    }
    out.push_back(BobState{row.id, std::move(*invite)});
  }
  return out;
}

// The affected row count is dropped, so deleting an id that is already gone succeeds.
Result<void> delete_bobstate(Context& ctx, int64_t id) {
  AV_TRY(auto n, ctx.sql.execute("DELETE FROM bobstate WHERE id=?", {id}));
  (void)n;
  return ok();
}

}  // namespace avelin
