// Reading HTTP responses with the client's bounds: Beast's parser with a head of at most
// kMaxHeaderBytes and a body of at most the caller's limit, and the media type of a
// Content-Type header.
#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace avelin::net {

constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Bodies of configuration documents and tokens; larger fetches pass a limit of their own.
constexpr uint64_t kDefaultBodyLimit = 4 * 1024 * 1024;

using ResponseParser = boost::beast::http::response_parser<boost::beast::http::vector_body<uint8_t>>;

// A parser with the client's bounds.
std::unique_ptr<ResponseParser> make_response_parser(uint64_t body_limit);

// "text/html; charset=utf-8" -> ("text/html", "utf-8"); nothing for what is no media type.
std::pair<std::optional<std::string>, std::optional<std::string>> media_type_of(
    std::string_view content_type);

// A whole response in memory through the same parser: its status, media type and body.
struct ParsedResponse {
  unsigned status = 0;
  std::optional<std::string> location;
  std::optional<std::string> mimetype;
  std::optional<std::string> encoding;
  std::vector<uint8_t> body;
};
Result<ParsedResponse> parse_response(std::string_view bytes, uint64_t body_limit);
// The same from a parser that has read a whole message.
ParsedResponse parsed_from(ResponseParser& parser);

}  // namespace avelin::net
