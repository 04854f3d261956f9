// The single entry of the JSON-RPC API: a method name and its parameters in, a result value
// or an error out. The frame routes by exact name, checks that the parameters are an array of
// the method's length, decodes every argument before the body runs, and maps failures onto
// the error codes the interface knows.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "api/helpers.hpp"
#include "api/types/json_reader.hpp"
#include "async/task_fwd.hpp"

namespace avelin::api {

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodFailed = -1;

using Outcome = std::expected<boost::json::value, RpcError>;

// Where the parameters of a request lie: a position on a parsed text, or none at all (the
// request had no "params" member, or it was null).
struct RequestParams {
  std::shared_ptr<const JsonTape> tape;
  uint32_t pos = 0;
  bool present() const { return tape != nullptr && tape->tokens[pos].kind != Tok::Null; }
};

// Handles one request. The tape is owned by the call until it completes.
async::Awaitable<Outcome> dispatch_request(RpcApi& api, std::string method, RequestParams params);
// The same with the parameters as JSON text ("" for none), for in-process callers and tests.
async::Awaitable<Outcome> dispatch_request(RpcApi& api, std::string method, std::string params_json);

// Notifications never run a method.
async::Awaitable<Outcome> dispatch_notification(RpcApi& api, std::string method);

// The -1 error of a failed method body: the chain of the error joined by ": ".
RpcError method_failure(const Error& e);

}  // namespace avelin::api
