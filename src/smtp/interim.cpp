#include "smtp/interim.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "base/text.hpp"
#include "contact/contact.hpp"
#include "chat/chat.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "net/connect.hpp"
#include "net/dns.hpp"
#include "provider/provider.hpp"
#include "smtp-proto/tls.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace avelin::interim {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

std::atomic<int64_t> g_io_timeout_ms{60000};

asio::ssl::context& tls_context(bool strict) {
  // OpenSSL's default paths honour SSL_CERT_FILE, which lets tests trust their own CA.
  static asio::ssl::context strict_ctx = [] {
    asio::ssl::context c(asio::ssl::context::tls_client);
    c.set_default_verify_paths();
    return c;
  }();
  static asio::ssl::context lenient_ctx(asio::ssl::context::tls_client);
  return strict ? strict_ctx : lenient_ctx;
}

// "Thu, 17 Dec 2026 02:24:43 +0000" with fixed English names, whatever the locale.
std::string rfc2822_date(int64_t ts) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

}  // namespace

std::chrono::milliseconds io_timeout() {
  return std::chrono::milliseconds(g_io_timeout_ms.load());
}

void set_io_timeout(std::chrono::milliseconds limit) {
  g_io_timeout_ms = limit.count();
}

awaitable<Result<std::vector<tcp::endpoint>>> resolve_host(const Context&,
                                                           const std::string& host,
                                                           uint16_t port, bool) {
  // The network layer's cached resolution fails on hosts without connection history so
  // far (a NULL read as a number); plain resolution until that is mended.
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  const std::string service = std::to_string(port);
  auto [rec, results] =
      co_await resolver.async_resolve(host, service, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return fail("failed to resolve " + text::quoted(host) + ": " + rec.message());
  std::vector<tcp::endpoint> out;
  for (const auto& r : results)
    out.push_back(r.endpoint());
  co_return out;
}

awaitable<Result<smtp_proto::StreamPtr>> tcp_connect_one_addr(tcp::endpoint addr) {
  AV_CO_TRY(auto s, co_await net::tcp_connect_one_addr(addr));
  s->set_read_timeout(io_timeout());
  s->set_write_timeout(io_timeout());
  co_return smtp_proto::StreamPtr(std::move(s));
}

awaitable<Result<smtp_proto::StreamPtr>> tls_wrap(bool strict_tls, const std::string& host,
                                                  const std::string& alpn,
                                                  smtp_proto::StreamPtr stream) {
  smtp_proto::TlsOptions options;
  options.verify = strict_tls;
  if (!alpn.empty()) options.alpn.push_back(alpn);
  co_return co_await smtp_proto::tls_client(std::move(stream), tls_context(strict_tls), host,
                                            options);
}

Result<std::vector<ConfiguredServerLoginParam>> sort_candidates_by_history(
    const Context& ctx, std::vector<ConfiguredServerLoginParam> servers, const std::string& alpn) {
  return avelin::sort_candidates_by_history(ctx, alpn, std::move(servers));
}

Result<std::optional<ConfiguredTransport>> load_configured_transport(const Context& ctx) {
  return avelin::load_configured_transport(ctx);
}

Result<std::optional<ProxyConfig>> load_proxy_config(const Context& ctx) {
  AV_TRY(bool enabled, ctx.get_config_bool(Config::ProxyEnabled));
  if (enabled) return fail("Connecting through a proxy is not supported yet");
  return std::optional<ProxyConfig>();
}

awaitable<Result<std::optional<std::string>>> oauth2_get_access_token(const Context&,
                                                                      const std::string&,
                                                                      const std::string&, bool) {
  co_return fail("OAuth 2 is not supported yet");
}

Result<bool> contact_is_blocked(const Context& ctx, ContactId contact) {
  AV_TRY(auto blocked, ctx.sql.query_value<int64_t>("SELECT blocked FROM contacts WHERE id=?",
                                                    {contact}));
  if (!blocked) return fail("contact " + std::to_string(contact) + " not found");
  return *blocked != 0;
}

Result<RenderedMdn> render_read_receipt(Context& ctx, ContactId contact,
                                        const std::string& rfc724_mid,
                                        const std::vector<std::string>& additional) {
  AV_TRY(Contact c, Contact::get_by_id(ctx, contact));
  AV_TRY(std::string from, ctx.get_configured_addr());
  const int64_t ts = ctx.create_smeared_timestamp();
  const std::string boundary = create_random_id();
  std::string ids;
  for (const auto& m : additional)
    ids += (ids.empty() ? "" : " ") + std::string("<") + m + ">";
  std::string out;
  out += "Chat-Version: 1.0\r\n";
  out += "Message-ID: <" + create_outgoing_rfc724_mid() + ">\r\n";
  out += "Date: " + rfc2822_date(ts) + "\r\n";
  out += "From: <" + from + ">\r\n";
  out += "To: <" + c.addr + ">\r\n";
  out += "Subject: Receipt Notification\r\n";
  out += "Auto-Submitted: auto-replied\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/report; report-type=disposition-notification;\r\n"
         "\tboundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  out += "This is a receipt notification.\r\n\r\n";
  out += "--" + boundary + "\r\nContent-Type: message/disposition-notification\r\n\r\n";
  out += "Reporting-UA: Avelin\r\n";
  out += "Original-Recipient: rfc822;" + from + "\r\n";
  out += "Final-Recipient: rfc822;" + from + "\r\n";
  out += "Original-Message-ID: <" + rfc724_mid + ">\r\n";
  out += "Disposition: manual-action/MDN-sent-automatically; displayed\r\n";
  if (!ids.empty()) out += "Additional-Message-IDs: " + ids + "\r\n";
  out += "\r\n--" + boundary + "--\r\n";
  return RenderedMdn{c.addr, std::move(out)};
}

Result<std::pair<std::optional<std::string>, uint32_t>> render_status_update_range(
    const Context& ctx, MsgId msg_id, uint32_t first, uint32_t last,
    std::optional<size_t> limit) {
  struct Item {
    int64_t id;
    std::string text;
  };
  AV_TRY(auto items,
         ctx.sql.query_list(
             "SELECT id, update_item FROM msgs_status_updates WHERE msg_id=? AND id>=? AND id<=? "
             "ORDER BY id",
             {msg_id, first, last}, [](const Row& r) -> Result<Item> {
               AV_TRY(int64_t id, r.get<int64_t>(0));
               AV_TRY(std::string t, r.get<std::string>(1));
               return Item{id, std::move(t)};
             }));
  std::string json;
  uint32_t next = last + 1;
  size_t taken = 0;
  for (const auto& it : items) {
    if (taken > 0 && limit && json.size() + it.text.size() >= *limit) {
      next = static_cast<uint32_t>(it.id);
      break;
    }
    if (taken > 0) json += ",\n";
    json += it.text;
    ++taken;
  }
  if (taken == 0) return std::pair{std::optional<std::string>(), next};
  return std::pair{std::optional<std::string>("{\"updates\":[" + json + "]}"), next};
}

Result<MsgId> add_info_msg(Context& ctx, ChatId chat, const std::string& text, SystemMessage cmd,
                           int64_t sort_timestamp, int64_t timestamp) {
  Params param;
  param.set_cmd(cmd);
  AV_TRY(auto id,
         ctx.sql.insert("INSERT INTO msgs (chat_id, from_id, to_id, timestamp, timestamp_sent, "
                        "timestamp_rcvd, type, state, txt, rfc724_mid, param) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {chat, kInfoContactId, kInfoContactId, sort_timestamp, timestamp,
                         timestamp, static_cast<int64_t>(Viewtype::Text),
                         static_cast<int64_t>(MessageState::InNoticed), text,
                         create_outgoing_rfc724_mid(), param.to_string()}));
  if (!id) return fail("info message not stored");
  const MsgId msg = static_cast<MsgId>(*id);
  ctx.emit_event(event::MsgsChanged{chat, msg});
  return msg;
}

}  // namespace avelin::interim
