#include "api/dispatch.hpp"

#include <boost/asio/awaitable.hpp>

#include "api/method_table.hpp"

namespace avelin::api {

RpcError method_failure(const Error& e) { return RpcError{kMethodFailed, e.to_string()}; }

async::Awaitable<Outcome> dispatch_request(RpcApi& api, std::string method, RequestParams params) {
  const MethodDecl* decl = find_method(method);
  if (!decl) co_return std::unexpected(RpcError{kMethodNotFound, "Method not found"});
  size_t given = 0;
  if (params.present()) {
    JsonIn in(*params.tape, params.pos);
    if (in.kind() != Tok::Array)
      co_return std::unexpected(RpcError{kParseError, invalid_type(in, "a sequence").to_string()});
    given = in.tok().len;
  }
  if (given != decl->arity())
    co_return std::unexpected(RpcError{
        kInvalidParams, "This method takes an array of " + std::to_string(decl->arity()) + " arguments"});
  auto run = decl->invoke(api, std::move(params));
  co_return co_await std::move(run);
}

async::Awaitable<Outcome> dispatch_request(RpcApi& api, std::string method, std::string params_json) {
  RequestParams params;
  if (!params_json.empty()) {
    auto tape = std::make_shared<JsonTape>();
    Result<void> parsed = parse_json(params_json, *tape);
    if (!parsed) co_return std::unexpected(RpcError{kParseError, parsed.error().to_string()});
    params.tape = std::move(tape);
  }
  auto run = dispatch_request(api, std::move(method), std::move(params));
  co_return co_await std::move(run);
}

async::Awaitable<Outcome> dispatch_notification(RpcApi&, std::string method) {
  co_return std::unexpected(handle_notification(method, nullptr));
}

}  // namespace avelin::api
