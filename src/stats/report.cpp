// The usage report: counters, flags, timestamps, the statistics id and the core version as
// pretty-printed JSON. No names, addresses or contents.
#include <boost/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "sql/sql.hpp"
#include "stats/stats_bodies.hpp"

namespace avelin {

namespace {

// Gathers stored statistics into one JSON object and prints it as indented text. get_stats reads
// settings, key times, switch events, contacts and counter tables, then copies them into the
// object and hands it to write_pretty. contact_stats classes contacts by their verifier and then
// follows the verifiers back to the user's own contact. Message counts are read as they stand, so
// a caller who wants fresh ones must run update_message_stats first. A failed read or an unknown
// stored number ends the whole report with an error instead of leaving a gap.
enum class VerificationKind { Direct = 0, Transitive = 1, TransitiveViaBot = 2, Opportunistic = 3,
                              Unencrypted = 4 };

// The names go into the report as they are, so changing one changes the output format. The return
// after the switch covers values outside the enumerators.
std::string_view verification_kind_name(VerificationKind k) {
  switch (k) {
    case VerificationKind::Direct:
      return "Direct";
    case VerificationKind::Transitive:
      return "Transitive";
    case VerificationKind::TransitiveViaBot:
      return "TransitiveViaBot";
    case VerificationKind::Opportunistic:
      return "Opportunistic";
    case VerificationKind::Unencrypted:
      return "Unencrypted";
  }
  return "Unencrypted";
}

struct ContactStat {
  // Needed to follow the verifiers and to look up chats; get_stats does not write it to the
  // report.
  uint32_t contact_id = 0;
  VerificationKind verified = VerificationKind::Unencrypted;
  bool bot = false;
  bool direct_chat = false;
  // 0 stands for a contact without a stored time.
  int64_t last_seen = 0;
  // Number of steps from this contact to the user's own, set only for transitively verified
  // contacts whose chain does not break.
  std::optional<uint32_t> transitive_chain;
  // True when the id is above the marker kept under StatsLastOldContactId.
  bool is_new = false;
};

// Bounds the walk along the verifiers, which could otherwise run forever when contacts verify each
// other in a circle.
constexpr uint32_t kMaxChain = 100;
constexpr ContactId kSelfContact{1};

// Each member and element on its own line, two spaces per level.
void write_pretty(std::string& out, const boost::json::value& v, size_t depth) {
  // Members are indented one level deeper than the closing bracket: at depth 0 they get two spaces
  // and the bracket none, at depth 1 four and two. The opening bracket gets no padding, as it
  // follows its key or the padding its caller wrote.
  const std::string pad((depth + 1) * 2, ' ');
  const std::string close_pad(depth * 2, ' ');
  if (v.is_object()) {
    const auto& o = v.get_object();
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& m : o) {
      // The comma is written before every member but the first, so none is left after the last.
      if (!first) out += ",\n";
      first = false;
      out += pad;
      // Serialized as a JSON string so that the key gets its quotes and escapes.
      out += boost::json::serialize(boost::json::value(m.key()));
      out += ": ";
      write_pretty(out, m.value(), depth + 1);
    }
    out += "\n" + close_pad + "}";
  } else if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& e : a) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      write_pretty(out, e, depth + 1);
    }
    out += "\n" + close_pad + "]";
  } else {
    // Strings, numbers, booleans and null take one line, in the form the library gives them.
    out += boost::json::serialize(v);
  }
}

// Takes the number as stored in stats_msgs. One without a name here is an error, and get_stats
// passes it on.
Result<std::string_view> chattype_name(int64_t v) {
  switch (v) {
    case 100:
      return "Single";
    case 120:
      return "Group";
    case 140:
      return "Mailinglist";
    case 160:
      return "OutBroadcast";
    case 165:
      return "InBroadcast";
  }
  return fail("integral value out of range: " + std::to_string(v));
}

// Works in three passes: class each contact by its own row, follow the chains of the transitive
// ones, then look for a direct chat. last_old is the highest contact id that does not count as
// new.
Result<std::vector<ContactStat>> contact_stats(const Context& ctx, uint32_t last_old) {
  struct Row0 {
    uint32_t id;
    bool has_key;
    uint32_t verifier;
    int64_t last_seen;
    bool is_bot;
  };
  // The column numbers rely on the SELECT order, which has to stay the same in both queries below.
  auto map = [](const Row& r) -> Result<Row0> {
    AV_TRY(auto id, r.get<uint32_t>(0));
    AV_TRY(auto has_key, r.get<bool>(1));
    AV_TRY(auto verifier, r.get<uint32_t>(2));
    AV_TRY(auto last_seen, r.get<std::optional<int64_t>>(3));
    AV_TRY(auto is_bot, r.get<bool>(4));
    return Row0{id, has_key, verifier, last_seen.value_or(0), is_bot};
  };
  // Special contacts, hidden ones and the bot itself are left out; without a configured bot
  // no address is.
  const auto bot_addr = stats_bot_addr();
  // The queries differ only in the address condition; a separate one is needed because the number
  // of bound values differs.
  Result<std::vector<Row0>> rows =
      bot_addr ? ctx.sql.query_list(
                     "SELECT id, fingerprint<>'', verifier, last_seen, is_bot FROM contacts c\n"
                     "            WHERE id>9 AND origin>? AND addr<>?",
                     {int64_t{8}, *bot_addr}, map)
               : ctx.sql.query_list(
                     "SELECT id, fingerprint<>'', verifier, last_seen, is_bot FROM contacts c\n"
                     "            WHERE id>9 AND origin>?",
                     {int64_t{8}}, map);
  AV_TRY(auto contacts, std::move(rows));

  std::vector<ContactStat> out;
  // Contact id to verifier id. Contacts with verifier 0 have no entry, which is how the walk below
  // notices a broken chain.
  std::unordered_map<uint32_t, uint32_t> verifiers;
  std::unordered_set<uint32_t> bots;
  for (const auto& c : contacts) {
    ContactStat s;
    s.contact_id = c.id;
    // The key is tested first, so a contact without one is reported as unencrypted even if a
    // verifier is stored for it.
    if (!c.has_key)
      s.verified = VerificationKind::Unencrypted;
    else if (c.verifier == id_value(kSelfContact))
      s.verified = VerificationKind::Direct;
    else if (c.verifier == 0)
      s.verified = VerificationKind::Opportunistic;
    else
      s.verified = VerificationKind::Transitive;
    s.bot = c.is_bot;
    s.last_seen = c.last_seen;
    s.is_new = c.id > last_old;
    // Filled whatever class the contact got, so a chain can also pass through a contact without a
    // key.
    if (c.verifier != 0) verifiers[c.id] = c.verifier;
    if (c.is_bot) bots.insert(c.id);
    out.push_back(s);
  }

  // The chain to the own contact: a broken chain has no length, a loop ends at the bound.
  for (auto& s : out) {
    // This needs a second loop because a verifier may come later in the list than the contact it
    // verified; both lookup tables must be complete by now.
    if (s.verified != VerificationKind::Transitive) continue;
    uint32_t current = s.contact_id;
    uint32_t steps = 0;
    bool bot_seen = false;
    bool broken = false;
    // If 12 was verified by 11 and 11 by the own contact 1, the walk goes 12, 11, 1 and gives 2
    // steps. If 11 has no verifier, its lookup fails and the chain is broken. If 11 and 12 name
    // each other, the walk stops after 100 steps and 100 is reported.
    while (current != id_value(kSelfContact) && steps < kMaxChain) {
      auto it = verifiers.find(current);
      if (it == verifiers.end()) {
        broken = true;
        break;
      }
      current = it->second;
      // Checked after moving on, so it is the verifiers that are tested, not the contact the walk
      // began with, unless a loop leads back to it.
      if (bots.contains(current)) bot_seen = true;
      ++steps;
    }
    if (!broken) s.transitive_chain = steps;
    // Applies to broken chains too: such a contact is reported as verified through a bot, but
    // without a length.
    if (bot_seen) s.verified = VerificationKind::TransitiveViaBot;
  }

  for (auto& s : out) {
    // Looks for membership in a chat of type Single; one such chat is enough.
    AV_TRY(size_t n, ctx.sql.count(
                         "SELECT COUNT(*) FROM chats_contacts cc INNER JOIN chats c "
                         "ON c.id=cc.chat_id WHERE cc.contact_id=? AND c.type=?",
                         {s.contact_id, static_cast<int64_t>(Chattype::Single)}));
    s.direct_chat = n != 0;
  }
  return out;
}

// The position of a name is the stored number it stands for. Values without a row get 0, so the
// names are all in the report: with only 2 stored, 5 times, the three UI path names give 0, 0 and
// 5.
boost::json::object counters(std::span<const std::string_view> names,
                             const std::unordered_map<int64_t, uint32_t>& by_value) {
  boost::json::object o;
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = by_value.find(static_cast<int64_t>(i));
    o[names[i]] = it == by_value.end() ? 0u : it->second;
  }
  return o;
}

// Expects a query with the value in the first column and its count in the second.
Result<std::unordered_map<int64_t, uint32_t>> counter_rows(const Context& ctx,
                                                           std::string_view sql,
                                                           int64_t max_value) {
  AV_TRY(auto rows, ctx.sql.query_list(sql, {}, [](const Row& r) -> Result<std::pair<int64_t, uint32_t>> {
    AV_TRY(auto key, r.get<int64_t>(0));
    AV_TRY(auto count, r.get<uint32_t>(1));
    return std::pair{key, count};
  }));
  std::unordered_map<int64_t, uint32_t> out;
  for (const auto& [key, count] : rows) {
    // counters looks up known positions only, so a value beyond them would vanish from the report
    // unnoticed if it were let through here.
    if (key < 0 || key > max_value) return fail("integral value out of range: " + std::to_string(key));
    out[key] = count;
  }
  return out;
}

boost::json::array int_array(const std::vector<int64_t>& v) {
  boost::json::array a;
  for (int64_t x : v) a.emplace_back(x);
  return a;
}

}  // namespace

// Changes the database in one case only: when no statistics id is stored yet, one is made and
// kept.
Result<std::string> get_stats(Context& ctx) {
  AV_TRY(auto last_old_opt, ctx.get_config_parsed<uint32_t>(Config::StatsLastOldContactId));
  // Without a marker the limit is 0, and the contacts listed all count as new.
  const uint32_t last_old = last_old_opt.value_or(0);
  AV_TRY(auto keys, self_public_keyring(ctx));
  boost::json::array key_times;
  for (const auto& k : keys) key_times.emplace_back(static_cast<int64_t>(k.cert().primary.created));
  AV_TRY(auto enabled, stats_event_timestamps(ctx, StatsEventTable::SendingEnabled));
  AV_TRY(auto disabled, stats_event_timestamps(ctx, StatsEventTable::SendingDisabled));
  AV_TRY(std::string stats_id, stats_id_get_or_create(ctx));
  AV_TRY(bool is_brisko, ctx.get_config_bool(Config::IsBrisko));
  AV_TRY(auto contacts, contact_stats(ctx, last_old));

  struct MsgRow {
    int64_t chattype;
    std::array<uint32_t, 4> counts;
  };
  AV_TRY(auto msg_rows,
         ctx.sql.query_list(
             "SELECT chattype, verified, unverified_encrypted, unencrypted, only_to_self\n"
             "            FROM stats_msgs",
             {}, [](const Row& r) -> Result<MsgRow> {
               MsgRow m{};
               AV_TRY(m.chattype, r.get<int64_t>(0));
               for (int i = 0; i < 4; ++i) {
                 AV_TRY(m.counts[size_t(i)], r.get<uint32_t>(i + 1));
               }
               return m;
             }));
  // The query gives no order, and the JSON object keeps the order of insertion. Sorting by number
  // makes the output repeatable, with Single (100) before Group (120).
  std::sort(msg_rows.begin(), msg_rows.end(),
            [](const MsgRow& a, const MsgRow& b) { return a.chattype < b.chattype; });
  boost::json::object message_stats;
  for (const auto& m : msg_rows) {
    AV_TRY(auto name, chattype_name(m.chattype));
    boost::json::object o;
    o["verified"] = m.counts[0];
    o["unverified_encrypted"] = m.counts[1];
    o["unencrypted"] = m.counts[2];
    o["only_to_self"] = m.counts[3];
    message_stats[name] = std::move(o);
  }

  // The upper bound is the last index of kSourceNames, as 2 is that of kUiPathNames in the next
  // query. A new name needs a higher bound too.
  AV_TRY(auto sources,
         counter_rows(ctx, "SELECT source, count FROM stats_securejoin_sources", 5));
  AV_TRY(auto uipaths,
         counter_rows(ctx, "SELECT uipath, count FROM stats_securejoin_uipaths", 2));
  struct Invite {
    bool existed, verified;
    std::string type;
  };
  AV_TRY(auto invites, ctx.sql.query_list(
                           "SELECT already_existed, already_verified, type FROM "
                           "stats_securejoin_invites",
                           {}, [](const Row& r) -> Result<Invite> {
                             AV_TRY(bool e, r.get<bool>(0));
                             AV_TRY(bool v, r.get<bool>(1));
                             AV_TRY(std::string t, r.get<std::string>(2));
                             return Invite{e, v, std::move(t)};
                           }));

  boost::json::object report;
  report["core_version"] = kCoreVersion;
  report["key_create_timestamps"] = std::move(key_times);
  report["stats_id"] = stats_id;
  report["is_brisko"] = is_brisko;
  boost::json::array contact_array;
  for (const auto& c : contacts) {
    boost::json::object o;
    o["verified"] = verification_kind_name(c.verified);
    // Flags that are false are left out, so a reader must take a missing bot, direct_chat or new
    // as false. A missing transitive_chain means no length is known.
    if (c.bot) o["bot"] = true;
    if (c.direct_chat) o["direct_chat"] = true;
    o["last_seen"] = c.last_seen;
    if (c.transitive_chain) o["transitive_chain"] = *c.transitive_chain;
    if (c.is_new) o["new"] = true;
    contact_array.emplace_back(std::move(o));
  }
  report["contact_stats"] = std::move(contact_array);
  report["message_stats"] = std::move(message_stats);
  static constexpr std::array<std::string_view, 6> kSourceNames = {
      "unknown", "external_link", "internal_link", "clipboard", "image_loaded", "scan"};
  static constexpr std::array<std::string_view, 3> kUiPathNames = {"other", "qr_icon",
                                                                   "new_contact"};
  report["securejoin_sources"] = counters(kSourceNames, sources);
  report["securejoin_uipaths"] = counters(kUiPathNames, uipaths);
  boost::json::array invite_array;
  for (const auto& i : invites) {
    boost::json::object o;
    o["already_existed"] = i.existed;
    o["already_verified"] = i.verified;
    // The key in the report is typ, although the column is called type.
    o["typ"] = i.type;
    invite_array.emplace_back(std::move(o));
  }
  report["securejoin_invites"] = std::move(invite_array);
  report["sending_enabled_timestamps"] = int_array(enabled);
  report["sending_disabled_timestamps"] = int_array(disabled);

  std::string out;
  out.reserve(128);
  write_pretty(out, report, 0);
  return out;
}

}  // namespace avelin
