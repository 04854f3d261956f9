// The methods of the API about scanned QR codes: what a code is, applying a configuration
// code, and adding a transport from an account or login code.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "configure/configure.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "qr/apply.hpp"
#include "qr/qr.hpp"

namespace avelin::api {

namespace json = boost::json;

// Writes a flat object: the kind, then the members that belong to it. A client has to read the
// kind first, since the same field of Qr can appear under different names.
json::value qr_to_json(const Qr& qr) {
  json::object o;
  o["kind"] = qr_kind_name(qr.kind);
  // The member is written even without a contact, then as null, so clients can count on it being
  // there for these kinds.
  auto contact = [&] {
    o["contact_id"] = qr.contact_id ? json::value(id_value(*qr.contact_id)) : json::value(nullptr);
  };
  // Includes the contact, so a case that calls this must not call contact() as well.
  auto invite = [&] {
    contact();
    o["fingerprint"] = fingerprint_display(qr.fingerprint.hex());
    o["invitenumber"] = qr.invitenumber;
    o["authcode"] = qr.authcode;
  };
  // There is no default: a kind without a case would be answered with its kind alone, as
  // BackupTooNew is on purpose.
  switch (qr.kind) {
    case QrKind::AskVerifyContact:
    case QrKind::WithdrawVerifyContact:
    case QrKind::ReviveVerifyContact:
      invite();
      break;
    case QrKind::AskVerifyGroup:
    case QrKind::WithdrawVerifyGroup:
    case QrKind::ReviveVerifyGroup:
      invite();
      // The name of a group goes out as grpname, that of a broadcast below as name, though both
      // come from qr.name.
      o["grpname"] = qr.name;
      o["grpid"] = qr.grpid;
      break;
    case QrKind::AskJoinBroadcast:
    case QrKind::WithdrawJoinBroadcast:
    case QrKind::ReviveJoinBroadcast:
      invite();
      o["name"] = qr.name;
      o["grpid"] = qr.grpid;
      break;
    case QrKind::FprOk:
    case QrKind::FprMismatch:
      contact();
      break;
    case QrKind::FprWithoutAddr:
      // Taken from qr.text as it stands, while invite() formats qr.fingerprint for display.
      o["fingerprint"] = qr.text;
      break;
    case QrKind::Account:
      o["domain"] = qr.domain;
      break;
    case QrKind::Backup2:
      o["node_addr"] = node_addr_to_json(qr.node_addr);
      o["auth_token"] = qr.auth_token;
      break;
    case QrKind::BackupTooNew:
      break;
    case QrKind::Proxy:
      o["url"] = qr.url;
      o["host"] = qr.host;
      o["port"] = qr.port;
      break;
    case QrKind::Addr:
      contact();
      o["draft"] = qr.draft ? json::value(*qr.draft) : json::value(nullptr);
      break;
    case QrKind::Url:
      o["url"] = qr.url;
      break;
    case QrKind::Text:
      o["text"] = qr.text;
      break;
    case QrKind::Login:
      // Only the address goes out; the login settings held in qr.login are left out of the reply.
      o["address"] = qr.address;
      break;
  }
  return o;
}

namespace {

async::Task<json::value> m_check_qr(RpcApi&, Account ctx, std::string text) {
  auto check = check_qr(*ctx, std::move(text));
  AV_CO_TRY(Qr qr, co_await std::move(check));
  co_return qr_to_json(qr);
}

async::Task<json::value> m_set_config_from_qr(RpcApi&, Account ctx, std::string text) {
  auto apply = set_config_from_qr(*ctx, std::move(text));
  AV_CO_CHECK(co_await std::move(apply));
  co_return nullptr;
}

// The login of an account or login code; any other kind has none.
async::Task<avelin::EnteredLoginParam> login_from_qr(Context& ctx, std::string text) {
  // The text is copied, not moved, because the branch for account codes needs it again.
  auto check = check_qr(ctx, text);
  AV_CO_TRY(Qr qr, co_await std::move(check));
  if (qr.kind == QrKind::Account) {
    auto create = create_account_from_qr(ctx, std::move(text));
    co_return co_await std::move(create);
  }
  // A login code already holds its settings, so they are only converted; an account code has to go
  // through create_account_from_qr first.
  if (qr.kind == QrKind::Login) co_return login_param_from_login_qr(qr.address, qr.login);
  co_return fail("QR code does not contain account");
}

async::Task<json::value> m_add_transport_from_qr(RpcApi&, Account ctx, std::string text) {
  // IO is stopped before the code is even read, so from here on each path has to reach the call
  // that restarts it.
  auto stop = ctx->stop_io();
  co_await std::move(stop);
  auto login = login_from_qr(*ctx, std::move(text));
  // The result of the login is handed on unopened, error included. Returning early on an error
  // would skip this call and leave IO stopped.
  auto add = add_transport_and_restart_io(*ctx, co_await std::move(login));
  AV_CO_CHECK(co_await std::move(add));
  co_return nullptr;
}

}  // namespace

// Each of these three returns a single declaration instead of appending to a list, so the caller
// decides where it goes.
MethodDecl set_config_from_qr_method() {
  return method<&m_set_config_from_qr>("set_config_from_qr", {"accountId", "qrContent"},
                                       json::object{{"type", "null"}});
}
MethodDecl check_qr_method() {
  return method<&m_check_qr>("check_qr", {"accountId", "qrContent"}, schema::ref("Qr"));
}
MethodDecl add_transport_from_qr_method() {
  return method<&m_add_transport_from_qr>("add_transport_from_qr", {"accountId", "qr"},
                                          json::object{{"type", "null"}});
}

}  // namespace avelin::api
