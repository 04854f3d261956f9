/*
 * Opens a TLS client layer through stream::tls_client and recodes its failure as SmtpErrc::Tls,
 * keeping the first error's text, so that SMTP code can test for a kind of its own.
 */
#include "smtp-proto/tls.hpp"

#include "async/task_fwd.hpp"
#include "smtp-proto/errors.hpp"

namespace avelin::smtp_proto {

async::Task<stream::StreamPtr> tls_client(stream::StreamPtr inner,
                                                             boost::asio::ssl::context& context,
                                                             std::string host, TlsOptions options) {
  auto op = stream::tls_client(std::move(inner), context, std::move(host), std::move(options));
  auto r = co_await std::move(op);
  if (r) co_return std::move(*r);
  co_return fail(Error::coded(SmtpErrc::Tls, r.error().to_string()));
}

}  // namespace avelin::smtp_proto
