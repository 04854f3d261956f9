// TLS as a client over any Stream, for implicit TLS and for the upgrade after STARTTLS:
// the shared TLS layer, with failures coded SmtpErrc::Tls.
#pragma once

#include <string>

#include "async/task_fwd.hpp"
#include "stream/stream.hpp"
#include "stream/tls.hpp"

namespace avelin::smtp_proto {

using stream::TlsOptions;

async::Task<stream::StreamPtr> tls_client(stream::StreamPtr inner,
                                                             boost::asio::ssl::context& context,
                                                             std::string host,
                                                             TlsOptions options = {});

}  // namespace avelin::smtp_proto
