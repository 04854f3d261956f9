#include "api/dispatch.hpp"

#include <boost/asio/awaitable.hpp>

#include "api/method_table.hpp"
#include "api/types/json_writer.hpp"

namespace avelin::api {

RpcError method_failure(const Error& e) { return RpcError{kMethodFailed, e.to_string()}; }

namespace {
async::Awaitable<Outcome> refused(RpcError e) { co_return std::unexpected(std::move(e)); }

// Callers in the process read the value, so a result the method wrote as text is parsed back.
async::Awaitable<Outcome> as_tree(async::Awaitable<Outcome> call) {
  Outcome o = co_await std::move(call);
  if (o && is_prewritten(*o)) *o = expand_prewritten(std::move(*o));
  co_return o;
}
}  // namespace

// The frame checks run before any coroutine exists and hand back the method's own call, so a
// request costs the frames of its method and no more.
async::Awaitable<Outcome> dispatch_request(RpcApi& api, std::string method, RequestParams params) {
  const MethodDecl* decl = find_method(method);
  if (!decl) return refused(RpcError{kMethodNotFound, "Method not found"});
  size_t given = 0;
  if (params.present()) {
    JsonIn in(*params.tape, params.pos);
    if (in.kind() != Tok::Array) return refused(RpcError{kParseError, invalid_type(in, "a sequence").to_string()});
    given = in.tok().len;
  }
  if (given != decl->arity())
    return refused(RpcError{kInvalidParams,
                            "This method takes an array of " + std::to_string(decl->arity()) + " arguments"});
  return decl->invoke(api, std::move(params));
}

async::Awaitable<Outcome> dispatch_request(RpcApi& api, std::string method, std::string params_json) {
  RequestParams params;
  // An empty list is no arguments, as none at all is: the frame treats the two alike, so the
  // calls without arguments (an event loop asks get_next_event all the time) parse nothing.
  if (!params_json.empty() && params_json != "[]") {
    auto tape = std::make_shared<JsonTape>();
    Result<void> parsed = parse_json(params_json, *tape);
    if (!parsed) return refused(RpcError{kParseError, parsed.error().to_string()});
    params.tape = std::move(tape);
  }
  return as_tree(dispatch_request(api, std::move(method), std::move(params)));
}

async::Awaitable<Outcome> dispatch_notification(RpcApi&, std::string method) {
  co_return std::unexpected(handle_notification(method, nullptr));
}

}  // namespace avelin::api
