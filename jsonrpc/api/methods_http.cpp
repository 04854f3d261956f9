// The API's HTTP fetch for the interface (link previews, map tiles): through the account's
// cache, to public addresses only, since the URL comes from messages and apps.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "base/base64.hpp"
#include "context/context.hpp"
#include "net/http_cache.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

async::Task<json::value> m_get_http_response(RpcApi&, Account ctx, std::string url) {
  auto get = net::http_get_cached(*ctx, std::move(url), net::Targets::PublicOnly);
  AV_CO_TRY(net::BlobResponse r, co_await std::move(get));
  std::string blob = base64::encode(std::string_view(reinterpret_cast<const char*>(r.blob.data()), r.blob.size()));
  while (!blob.empty() && blob.back() == '=') blob.pop_back();
  json::object o;
  o["blob"] = std::move(blob);
  o["mimetype"] = r.mimetype ? json::value(*r.mimetype) : json::value(nullptr);
  o["encoding"] = r.encoding ? json::value(*r.encoding) : json::value(nullptr);
  co_return o;
}

}  // namespace

MethodDecl get_http_response_method() {
  return method<&m_get_http_response>("get_http_response", {"accountId", "url"}, schema::ref("HttpResponse"));
}

}  // namespace avelin::api
