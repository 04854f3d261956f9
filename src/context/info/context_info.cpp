/*
 * Builds a report of an account's settings and state as named texts, and lists the ids of messages
 * that are fresh or still to be processed. get_info starts from get_core_info, then lets
 * collect_first, the own fingerprint and collect_rest add to the same map in that order. Most
 * readings pass a failure on and so end the report; a few are turned into text instead.
 * wait_next_msgs waits for a notification and then answers with get_next_msgs.
 */
#include "context/info/context_info.hpp"

#include <sqlite3.h>

#include <boost/asio/awaitable.hpp>
#include <thread>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "log/log.hpp"
#include "stats/stats.hpp"
#include "tools/time_tools.hpp"
#include "transport/transports.hpp"

namespace avelin {

namespace {

// The typed readings of the report.
Result<std::string> cfg_int(const Context& ctx, Config key) {
  AV_TRY(int32_t v, ctx.get_config_int(key));
  return text::int_text(v);
}
Result<std::string> cfg_i64(const Context& ctx, Config key) {
  AV_TRY(int64_t v, ctx.get_config_i64(key));
  return text::int_text(v);
}
Result<std::string> cfg_bool(const Context& ctx, Config key) {
  AV_TRY(bool v, ctx.get_config_bool(key));
  return std::string(v ? "true" : "false");
}
// An unset key shows as "<unset>", which keeps it apart from a stored empty text.
Result<std::string> cfg_text(const Context& ctx, Config key) {
  AV_TRY(auto v, ctx.get_config(key));
  return v ? *v : std::string("<unset>");
}
// Reads the stored row directly instead of through get_config; a key without a row shows as empty
// text.
Result<std::string> cfg_raw(const Context& ctx, Config key) {
  AV_TRY(auto v, ctx.sql.get_raw_config(config_key_name(key)));
  return v.value_or("");
}
// Takes a name because some rows, such as dbversion, are read without a Config key. A missing row
// shows as 0.
Result<std::string> cfg_raw_int(const Context& ctx, std::string_view name) {
  AV_TRY(auto v, ctx.sql.get_raw_config_int(name));
  return text::int_text(v.value_or(0));
}
Result<std::string> count(const Context& ctx, std::string_view sql, SqlValues values = {}) {
  AV_TRY(size_t n, ctx.sql.count(sql, values));
  return text::uint_text(n);
}

// The readings up to the key counts, in the order the report makes them.
Result<void> collect_first(const Context& ctx, InfoMap& m) {
  AV_TRY(auto secondary, ctx.get_secondary_self_addrs());
  AV_TRY(auto transports, load_all_transports(ctx));

  // These two keep "0" while the database is closed. When it is open, a failed count ends the
  // report, unlike the logged counts below.
  std::string chats = "0", contacts = "0";
  if (ctx.sql.is_open()) {
    AV_TRY(chats, count(ctx, "SELECT COUNT(*) FROM chats WHERE id>9 AND blocked=0;"));
  }
  // A failed count is logged and shows as 0: the report is for diagnosing problems.
  auto logged_count = [&](std::string_view sql, std::string_view what) {
    auto n = count(ctx, sql);
    if (n) return *n;
    log_error(ctx, std::string(what) + " failed. " + n.error().to_string());
    return std::string("0");
  };
  // Ids up to 9 are left out for messages and chats alike. A message without a chat row is not
  // counted either: the join gives NULL for c.blocked, and NULL=0 is not true.
  std::string chat_msgs = logged_count(
      "SELECT COUNT(*) FROM msgs m  LEFT JOIN chats c ON c.id=m.chat_id WHERE m.id>9 AND "
      "m.chat_id>9 AND c.blocked=0;",
      "get_unblocked_msg_cnt()");
  // Here blocked=2 selects the contact requests, while 0 above selects the accepted chats.
  std::string request_msgs = logged_count(
      "SELECT COUNT(*) FROM msgs m LEFT JOIN chats c ON c.id=m.chat_id WHERE c.blocked=2;",
      "get_request_msg_cnt()");
  if (ctx.sql.is_open()) {
    // Blocked contacts are included, as the query has no condition on them.
    AV_TRY(contacts, count(ctx, "SELECT COUNT(*) FROM contacts WHERE id>?;", {9}));
  }

  AV_TRY(m["proxy_enabled"], cfg_int(ctx, Config::ProxyEnabled));
  AV_TRY(m["database_version"], cfg_raw_int(ctx, "dbversion"));
  AV_TRY(auto journal, ctx.sql.query_value<std::string>("PRAGMA journal_mode;"));
  m["journal_mode"] = journal.value_or("unknown");
  AV_TRY(m["mdns_enabled"], cfg_int(ctx, Config::MdnsEnabled));
  AV_TRY(m["bcc_self"], cfg_int(ctx, Config::BccSelf));
  AV_TRY(m["sync_msgs"], cfg_int(ctx, Config::SyncMsgs));
  AV_TRY(m["disable_idle"], cfg_bool(ctx, Config::DisableIdle));

  AV_TRY(m["private_key_count"], count(ctx, "SELECT COUNT(*) FROM keypairs;"));
  AV_TRY(m["public_key_count"], count(ctx, "SELECT COUNT(*) FROM public_keys;"));
  m["blobdir"] = ctx.get_blobdir().string();
  m["database_dir"] = ctx.sql.dbfile().string();
  // Three outcomes: no answer shows as "closed", otherwise "true" or "false".
  auto encrypted = ctx.sql.is_encrypted();
  m["database_encrypted"] = !encrypted ? "closed" : *encrypted ? "true" : "false";
  m["number_of_chats"] = chats;
  m["number_of_chat_messages"] = chat_msgs;
  m["messages_in_contact_requests"] = request_msgs;
  m["number_of_contacts"] = contacts;

  std::string joined;
  for (const auto& a : secondary)
    joined += (joined.empty() ? "" : ", ") + a;
  m["secondary_addrs"] = joined;

  std::string used;
  // Each transport is written as its id, a colon and its settings, so ids 1 and 2 give "1: ...,2:
  // ...".
  for (const auto& t : transports) {
    if (!used.empty()) used += ",";
    used += text::uint_text(t.id) + ": " + configured_login_param_text(t.param);
  }
  m["used_transport_settings"] = transports.empty() ? "Not configured" : used;

  return ok();
}

// Everything after the own fingerprint.
Result<void> collect_rest(const Context& ctx, InfoMap& m) {
  AV_TRY(m["mvbox_move"], cfg_int(ctx, Config::MvboxMove));
  AV_TRY(m["only_fetch_mvbox"], cfg_int(ctx, Config::OnlyFetchMvbox));
  AV_TRY(m["folders_configured"], cfg_raw_int(ctx, "folders_configured"));
  AV_TRY(m["configured_inbox_folder"], cfg_text(ctx, Config::ConfiguredInboxFolder));
  AV_TRY(m["configured_mvbox_folder"], cfg_text(ctx, Config::ConfiguredMvboxFolder));
  AV_TRY(m["configured_trash_folder"], cfg_text(ctx, Config::ConfiguredTrashFolder));

  // Pairs a report name with its key and the function that reads it, so adding a setting takes one
  // more row.
  struct Entry {
    const char* name;
    Config key;
    Result<std::string> (*read)(const Context&, Config);
  };
  // The reader decides how a value looks: cfg_bool prints true or false, cfg_int a number,
  // cfg_text "<unset>" when nothing is set, and cfg_raw empty text. For debug_logging the number
  // is the message id of the registered app.
  static const Entry entries[] = {
      {"authserv_id_candidates", Config::AuthservIdCandidates, cfg_text},
      {"bot", Config::Bot, cfg_int},
      {"debug_logging", Config::DebugLogging, cfg_int},
      {"delete_device_after", Config::DeleteDeviceAfter, cfg_int},
      {"delete_server_after", Config::DeleteServerAfter, cfg_int},
      {"delete_to_trash", Config::DeleteToTrash, cfg_text},
      {"donation_request_next_check", Config::DonationRequestNextCheck, cfg_i64},
      {"download_limit", Config::DownloadLimit, cfg_int},
      {"fail_on_receiving_full_msg", Config::FailOnReceivingFullMsg, cfg_raw},
      {"fetched_existing_msgs", Config::FetchedExistingMsgs, cfg_bool},
      {"fix_is_brisko", Config::FixIsBrisko, cfg_bool},
      {"gossip_period", Config::GossipPeriod, cfg_int},
      {"is_muted", Config::IsMuted, cfg_bool},
      {"last_cant_decrypt_outgoing_msgs", Config::LastCantDecryptOutgoingMsgs, cfg_int},
      {"last_housekeeping", Config::LastHousekeeping, cfg_int},
      {"last_msg_id", Config::LastMsgId, cfg_int},
      {"media_quality", Config::MediaQuality, cfg_int},
      {"private_tag", Config::PrivateTag, cfg_text},
      {"quota_exceeding", Config::QuotaExceeding, cfg_int},
      {"scan_all_folders_debounce_secs", Config::ScanAllFoldersDebounceSecs, cfg_int},
      {"selfavatar", Config::Selfavatar, cfg_text},
      {"show_emails", Config::ShowEmails, cfg_int},
      {"sign_unencrypted", Config::SignUnencrypted, cfg_int},
      {"stats_id", Config::StatsId, cfg_text},
      {"stats_last_sent", Config::StatsLastSent, cfg_i64},
      {"std_header_protection_composing", Config::StdHeaderProtectionComposing, cfg_raw},
      {"test_hooks", Config::TestHooks, cfg_raw},
      {"webxdc_realtime_enabled", Config::WebxdcRealtimeEnabled, cfg_bool},
  };
  for (const auto& e : entries) {
    AV_TRY(m[e.name], e.read(ctx, e.key));
  }
  // Written by the migrations, not one of the configuration keys.
  AV_TRY(auto first_key_contacts, ctx.sql.get_raw_config("first_key_contacts_msg_id"));
  m["first_key_contacts_msg_id"] = first_key_contacts.value_or("");
  AV_TRY(bool brisko, ctx.is_brisko());
  m["is_brisko"] = brisko ? "true" : "false";
  m["stats_sending"] = should_send_stats(ctx) ? "true" : "false";
  // Whole seconds, cut off and not rounded: 90.9 seconds count as 90.
  m["uptime"] = format_duration_hms(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(time_elapsed_or_zero(ctx.creation_time()))
          .count()));
  return ok();
}

}  // namespace

// Parsed on the first call and kept; the initialization of a local static is thread-safe.
std::chrono::year_month_day release_date() {
  static const std::chrono::year_month_day date = [] {
    // "%Y-%m-%d"
    std::string_view s = kCoreReleaseDate;
    // Fixed positions: "2031-04-09" gives 2031 from 0, 04 from 5 and 09 from 8. A part that does
    // not parse falls back to 1970, 1 or 1, but a text shorter than eight characters would make
    // substr throw.
    auto y = text::parse_int<int32_t>(s.substr(0, 4));
    auto m = text::parse_int<uint32_t>(s.substr(5, 2));
    auto d = text::parse_int<uint32_t>(s.substr(8, 2));
    return std::chrono::year_month_day{std::chrono::year(y.value_or(1970)),
                                       std::chrono::month(m.value_or(1)),
                                       std::chrono::day(d.value_or(1))};
  }();
  return date;
}

InfoMap get_core_info() {
  // The standard lets this return 0 when the number is unknown; the report then shows 1.
  unsigned cpus = std::thread::hardware_concurrency();
  // The architecture is the pointer width in bits: 8 bytes give "64".
  return {
      {"debug_assertions", "Off"},
      {"avelin_core_version", "v" + std::string(kCoreVersion)},
      {"sqlite_version", sqlite3_libversion()},
      {"arch", text::uint_text(sizeof(void*) * 8)},
      {"num_cpus", text::uint_text(cpus == 0 ? 1 : cpus)},
      {"level", "awesome"},
  };
}

async::Task<InfoMap> get_info(Context& ctx) {
  InfoMap m = get_core_info();
  // Runs before the fingerprint, so a key generated by that step is not yet in private_key_count.
  AV_CO_CHECK(collect_first(ctx, m));
  // A missing key is generated here; a key failure shows in the report instead of failing it.
  auto fingerprint = co_await self_fingerprint(ctx);
  m["fingerprint"] = fingerprint
                         ? *fingerprint
                         : "<key failure: " + std::string(fingerprint.error().outermost()) + ">";
  AV_CO_CHECK(collect_rest(ctx, m));
  co_return m;
}

// Newest first, messages in state 10 that are not hidden and whose sender and chat are not
// blocked. Contact requests are left out too, since c.blocked must be 0. A chat is muted while
// muted_until is -1 or lies ahead: at time 1000, 1500 excludes its messages and 900 does not. A
// message without a contact or chat row drops out through the NULL comparisons.
Result<std::vector<uint32_t>> get_fresh_msgs(const Context& ctx) {
  return ctx.sql.query_list(
      "SELECT m.id FROM msgs m LEFT JOIN contacts ct        ON m.from_id=ct.id LEFT JOIN chats c "
      "       ON m.chat_id=c.id WHERE m.state=?   AND m.hidden=0   AND m.chat_id>9   AND "
      "ct.blocked=0   AND c.blocked=0   AND NOT(c.muted_until=-1 OR c.muted_until>?) ORDER BY "
      "m.timestamp DESC,m.id DESC;",
      {10, unix_time_now()}, [](const Row& r) { return r.get<uint32_t>(0); });
}

// Lists the messages after last_msg_id, oldest first. Nothing here moves that mark, so repeated
// calls give the same ids until it is changed elsewhere.
Result<std::vector<uint32_t>> get_next_msgs(const Context& ctx) {
  AV_TRY(auto stored, ctx.get_config(Config::LastMsgId));
  uint32_t last = 0;
  if (stored) {
    auto n = text::parse_int<uint32_t>(*stored);
    // An unreadable mark is an error; treating it as 0 would hand out the old messages again.
    if (!n) return fail("cannot parse last_msg_id " + text::quoted(*stored));
    last = *n;
  } else {
    // Without a mark, start just below the newest message: with a highest id of 50, last is 49 and
    // only message 50 can be returned. In an empty table MAX is NULL, and IFNULL makes it 0.
    AV_TRY(auto newest,
           ctx.sql.query_value<int64_t>("SELECT IFNULL((SELECT MAX(id) - 1 FROM msgs), 0)"));
    last = static_cast<uint32_t>(std::max<int64_t>(0, newest.value_or(0)));
  }
  // Wider than get_fresh_msgs: contact requests, muted chats and messages in other states are
  // included, as only blocked=1 excludes a chat.
  return ctx.sql.query_list(
      "SELECT m.id\n"
      "                     FROM msgs m\n"
      "                     LEFT JOIN contacts ct\n"
      "                            ON m.from_id=ct.id\n"
      "                     LEFT JOIN chats c\n"
      "                            ON m.chat_id=c.id\n"
      "                     WHERE m.id>?\n"
      "                       AND m.hidden=0\n"
      "                       AND m.chat_id>9\n"
      "                       AND ct.blocked=0\n"
      "                       AND c.blocked!=1\n"
      "                     ORDER BY m.id ASC",
      {last}, [](const Row& r) { return r.get<uint32_t>(0); });
}

// Waits first even if unprocessed messages exist, so a caller wanting those calls get_next_msgs
// beforehand.
async::Task<std::vector<uint32_t>> wait_next_msgs(Context& ctx) {
  // A caller cancelled while it waits leaves the wake-up to the next waiter.
  co_await ctx.new_msgs_notify().notified();
  // Queried after the wake-up, so the list reflects the database at that moment; it can be empty
  // if no message qualifies.
  co_return get_next_msgs(ctx);
}

}  // namespace avelin
