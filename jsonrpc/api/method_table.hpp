// The API's methods as one declarative table: name, parameters with their names and types,
// result type, and the body. The dispatcher routes through it and the OpenRPC document is
// written from it, so the two cannot drift apart.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "api/dispatch.hpp"
#include "api/types/schema.hpp"

namespace avelin::api {

struct ParamDecl {
  std::string_view name;
  schema::Type type;
};

// Runs a method whose parameter array has the right length: decodes the arguments (the
// tape position is the array), then runs the body.
using MethodInvoke = async::Awaitable<Outcome> (*)(RpcApi& api, RequestParams params);

struct MethodDecl {
  std::string_view name;  // as the server accepts it, also in the OpenRPC document
  std::vector<ParamDecl> params;
  schema::Type result;
  MethodInvoke invoke = nullptr;
  size_t arity() const { return params.size(); }
};

// All methods in the API's fixed order.
std::span<const MethodDecl> method_table();
// Exact, byte-wise match; none for any other name.
const MethodDecl* find_method(std::string_view name);

// The OpenRPC document of the table, with the record schemas under components.
boost::json::value openrpc_document();

}  // namespace avelin::api
