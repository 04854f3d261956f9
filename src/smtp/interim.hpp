// Interim stand-ins for services of other areas that SMTP sending needs before those areas
// provide them: connecting (resolution, TCP with an inactivity limit, TLS), the connection
// caches, the configured transport, the read-receipt e-mail and the rendering of status
// updates. Each goes once its own area has it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "configure/transports.hpp"
#include "events/events.hpp"
#include "message/param.hpp"
#include "smtp-proto/stream.hpp"
#include "smtp/smtp.hpp"

namespace avelin {

struct Provider;

namespace interim {

// Every read and write of a connection made here fails after this long without progress.
std::chrono::milliseconds io_timeout();
void set_io_timeout(std::chrono::milliseconds limit);

// The addresses of a host (the network layer's resolution under the label "smtp").
SmtpTask<std::vector<boost::asio::ip::tcp::endpoint>> resolve_host(const Context& ctx,
                                                                    const std::string& host,
                                                                    uint16_t port,
                                                                    bool load_cache);
// The network layer's TCP connection, with io_timeout() as its read and write limits.
SmtpTask<smtp_proto::StreamPtr> tcp_connect_one_addr(boost::asio::ip::tcp::endpoint addr);
// TLS over the stream; with strict_tls the certificate must be valid for the host.
SmtpTask<smtp_proto::StreamPtr> tls_wrap(bool strict_tls, const std::string& host,
                                         const std::string& alpn, smtp_proto::StreamPtr stream);

// The candidates with the most recent success under `alpn` first, the rest after them,
// ties in the given order.
Result<std::vector<ConfiguredServerLoginParam>> sort_candidates_by_history(
    const Context& ctx, std::vector<ConfiguredServerLoginParam> servers, const std::string& alpn);

// The transport of the configured address; none when no address is configured.
Result<std::optional<ConfiguredTransport>> load_configured_transport(const Context& ctx);
// No proxy support yet: a configured proxy is an error, so that mail never bypasses it.
Result<std::optional<ProxyConfig>> load_proxy_config(const Context& ctx);
SmtpTask<std::optional<std::string>> oauth2_get_access_token(const Context& ctx,
                                                             const std::string& addr,
                                                             const std::string& secret,
                                                             bool renew);

struct RenderedMdn {
  std::string recipient;  // the contact's address
  std::string mime;
};
// A read receipt to the contact for `rfc724_mid`, also acknowledging `additional`.
Result<RenderedMdn> render_read_receipt(Context& ctx, ContactId contact,
                                        const std::string& rfc724_mid,
                                        const std::vector<std::string>& additional);
Result<bool> contact_is_blocked(const Context& ctx, ContactId contact);

// The stored update items of the app message from `first` to `last` as {"updates":[...]}
// (none when there are none), taking items while the text stays below `limit` (the first
// always), and the serial of the first item not taken.
Result<std::pair<std::optional<std::string>, uint32_t>> render_status_update_range(
    const Context& ctx, MsgId msg_id, uint32_t first, uint32_t last, std::optional<size_t> limit);

// An info message in the chat with the given times.
Result<MsgId> add_info_msg(Context& ctx, ChatId chat, const std::string& text, SystemMessage cmd,
                           int64_t sort_timestamp, int64_t timestamp);

}  // namespace interim
}  // namespace avelin
