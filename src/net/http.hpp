// The core's small HTTP/1.1 client: one new connection per request over the account's
// network path (its proxy, or a direct connection), strict TLS for https. GET follows
// redirects; only a final 2xx succeeds. Headers and bodies are bounded.
#pragma once

#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/task_fwd.hpp"
#include "net/connect.hpp"
#include "net/http_head.hpp"

namespace avelin {
class Context;
}

namespace avelin::net {

struct BlobResponse {
  std::vector<uint8_t> blob;
  std::optional<std::string> mimetype;  // "type/subtype" of Content-Type
  std::optional<std::string> encoding;  // its charset parameter
};

constexpr size_t kMaxRedirects = 10;

// GET with redirects. A redirect to http from https is refused; a relative Location is
// resolved against the URL it came from. URLs with user information are refused.
// `targets` holds for every request of the chain, redirects included.
async::Task<BlobResponse> fetch_url(Context& context, std::string url,
                                    uint64_t body_limit = kDefaultBodyLimit,
                                    Targets targets = Targets::Any);
// POST of an application/x-www-form-urlencoded form to an https URL; the body whatever the
// status.
async::Task<std::vector<uint8_t>> http_post_form(
    Context& context, std::string url, std::vector<std::pair<std::string, std::string>> form);
// POST without a body to an https URL: the body as UTF-8 text, and whether the status was 2xx.
async::Task<std::pair<std::string, bool>> http_post_empty(Context& context, std::string url);

// Opens the connection for a request to `url` (its proxy, TCP, TLS). Through a proxy the
// proxy resolves, and `targets` cannot be checked.
async::Task<StreamPtr> http_connect(Context& context, const boost::urls::url_view& url,
                                    Targets targets = Targets::Any);

// application/x-www-form-urlencoded as the URL Standard writes it.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& form);

}  // namespace avelin::net
