// The methods of the API about: configuration, QR codes, transports, keys and fresh messages.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

template <class... A>
MethodDecl nyi(std::string_view name, std::initializer_list<std::string_view> names, schema::Type result) {
  return method<&not_implemented<A...>>(name, names, std::move(result), false);
}

}  // namespace

void append_config_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(nyi<uint32_t, std::string, std::optional<std::string>>("set_config", {"accountId", "key", "value"}, null_t()));
  t.push_back(nyi<uint32_t, ConfigMap>("batch_set_config", {"accountId", "config"}, null_t()));
  t.push_back(nyi<uint32_t, std::string>("set_config_from_qr", {"accountId", "qrContent"}, null_t()));
  t.push_back(nyi<uint32_t, std::string>("check_qr", {"accountId", "qrContent"}, ref("Qr")));
  t.push_back(nyi<uint32_t, std::string>("get_config", {"accountId", "key"}, nullable(string())));
  t.push_back(nyi<uint32_t, std::vector<std::string>>("batch_get_config", {"accountId", "keys"}, json::object{{"type", "object"}, {"additionalProperties", nullable(string())}}));
  t.push_back(nyi<StockStringMap>("set_stock_strings", {"strings"}, null_t()));
  t.push_back(nyi<uint32_t>("configure", {"accountId"}, null_t()));
  t.push_back(nyi<uint32_t, EnteredLoginParam>("add_or_update_transport", {"accountId", "param"}, null_t()));
  t.push_back(nyi<uint32_t, EnteredLoginParam>("add_transport", {"accountId", "param"}, null_t()));
  t.push_back(nyi<uint32_t, std::string>("add_transport_from_qr", {"accountId", "qr"}, null_t()));
  t.push_back(nyi<uint32_t>("list_transports", {"accountId"}, array(ref("EnteredLoginParam"))));
  t.push_back(nyi<uint32_t, std::string>("delete_transport", {"accountId", "addr"}, null_t()));
  t.push_back(nyi<uint32_t>("stop_ongoing_process", {"accountId"}, null_t()));
  t.push_back(nyi<uint32_t, std::string, std::optional<std::string>>("export_self_keys", {"accountId", "path", "passphrase"}, null_t()));
  t.push_back(nyi<uint32_t, std::string, std::optional<std::string>>("import_self_keys", {"accountId", "path", "passphrase"}, null_t()));
  t.push_back(nyi<uint32_t>("get_fresh_msgs", {"accountId"}, array(u32())));
  t.push_back(nyi<uint32_t, uint32_t>("get_fresh_msg_cnt", {"accountId", "chatId"}, u32()));
  t.push_back(nyi<uint32_t>("get_next_msgs", {"accountId"}, array(u32())));
  t.push_back(nyi<uint32_t>("wait_next_msgs", {"accountId"}, array(u32())));
  t.push_back(nyi<uint32_t, bool, int64_t>("estimate_auto_deletion_count", {"accountId", "fromServer", "seconds"}, u32()));
  t.push_back(nyi<uint32_t>("initiate_autocrypt_key_transfer", {"accountId"}, string()));
  t.push_back(nyi<uint32_t, uint32_t, std::string>("continue_autocrypt_key_transfer", {"accountId", "messageId", "setupCode"}, null_t()));
}

}  // namespace avelin::api
