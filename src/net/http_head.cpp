/*
 * Sets up Beast's response parser with the client's limits and turns what it read into plain
 * values. parse_response feeds a whole message from memory through such a parser and then lets
 * parsed_from take the result out.
 */
#include "net/http_head.hpp"

#include <boost/asio/buffer.hpp>

#include "mime/mime_type.hpp"

namespace avelin::net {

namespace http = boost::beast::http;

std::unique_ptr<ResponseParser> make_response_parser(uint64_t body_limit) {
  auto p = std::make_unique<ResponseParser>();
  p->header_limit(kMaxHeaderBytes);
  p->body_limit(body_limit);
  return p;
}

std::pair<std::optional<std::string>, std::optional<std::string>> media_type_of(
    std::string_view content_type) {
  // A control character other than tab, or a byte above 0x7e, voids the whole header and not just
  // the part it stands in.
  for (char c : content_type) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u > 0x7e) return {};
  }
  auto m = mime::parse_mime_type(content_type);
  if (!m) return {};
  std::optional<std::string> charset;
  // A missing charset does not spoil the type: "image/png" gives ("image/png", none).
  if (const std::string* c = m->param("charset")) charset = *c;
  return {m->essence(), charset};
}

ParsedResponse parsed_from(ResponseParser& parser) {
  auto& res = parser.get();
  ParsedResponse out;
  out.status = res.result_int();
  if (auto it = res.find(http::field::location); it != res.end())
    out.location = std::string(it->value());
  if (auto it = res.find(http::field::content_type); it != res.end()) {
    auto [m, e] = media_type_of(std::string_view(it->value().data(), it->value().size()));
    out.mimetype = std::move(m);
    out.encoding = std::move(e);
  }
  // Moves the body out, so a parser can be converted once.
  out.body = std::move(res.body());
  return out;
}

Result<ParsedResponse> parse_response(std::string_view bytes, uint64_t body_limit) {
  auto p = make_response_parser(body_limit);
  // Without eager, put would stop after the head and leave the body for another call.
  p->eager(true);
  boost::system::error_code ec;
  size_t used = 0;
  while (!p->is_done()) {
    size_t n = p->put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    // Everything left was offered: wanting more means the input has ended.
    if (ec == http::error::need_more && n > 0 && used < bytes.size()) {
      ec = {};
      continue;
    }
    if (ec == http::error::need_more || (n == 0 && !ec)) {
      ec = {};
      // The end of input completes a body that has no declared length, while one shorter than its
      // Content-Length becomes an error.
      p->put_eof(ec);
      if (ec) return fail(ec.message());
      break;
    }
    if (ec) return fail(ec.message());
  }
  if (!p->is_header_done()) return fail("incomplete response head");
  return parsed_from(*p);
}

}  // namespace avelin::net
