// The IMAP client of one transport: pacing and logging in (`Imap::connect`), the logged-in
// `Session` with its folder selection and UID bookkeeping, folder discovery, fetching new
// mail into the incoming pipeline, moves and deletions, and seen-flag synchronisation.
//
// Every operation on a Session runs on the task that owns it (one folder loop); nothing
// here takes a lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/interrupt_channel.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"
#include "imap-proto/client.hpp"
#include "mime/parser.hpp"
#include "mimeparser/text/known_headers.hpp"
#include "net/connectivity.hpp"
#include "net/proxy_config.hpp"
#include "tools/ratelimit.hpp"
#include "transport/login_param.hpp"

namespace avelin {

class Connection;
class Context;
enum class Config : uint8_t;

struct Capabilities {
  bool can_idle = false;
  bool can_move = false;
  bool can_check_quota = false;
  bool can_condstore = false;
  bool can_metadata = false;
  bool can_compress = false;
  bool can_push = false;
  bool is_brisko = false;
  std::optional<std::map<std::string, std::string>> server_id;
};

// The server ID of the transport's last successful login (each transport's server has its
// own).
std::optional<std::map<std::string, std::string>> imap_server_id(const Context& ctx,
                                                                 uint32_t transport_id);
// Every read and write of an IMAP connection fails after this long without progress (tests
// shorten it to see a stalled server).
std::chrono::milliseconds imap_io_timeout();
void set_imap_io_timeout(std::chrono::milliseconds limit);

// IDLE ends after `wait` without server data (the loop then fetches and idles again), and a
// server that leaves DONE unanswered for `done` loses the connection (tests shorten both).
struct IdleLimits {
  std::chrono::milliseconds wait{std::chrono::seconds(300)};
  std::chrono::milliseconds done{std::chrono::seconds(15)};
};
IdleLimits idle_limits();
void set_idle_limits(IdleLimits limits);

// The IMAP protocol client over a connection whose greeting has been read.
struct ImapClient {
  std::unique_ptr<imap_proto::Client> client;

  // One candidate: resolution and the staggered race over its addresses (or one stream
  // through the proxy), then the socket security and the greeting.
  static async::Task<ImapClient> connect(Context& ctx, std::optional<net::ProxyConfig> proxy,
                                         bool strict_tls, ConnectionCandidate candidate);
};

class Session {
 public:
  Session(std::unique_ptr<imap_proto::Client> inner, Capabilities caps, uint32_t transport_id,
          async::InterruptChannel resync_request_sender);

  imap_proto::Client& inner() { return *inner_; }
  const Capabilities& capabilities() const { return caps_; }
  uint32_t transport_id() const { return transport_id_; }
  async::InterruptChannel& resync_request_sender() { return resync_; }

  std::optional<std::string> selected_folder;
  std::optional<imap_proto::Mailbox> selected_mailbox;
  bool expunge_pending = false;
  bool new_mail_pending = false;
  // When the inbox loop last scanned every folder of this session; none makes the next
  // inbox iteration scan (a new session scans at once).
  std::optional<std::chrono::system_clock::time_point> last_folder_scan;

  // Selects the folder (creating it) and waits in IDLE until the server sends news, an
  // interrupt arrives or 300 s pass; returns at once when mail may already be waiting or an
  // interrupt is queued. Afterwards new mail counts as pending, whatever ended the wait.
  async::Task<void> idle(Context& ctx, async::InterruptChannel interrupts, std::string folder);
  // Reads the queued unsolicited responses without waiting; true when one of them (EXISTS,
  // FETCH) means the folder is to be fetched again.
  bool drain_unsolicited_responses(const Context& ctx);

  // Selection.
  enum class NewlySelected { Yes, No };
  struct SelectError {
    enum class Kind { NotExist, Other } kind;
    std::string folder;
    std::string text;  // the server's text (NotExist) or the failure (Other)
    std::string to_string() const;
  };
  async::Task<void> maybe_close_folder(const Context& ctx);
  async::Awaitable<std::variant<NewlySelected, SelectError>> select_folder(const Context& ctx,
                                                                           std::string folder);
  // True when the folder is selected; false when it does not exist (create false only).
  async::Task<bool> select_with_uidvalidity(Context& ctx, std::string folder, bool create);

  async::Task<std::vector<imap_proto::ListData>> list_folders();
  // UID STORE set +FLAGS (flag); "\Deleted" marks an expunge as pending.
  async::Task<void> add_flag_to_uids(std::string uid_set, std::string flag);

  // Test hooks: override the capabilities learned at login.
  Capabilities& capabilities_for_tests() { return caps_; }

 private:
  std::unique_ptr<imap_proto::Client> inner_;
  Capabilities caps_;
  uint32_t transport_id_;
  async::InterruptChannel resync_;
};

class Imap {
 public:
  // From the configured parameters of a transport; reads the proxy setting.
  static Result<std::unique_ptr<Imap>> new_from_configured(
      Context& ctx, uint32_t transport_id, const ConfiguredLoginParamJson& param,
      async::InterruptChannel interrupt_receiver);

  // Paces, connects a candidate after another and logs in. `configuring` is true only for
  // the account configuration (no wrong-password device message then).
  async::Task<Session> connect(Context& ctx, bool configuring);
  // connect(), then the one-time folder configuration.
  async::Task<Session> prepare_folders(Context& ctx);
  // Waits 60 s or for an interrupt, without contacting the server.
  async::Awaitable<void> fake_idle(const Context& ctx, std::string folder);

  std::string addr;
  std::vector<ConfiguredServerLoginParam> login_candidates;
  std::string password;
  std::optional<net::ProxyConfig> proxy;
  bool strict_tls = false;
  bool oauth2 = false;
  // What the user entered as the IMAP server's security: only a plain choice of their own
  // lets a secret go over an unencrypted link.
  Socket entered_security = Socket::Automatic;
  uint32_t transport_id = 0;
  ConnectivityStore connectivity;
  async::InterruptChannel interrupt_receiver;
  async::InterruptChannel resync_request_sender;  // the receiving end is the same channel
  RateLimiter connect_ratelimit{std::chrono::seconds(120), 2.0};
  std::chrono::system_clock::time_point last_connect_attempt{};
  uint64_t connect_backoff_ms = 0;
  bool auth_failed_before = false;
};

// --- UID bookkeeping of the imap_sync table ---
Result<uint32_t> get_uidvalidity(const Context& ctx, uint32_t transport_id, std::string_view folder);
Result<uint32_t> get_uid_next(const Context& ctx, uint32_t transport_id, std::string_view folder);
Result<void> set_uid_next(Context& ctx, uint32_t transport_id, std::string_view folder,
                          uint32_t uid_next);
Result<void> set_modseq(Context& ctx, uint32_t transport_id, std::string_view folder,
                        uint64_t modseq);
Result<void> set_uidvalidity(Context& ctx, uint32_t transport_id, std::string_view folder,
                             uint32_t uidvalidity);

// --- folders ---
enum class FolderMeaning { Unknown, Spam, Inbox, Mvbox, Trash, Virtual };
std::optional<Config> folder_meaning_to_config(FolderMeaning m);
FolderMeaning folder_meaning_by_name(std::string_view name);
FolderMeaning folder_meaning_by_flags(const std::vector<std::string>& attributes);
// The folders the transport's loops watch (its inbox, and its move folder when watched).
Result<std::vector<std::string>> get_watched_folders(const Context& ctx, uint32_t transport_id);
Result<std::vector<Config>> watched_folder_config_keys(const Context& ctx);

// --- header readers (beside those of the MIME parser's header tools) ---
// The one address of the last From header; none for none or several.
std::optional<AddressInfo> from_header_addresses(const std::vector<mime::Header>& headers);
// True when the headers name more than one sender (several From headers, or one with
// several mailboxes): filters must not act on such a message, only the pipeline.
bool has_ambiguous_sender(const std::vector<mime::Header>& headers);
// The Message-ID of a header list (X-Microsoft-Original-Message-ID first): the first id of
// the value, without angle brackets.
std::optional<std::string> message_id_from_headers(const std::vector<mime::Header>& headers);

// --- fetching ---
// Runs of consecutive UIDs joined with ","; a new set after 990 characters of set text.
std::vector<std::pair<std::string, std::vector<uint32_t>>> uid_sequence_sets(
    const std::vector<uint32_t>& uids);

struct ReceivedMessage;  // the incoming pipeline's record of a stored message

// What fetch_many_msgs reports per UID whose message was handed over (or judged not to
// need it): the pipeline's record when it stored something.
struct FetchReport {
  uint32_t uid = 0;
  std::shared_ptr<ReceivedMessage> received;
  // The size the server announced for data above what the connection accepts: the
  // message was not handed over.
  std::optional<uint64_t> too_large;
};
using ReportChannel = async::Channel<FetchReport>;

// Downloads the UIDs of the selected folder (whole, or headers and size only), hands each
// message to the incoming pipeline in request order and reports it. A UID whose body did
// not arrive gets no report, so that it is fetched again; one too large to hold is reported
// as such, not handed over.
async::Task<void> fetch_many_msgs(Context& ctx, Session& session, std::string folder,
                                  std::vector<uint32_t> request_uids,
                                  std::map<uint32_t, std::string> uid_message_ids,
                                  bool fetch_partially, ReportChannel reports);

struct BatchResult {
  uint64_t count = 0;
  bool more = false;
};
async::Task<BatchResult> fetch_new_msg_batch(Imap& imap, Context& ctx, Session& session,
                                             std::string folder, FolderMeaning meaning);
async::Task<bool> fetch_new_messages(Imap& imap, Context& ctx, Session& session, std::string folder,
                                     FolderMeaning meaning);
async::Task<void> fetch_move_delete(Imap& imap, Context& ctx, Session& session, std::string folder,
                                    FolderMeaning meaning);
async::Task<void> move_delete_messages(Context& ctx, Session& session, std::string folder);
async::Task<void> sync_seen_flags(Context& ctx, Session& session, std::string folder);
// Adds the recipients of the messages in the session's transport's folder of `folder_key`.
async::Task<void> add_recipients_as_contacts(Context& ctx, Session& session, Config folder_key);
// Rebuilds the imap rows of every folder of the session from the server.
async::Task<void> resync_folders(Context& ctx, Session& session);
// Sets the queued \Seen flags (imap_markseen) on the server; unset ones stay queued.
async::Task<void> store_seen_flags_on_imap(Context& ctx, Session& session);
async::Task<void> resync_folder_uids(Context& ctx, Session& session, std::string folder,
                                     FolderMeaning meaning);
// Appends the queued sync messages (imap_send) to `folder`, flushing queued sync items into
// one first. Stops at the first failed APPEND and keeps its row for the next pass.
async::Task<void> send_sync_msgs(Context& ctx, Session& session, std::string folder);
// Fetches new mail of the folders no loop watches but whose role makes them worth fetching,
// and records the trash folder; at most once per `scan_all_folders_debounce_secs`. True when
// a scan ran. `trash_found` is called when a trash folder is known for the first time.
async::Task<bool> scan_folders(Context& ctx, Imap& imap, Session& session,
                               std::function<void()> trash_found);
// The messages queued for a full download, in the database's order.
Result<std::vector<MsgId>> download_queue_msg_ids(const Context& ctx);
// Marks a message in progress and queues it for a full download, in one transaction (a
// message in progress without a queue entry would never be fetched); the number of message
// rows marked, 0 when the message is gone.
Result<size_t> queue_full_download(Context& ctx, MsgId id);
// Where a message lies on the server of a transport: the first copy not planned for
// deletion.
struct ServerLocation {
  uint32_t uid = 0;
  std::string folder;
};
Result<std::optional<ServerLocation>> msg_server_location(const Context& ctx,
                                                          std::string_view rfc724_mid,
                                                          uint32_t transport_id);
// Downloads in full the messages queued in the download table whose server copy belongs
// to the session's transport; entries of other transports stay for their loops.
async::Task<void> download_msgs(Context& ctx, Session& session);

// Where a message found in `folder` belongs (the folder itself when it stays).
Result<std::string> decide_target_folder(Context& ctx, uint32_t transport_id,
                                         std::string_view folder, FolderMeaning meaning,
                                         const std::vector<mime::Header>& headers);
Result<bool> prefetch_should_download(Context& ctx, const std::vector<mime::Header>& headers,
                                      std::string_view rfc724_mid,
                                      const std::vector<std::string>& flags);
Result<void> store_imap_row(Context& ctx, uint32_t transport_id, std::string_view rfc724_mid,
                            std::string_view folder, uint32_t uid, uint32_t uidvalidity,
                            std::string_view target);
// The same on a connection that holds a transaction of the caller's.
Result<void> store_imap_row(Connection& c, uint32_t transport_id, std::string_view rfc724_mid,
                            std::string_view folder, uint32_t uid, uint32_t uidvalidity,
                            std::string_view target);

struct UidBatch {
  std::string folder;  // or target
  std::vector<int64_t> row_ids;
  std::string uid_set;
};
// Cuts rows (row id, UID, key) ordered by key and UID into batches of one key each whose
// set text stops growing after 999 characters.
class UidBatches {
 public:
  struct Row {
    int64_t id;
    uint32_t uid;
    std::string key;
  };
  explicit UidBatches(std::vector<Row> rows) : rows_(std::move(rows)) {}
  std::optional<UidBatch> next();

 private:
  std::vector<Row> rows_;
  size_t pos_ = 0;
};

}  // namespace avelin
