// The methods of the API that move the own key to another client by a setup message.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "context/context.hpp"
#include "imex/setup_message.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// The setup code from initiate_key_transfer is the whole reply, a plain string; if the transfer
// fails, its error becomes the error of the call.
async::Task<json::value> m_initiate_autocrypt_key_transfer(RpcApi&, Account ctx) {
  auto run = initiate_key_transfer(*ctx);
  AV_CO_TRY(std::string code, co_await std::move(run));
  co_return code;
}

async::Task<json::value> m_continue_autocrypt_key_transfer(RpcApi&, Account ctx, MsgId msg,
                                                           std::string code) {
  // The message id and the code go on unchecked, so a wrong pair is for continue_key_transfer to
  // refuse.
  auto run = continue_key_transfer(*ctx, msg, std::move(code));
  AV_CO_CHECK(co_await std::move(run));
  co_return nullptr;
}

}  // namespace

// The names in braces pair by position with the handler's parameters after RpcApi, so a parameter
// added or moved there must move here too.
void append_key_transfer_methods(std::vector<MethodDecl>& t) {
  t.push_back(method<&m_initiate_autocrypt_key_transfer>("initiate_autocrypt_key_transfer", {"accountId"},
                                                         schema::string()));
  t.push_back(method<&m_continue_autocrypt_key_transfer>(
      "continue_autocrypt_key_transfer", {"accountId", "messageId", "setupCode"},
      json::object{{"type", "null"}}));
}

}  // namespace avelin::api
