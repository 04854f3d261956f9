// An IMAP4rev1 client over any Stream: a tagged command engine with the commands the
// messenger uses. One command runs at a time; untagged responses that belong to no running
// command (EXISTS, EXPUNGE, FETCH flag updates, OK [ALERT], BYE ...) wait in a queue of
// unsolicited responses. Errors carry ImapError codes (error.hpp): a NO answer is
// ImapError::No with the server's text, BAD is ImapError::Bad, and so on.
//
// An untagged response that cannot be parsed, where the framing is intact, is skipped and
// reported (take_diagnostic()); a tagged one that cannot be read fails the command.
//
// A client belongs to one task at a time (only the IdleStop handle may be used from
// elsewhere); on an io_context run by several threads, run that task on a strand, since
// idle_wait() races a read against a timer as parallel operations. After an error that leaves the stream out of step (stream failure, BYE,
// unparsable data) every later call fails with that error; the caller then reconnects.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "imap-proto/command.hpp"
#include "imap-proto/error.hpp"
#include "imap-proto/parser.hpp"
#include "imap-proto/response.hpp"
#include "stream/stream.hpp"

namespace avelin::imap_proto {

using async::Task;

// Chooses the untagged responses that belong to a command (see Client::execute).
using Keep = bool (*)(const Response&);

// The state of a folder as SELECT, EXAMINE or STATUS report it.
struct Mailbox {
  std::vector<std::string> flags;
  uint32_t exists = 0;
  uint32_t recent = 0;
  std::optional<uint32_t> unseen;
  std::vector<std::string> permanent_flags;
  std::optional<uint32_t> uid_next;
  std::optional<uint32_t> uid_validity;
  std::optional<uint64_t> highest_modseq;
  bool nomodseq = false;   // [NOMODSEQ]: the folder keeps no mod-sequences
  bool read_only = false;  // [READ-ONLY] (EXAMINE, or a folder the user may not change)
};

// The completion of a command with the untagged responses that belonged to it.
struct Completion {
  StatusResponse status;
  std::vector<Response> responses;
};

struct AppendResult {
  std::optional<uint32_t> uid_validity;  // from [APPENDUID v uid] when the server sends it
  std::optional<uint32_t> uid;
};

struct QuotaRootResult {
  std::vector<std::string> roots;
  std::vector<QuotaData> quotas;
};

// Ends a running IDLE wait when stop() is called or when the handle is dropped. Any thread.
class IdleStop {
 public:
  IdleStop() = default;
  IdleStop(IdleStop&&) noexcept = default;
  IdleStop& operator=(IdleStop&& other) noexcept;
  IdleStop(const IdleStop&) = delete;
  IdleStop& operator=(const IdleStop&) = delete;
  ~IdleStop() { stop(); }
  void stop();

  struct Signal;

 private:
  friend class Client;
  explicit IdleStop(std::shared_ptr<Signal> s) : signal_(std::move(s)) {}
  std::shared_ptr<Signal> signal_;
};

enum class IdleOutcome { NewData, Timeout, Stopped };
struct IdleEvent {
  IdleOutcome outcome = IdleOutcome::Timeout;
  std::optional<Response> response;  // the data that ended the wait (NewData)
};

class Client {
 public:
  explicit Client(stream::StreamPtr stream, Limits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Reads one response (the greeting); it is returned as is, not judged. The end of the
  // stream is ImapError::Closed.
  Task<Response> read_response();

  // Runs a command and checks that it completed OK. Untagged responses for which `keep`
  // answers true go into the completion, the others into the unsolicited queue; without
  // `keep` every untagged response but the unsolicited kinds is kept.
  Task<Completion> execute(const Command& cmd, Keep keep = nullptr);
  // The same for a command line given as text (no literals, no CR or LF).
  Task<Completion> run(std::string_view command_line);

  Task<void> login(std::string_view user, std::string_view password);
  // SASL: `respond` gets each decoded server challenge and returns the client's response
  // (sent base64-encoded).
  Task<void> authenticate(std::string_view mechanism,
                          std::function<Result<std::string>(std::string_view)> respond);
  // XOAUTH2; an error challenge from the server is answered as the mechanism asks, and the
  // resulting NO is ImapError::No.
  Task<void> authenticate_xoauth2(std::string_view user, std::string_view access_token);
  Task<std::vector<std::string>> capability();
  // ID with (field, value) pairs; the server's answer, none for NIL.
  Task<std::optional<std::map<std::string, std::string>>> id(
      const std::vector<std::pair<std::string, std::string>>& fields);
  // COMPRESS DEFLATE, then raw deflate both ways over the stream.
  Task<void> compress_deflate();
  Task<void> starttls();  // the command only; then release_stream() and wrap it in TLS

  Task<std::vector<ListData>> list(std::string_view reference, std::string_view pattern);
  Task<Mailbox> select(std::string_view mailbox, bool condstore = false);
  Task<Mailbox> examine(std::string_view mailbox);
  Task<void> create(std::string_view mailbox);
  // STATUS mailbox (items...), for example {"UIDNEXT", "UIDVALIDITY"}.
  Task<Mailbox> status(std::string_view mailbox, const std::vector<std::string>& items);
  Task<void> close();

  // UID FETCH set items [modifiers]: items such as "(FLAGS BODY.PEEK[])", modifiers such as
  // "(CHANGEDSINCE 4711)" (fixed syntax: quotes, backslashes and literals are refused).
  // Then next_fetch() streams the FETCH responses one at a time, in the order the server
  // sends them, and gives none at the OK completion.
  Task<void> uid_fetch(std::string_view set, std::string_view items,
                       std::string_view modifiers = {});
  Task<std::optional<FetchData>> next_fetch();
  // The UIDs of the current (or last) UID FETCH whose response carried a body item
  // (BODY[...], RFC822...), in arrival order. A requested UID missing here got no body,
  // whatever the server sent in its place (a damaged response is skipped and reported
  // through take_diagnostic()).
  const std::vector<uint32_t>& fetched_body_uids() const { return fetched_body_uids_; }
  // True when next_fetch() can answer without reading from the server: the next response
  // is already held in full (or the command has ended, or the stream failed).
  bool response_buffered();
  // The tag of the command whose answers are still to be read ("" for none).
  const std::string& running_tag() const { return running_tag_; }

  // UID STORE set query, for example "+FLAGS (\Seen)": [+-]FLAGS[.SILENT] and a list of
  // flags, each checked; the FETCH answers are dropped.
  Task<void> uid_store(std::string_view set, std::string_view query);
  Task<std::vector<uint32_t>> uid_search(const SearchKey& criteria);
  Task<void> uid_move(std::string_view set, std::string_view mailbox);
  Task<void> uid_copy(std::string_view set, std::string_view mailbox);
  Task<AppendResult> append(std::string_view mailbox, const std::vector<std::string>& flags,
                            std::optional<std::string_view> internal_date,
                            std::span<const uint8_t> message);

  // IDLE: idle() starts it and gives the stop handle; idle_wait() waits for server data, the
  // time-out or the stop handle (continuation requests and untagged OK keep it waiting);
  // idle_done() sends DONE and reads the completion.
  Task<IdleStop> idle();
  Task<IdleEvent> idle_wait(std::chrono::steady_clock::duration timeout);
  // A server that does not answer DONE within `limit` is dropped: the connection is
  // closed and the error is ImapError::Io.
  Task<void> idle_done(std::chrono::steady_clock::duration limit = std::chrono::seconds(15));

  Task<QuotaRootResult> get_quota_root(std::string_view mailbox);
  // GETMETADATA mailbox (entries); "" is the server itself.
  Task<std::vector<MetadataEntry>> get_metadata(std::string_view mailbox,
                                                const std::vector<std::string>& entries);
  // SETMETADATA mailbox (entry value ...); a value of none removes the entry.
  Task<void> set_metadata(std::string_view mailbox, const std::vector<MetadataEntry>& entries);
  Task<void> logout();

  // The unsolicited queue, oldest first; never waits.
  std::optional<Response> take_unsolicited();
  size_t unsolicited_count() const { return unsolicited_.size(); }
  // Reports of untagged responses that could not be read and were skipped (the framing
  // was intact, so the session went on), and of responses out of place; oldest first.
  std::optional<std::string> take_diagnostic();

  // Capabilities as last announced (CAPABILITY response or [CAPABILITY] code).
  const std::vector<std::string>& capabilities() const { return capabilities_; }
  bool has_capability(std::string_view name) const;
  // True when the completion of the last successful LOGIN or AUTHENTICATE announced the
  // capabilities of the logged-in state ([CAPABILITY ...]), which capabilities() then holds:
  // a CAPABILITY command would only repeat them.
  bool capabilities_after_login() const { return capabilities_after_login_; }

  stream::Stream& stream() { return *stream_; }
  // Gives the stream back; fails when the server sent bytes that were not read yet (which
  // after STARTTLS would be an injection attempt).
  Result<stream::StreamPtr> release_stream();

 private:
  struct Running;
  Task<void> send(const Command& cmd, Keep keep);
  Task<Completion> finish(Keep keep);
  Task<void> drain_running();
  Task<void> fill();
  Result<std::optional<Response>> take_buffered();
  Result<void> route(Response r, Keep keep, Completion* into);
  Result<void> end_command(const Response& tagged, Completion* into);
  void note_capabilities(const Response& r);
  void queue(Response r);
  void diagnose(std::string text);
  Result<void> usable() const;
  Task<void> write_all(std::string_view bytes);
  std::string next_tag();

  stream::StreamPtr stream_;
  Framer framer_;
  std::string buf_;
  size_t rpos_ = 0;
  uint64_t skip_ = 0;              // bytes of an oversize literal still to drop
  std::vector<uint64_t> skipped_;  // sizes of literals dropped in the current response
  std::vector<uint8_t> chunk_;
  uint64_t tag_counter_ = 0;
  std::string running_tag_;  // the tag of the running command, if any
  bool running_fetch_ = false;
  bool idling_ = false;
  bool idle_ended_ = false;
  std::shared_ptr<IdleStop::Signal> idle_signal_;
  std::optional<Error> broken_;  // set after a failure that leaves the stream unusable
  std::deque<Response> unsolicited_;
  std::deque<std::string> diagnostics_;
  std::vector<uint32_t> fetched_body_uids_;
  std::vector<std::string> capabilities_;
  bool capabilities_after_login_ = false;
  Completion collected_;
};

// XOAUTH2 client response (RFC-less, as the mechanism defines it).
std::string xoauth2_response(std::string_view user, std::string_view access_token);

}  // namespace avelin::imap_proto
