/*
 * Puts accounts onto a mail server over plain connections and reads back from their databases what
 * arrived. `configure` stores what `transport_params` builds as the account's transport, `inject`
 * hands finished mails to the relay over one connection, and the query functions look at the
 * account's own tables. A `Sender` looks up its chat once, in its constructor, and `write` then
 * takes the Message-ID from that chat's newest row. Its helpers report trouble as a test failure
 * and carry on with an empty value, while the functions returning a `Result` leave the error to
 * the caller.
 */
#include "loopback/loopback.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>

#include "async/run_on.hpp"
#include "async/task_fwd.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "mailserver/relay_client.hpp"
#include "scheduler/scheduler.hpp"
#include "transport/login_param.hpp"

namespace avelin::loopback {

namespace asio = boost::asio;

TransportParams transport_params(const std::string& host, uint16_t imap_port, uint16_t smtp_port,
                                 const mailserver::User& user) {
  ConfiguredLoginParamJson p;
  p.addr = user.address;
  p.imap.push_back({{host, imap_port, ConnectionSecurity::Plain}, user.login});
  p.imap_password = user.password;
  p.smtp.push_back({{host, smtp_port, ConnectionSecurity::Plain}, user.login});
  p.smtp_password = user.password;
  p.certificate_checks = ConfiguredCertificateChecks::AcceptInvalidCertificates;
  EnteredLoginParam e;
  e.addr = p.addr;
  // `Socket::Plain` records that the user chose an unencrypted connection. With `Automatic` here,
  // the SMTP login would refuse to send the password over the plain candidate above.
  e.imap = {host, imap_port, Socket::Plain, user.login, user.password};
  e.smtp = {host, smtp_port, Socket::Plain, user.login, user.password};
  return {std::move(e), std::move(p)};
}

Result<void> configure(Context& ctx, const std::string& host, uint16_t imap_port,
                       uint16_t smtp_port, const mailserver::User& user) {
  const auto [e, p] = transport_params(host, imap_port, smtp_port, user);
  // The old rows go first, so that the new one replaces them instead of standing beside them.
  AV_CHECK(ctx.sql.execute("DELETE FROM transports"));
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param) VALUES (?, ?, ?)",
      {p.addr, to_json_string(e), to_json_string(p)}));
  AV_CHECK(ctx.sql.set_raw_config("configured_addr", p.addr));
  return ok();
}

Result<void> inject(const mailserver::MailServer& s, const std::string& from,
                    const std::string& to, const std::vector<std::string>& mails) {
  // The task captures everything by reference. That holds because `run_on` drives it to its result
  // before this function returns.
  asio::io_context io;
  auto send_all = [&]() -> async::Task<void> {
    AV_CO_TRY(auto c, co_await mailserver::open_relay(s));
    const auto env = mailserver::relay_envelope(from, to);
    for (const auto& m : mails) {
      AV_CO_TRY(auto report, co_await c.send(env, m));
      // The first refusal ends the loop: mails before it are already with the relay, those after
      // it are not sent.
      if (!report.delivered()) co_return fail("the relay did not take a mail for " + to);
    }
    AV_CO_CHECK(co_await c.quit());
    co_return ok();
  };
  return async::run_on(io, send_all());
}

namespace {
ChatId chat_to(Context& ctx, const std::string& to) {
  auto added = Contact::add_or_lookup_ex(ctx, "", to, "", Origin::UserCreated);
  if (!added) {
    ADD_FAILURE() << "contact: " << added.error().to_string();
    return ChatId{};
  }
  auto chat = create_chat_for_contact(ctx, added->id);
  if (!chat) ADD_FAILURE() << "chat: " << chat.error().to_string();
  return chat.value_or(ChatId{});
}
}  // namespace

// The base class is initialised before `chat`, so `ctx()` already has an account to look the
// contact up in.
Sender::Sender(std::string addr, const std::string& to)
    : NetAccount(std::move(addr)), chat(chat_to(ctx(), to)) {}

Sender::Written Sender::write(std::string text) {
  Written w;
  w.mail = NetAccount::write(chat, std::move(text));
  // The highest id in the chat is taken for the message just written, so nothing else may add to
  // this chat in between.
  auto mid = ctx().sql.query_value<std::string>(
      "SELECT rfc724_mid FROM msgs WHERE chat_id=? ORDER BY id DESC LIMIT 1", {chat});
  if (!mid || !*mid) ADD_FAILURE() << "the written message has no Message-ID";
  else w.rfc724_mid = **mid;
  return w;
}

Result<std::vector<std::string>> stored_in(const Context& ctx, std::string_view rfc724_mid) {
  // A chat with more or other members than the sender shows as "" or as another address.
  return ctx.sql.query_list(
      "SELECT (SELECT CASE WHEN COUNT(*)=1 THEN MAX(c.addr) ELSE '' END FROM chats_contacts cc "
      "JOIN contacts c ON c.id=cc.contact_id WHERE cc.chat_id=m.chat_id) "
      "FROM msgs m WHERE m.rfc724_mid=?",
      {std::string(rfc724_mid)},
      [](const Row& r) -> Result<std::string> { return r.get<std::string>(0); });
}

Result<std::string> integrity_check(const Context& ctx) {
  AV_TRY(auto v, ctx.sql.query_value<std::string>("PRAGMA integrity_check"));
  return v.value_or("no answer");
}

Result<size_t> incoming_count(const Context& ctx) {
  // Ids up to 9 are left out on both sides, which excludes the account's own messages with their
  // `from_id` of 1.
  return ctx.sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id>9 AND from_id>9");
}

Result<bool> inbox_seen(const Context& ctx) {
  AV_TRY(auto inbox, ctx.get_config(Config::ConfiguredInboxFolder));
  AV_TRY(size_t n, ctx.sql.count("SELECT COUNT(*) FROM imap_sync WHERE folder=? AND uid_next>0",
                                 {inbox.value_or("INBOX")}));
  return n > 0;
}

bool imap_loops_idle(const Context& ctx) {
  auto stores = ctx.scheduler().connectivity_stores();
  // `all_of` is true for an empty list, so without the first test an account with no loops would
  // pass as idle.
  return !stores.empty() && std::all_of(stores.begin(), stores.end(), [](const auto& s) {
    return s.get().kind == DetailedConnectivity::Kind::Idle;
  });
}

size_t resident_bytes() {
  // The line reads like "VmRSS:   5120 kB": the text after the six characters of the label goes to
  // `stoul`, which skips the blanks and stops at the unit, giving 5120 * 1024 = 5242880. A file
  // that cannot be opened ends in 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;  // kB
  return 0;
}

}  // namespace avelin::loopback
