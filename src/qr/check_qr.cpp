// What a scanned or pasted text is: the forms are tried in a fixed order and the first whose
// prefix matches decides, its failure included.
#include <re2/re2.h>

#include <boost/asio/awaitable.hpp>

#include "base/percent.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "proxy/proxy.hpp"
#include "proxy/shadowsocks.hpp"
#include "securejoin/bobstate.hpp"
#include "securejoin/constants.hpp"
#include "qr/qr.hpp"
#include "qr/url.hpp"

namespace avelin {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

Result<Qr> make_addr_kind(Context& ctx, std::string_view name, std::string_view addr,
                          std::optional<std::string> draft) {
  AV_TRY(ContactAddress checked, ContactAddress::parse(addr));
  AV_TRY(auto added, Contact::add_or_lookup(ctx, name, checked, Origin::QrScan));
  Qr qr;
  qr.kind = QrKind::Addr;
  qr.contact_id = added.id;
  qr.draft = std::move(draft);
  return qr;
}

std::string socks_host_path() { return std::string(SOCKS_LINK_PREFIX.substr(8)); }

Result<Qr> decode_socks_link(std::string_view text) {
  auto u = parse_scanned_url(text);
  if (!u) return std::unexpected(std::move(u).error().context("Invalid " + socks_host_path() + " url"));
  std::optional<std::string> server, user, pass;
  std::optional<uint16_t> port;
  for (auto& [k, v] : form_query_pairs(*u)) {
    if (k == "server")
      server = v;
    else if (k == "port")
      port = text::parse_int<uint16_t>(v).value_or(1080);
    else if (k == "user")
      user = v;
    else if (k == "pass")
      pass = v;
  }
  if (!server) return fail("Bad " + socks_host_path() + " url: " + std::string(u->buffer()));
  uint16_t p = port.value_or(1080);
  std::string url = "socks5://";
  if (pass) url += percent::encode(user.value_or("")) + ":" + percent::encode(*pass) + "@";
  url += *server + ":" + std::to_string(p);
  Qr qr;
  qr.kind = QrKind::Proxy;
  qr.url = std::move(url);
  qr.host = *server;
  qr.port = p;
  return qr;
}

Result<Qr> decode_shadowsocks(std::string_view text) {
  AV_TRY(auto config, proxy::parse_shadowsocks_url(text));
  Qr qr;
  qr.kind = QrKind::Proxy;
  qr.url = std::string(text);
  qr.host = config.host;
  qr.port = config.port;
  return qr;
}

Result<Qr> decode_backup(std::string text) {
  replace_all(text, R"(,"info":{"relay_url":)", R"(,"relay_url":)");
  replace_all(text, R"("]}})", R"("]})");
  if (!text.starts_with("AVBACKUP")) return fail("Invalid AVBACKUP scheme");
  std::string_view rest = std::string_view(text).substr(8);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return fail("AVBACKUP scheme separator missing");
  std::string_view version_text = rest.substr(0, colon);
  std::string_view digits = version_text;
  bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  auto version = text::parse_int<int32_t>(digits);
  if (!version || (plus && (digits.starts_with('-') || digits.starts_with('+'))))
    return fail(Error("invalid digit found in string").context("Not a valid number"));
  Qr qr;
  if (*version > 4) {
    qr.kind = QrKind::BackupTooNew;
    return qr;
  }
  std::string_view payload = rest.substr(colon + 1);
  auto amp = payload.find('&');
  if (amp == std::string_view::npos) return fail("Backup QR code has no separator");
  qr.auth_token = std::string(payload.substr(0, amp));
  auto addr = node_addr_from_json(payload.substr(amp + 1));
  if (!addr) return std::unexpected(std::move(addr).error().context("Invalid node addr in backup QR code"));
  qr.kind = QrKind::Backup2;
  qr.node_addr = std::move(*addr);
  return qr;
}

// "+" as %20, then escapes undone; the replaced text as it is when that is not UTF-8.
std::string decode_draft_text(std::string_view text) {
  std::string spaced;
  for (char c : text) {
    if (c == '+')
      spaced += "%20";
    else
      spaced += c;
  }
  std::string decoded = percent::decode(spaced);
  return text::is_valid_utf8(decoded) ? decoded : spaced;
}

Result<Qr> decode_mailto(Context& ctx, std::string_view text) {
  std::string_view rest = text.substr(7);
  std::string_view addr = rest, query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    addr = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  auto params = split_params(query);
  std::optional<std::string> subject, body;
  if (auto it = params.find("subject"); it != params.end()) subject = it->second;
  if (auto it = params.find("body"); it != params.end()) body = it->second;
  std::string draft;
  if (subject && !subject->empty() && body)
    draft = *subject + "\n" + *body;
  else if (body)
    draft = *body;
  else
    draft = subject.value_or("");
  draft = decode_draft_text(draft);
  AV_TRY(std::string address, read_qr_address(addr));
  return make_addr_kind(ctx, "", address, draft.empty() ? std::nullopt : std::optional(draft));
}

Result<Qr> decode_smtp(Context& ctx, std::string_view text) {
  std::string_view rest = text.substr(5);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return fail("Invalid SMTP scheme payload");
  AV_TRY(std::string address, read_qr_address(rest.substr(0, colon)));
  return make_addr_kind(ctx, "", address, std::nullopt);
}

Result<Qr> decode_matmsg(Context& ctx, std::string_view text) {
  auto to = text.find("TO:");
  if (to == std::string_view::npos) return fail("Invalid MATMSG found");
  std::string_view addr = text::trim_ascii(text.substr(to + 3));
  if (auto semi = addr.find(';'); semi != std::string_view::npos) addr = addr.substr(0, semi);
  addr = text::trim_ascii(addr);
  AV_TRY(std::string address, read_qr_address(addr));
  return make_addr_kind(ctx, "", address, std::nullopt);
}

Result<Qr> decode_vcard(Context& ctx, std::string_view text) {
  static const RE2 name_re(R"((?m)^N:([^;]*);([^;\n]*))");
  static const RE2 email_re(R"((?m)^EMAIL([^:\n]*):([^;\n]*))");
  std::string family, given, params, email;
  std::string name;
  if (RE2::PartialMatch(text, name_re, &family, &given))
    name = std::string(unicode::trim(given)) + " " + std::string(unicode::trim(family));
  if (!RE2::PartialMatch(text, email_re, &params, &email)) return fail("Bad e-mail address");
  AV_TRY(std::string address, read_qr_address(unicode::trim(email)));
  return make_addr_kind(ctx, name, address, std::nullopt);
}

Result<Qr> decode_url_text(std::string_view text) {
  auto u = parse_scanned_url(text);
  Qr qr;
  if (!u) {
    qr.kind = QrKind::Text;
    qr.text = std::string(text);
    return qr;
  }
  std::string scheme(u->scheme());
  if (scheme == "socks5") {
    if (!u->has_authority() || u->encoded_host().empty()) return fail("URL has no host");
    qr.kind = QrKind::Proxy;
    qr.url = std::string(text);
    qr.host = std::string(u->encoded_host());
    qr.port = u->has_port() && !u->port().empty() ? u->port_number() : 1080;
    return qr;
  }
  if (scheme == "http" || scheme == "https") {
    std::optional<boost::urls::url> candidate;
    std::string_view rest;
    bool literal = false;
    if (text.starts_with("http://")) {
      rest = text.substr(7);
      literal = true;
    } else if (text.starts_with("https://")) {
      rest = text.substr(8);
      literal = true;
    }
    if (literal) {
      std::string placeholder = "foobarbaz://" + std::string(rest);
      AV_TRY(auto c, parse_scanned_url(placeholder));
      candidate = std::move(c);
    } else {
      candidate = *u;
    }
    bool port = candidate->has_port() && !candidate->port().empty();
    if (port && candidate->encoded_path().empty() && !candidate->has_query()) {
      if (candidate->encoded_host().empty()) return fail("URL has no host");
      qr.kind = QrKind::Proxy;
      qr.url = std::string(text);
      qr.host = std::string(candidate->encoded_host());
      qr.port = candidate->port_number();
      return qr;
    }
  }
  qr.kind = QrKind::Url;
  qr.url = std::string(text);
  return qr;
}

}  // namespace

std::string_view qr_kind_name(QrKind kind) {
  switch (kind) {
    case QrKind::AskVerifyContact: return "askVerifyContact";
    case QrKind::AskVerifyGroup: return "askVerifyGroup";
    case QrKind::AskJoinBroadcast: return "askJoinBroadcast";
    case QrKind::FprOk: return "fprOk";
    case QrKind::FprMismatch: return "fprMismatch";
    case QrKind::FprWithoutAddr: return "fprWithoutAddr";
    case QrKind::Account: return "account";
    case QrKind::Backup2: return "backup2";
    case QrKind::BackupTooNew: return "backupTooNew";
    case QrKind::Proxy: return "proxy";
    case QrKind::Addr: return "addr";
    case QrKind::Url: return "url";
    case QrKind::Text: return "text";
    case QrKind::WithdrawVerifyContact: return "withdrawVerifyContact";
    case QrKind::WithdrawVerifyGroup: return "withdrawVerifyGroup";
    case QrKind::WithdrawJoinBroadcast: return "withdrawJoinBroadcast";
    case QrKind::ReviveVerifyContact: return "reviveVerifyContact";
    case QrKind::ReviveVerifyGroup: return "reviveVerifyGroup";
    case QrKind::ReviveJoinBroadcast: return "reviveJoinBroadcast";
    case QrKind::Login: return "login";
  }
  return "text";
}

bool Qr::is_group_kind() const {
  return kind == QrKind::AskVerifyGroup || kind == QrKind::WithdrawVerifyGroup ||
         kind == QrKind::ReviveVerifyGroup;
}
bool Qr::is_broadcast_kind() const {
  return kind == QrKind::AskJoinBroadcast || kind == QrKind::WithdrawJoinBroadcast ||
         kind == QrKind::ReviveJoinBroadcast;
}

Result<std::string> format_backup_qr(const Qr& qr) {
  if (qr.kind != QrKind::Backup2) return fail("Not a backup QR code");
  return "AVBACKUP4:" + qr.auth_token + "&" + node_addr_to_json(qr.node_addr);
}

async::Task<Qr> check_qr(Context& ctx, std::string input) {
  std::string text(unicode::trim(input));
  std::string lower = unicode::to_lower(text);
  auto starts_ci = [&](std::string_view prefix) {
    return std::string_view(lower).starts_with(unicode::to_lower(prefix));
  };
  std::string invite_full = std::string(INVITE_BASE_URL) + "#";
  std::string invite_short =
      std::string(INVITE_BASE_URL.substr(0, INVITE_BASE_URL.size() - 1)) + "#";

  if (starts_ci("OPENPGP4FPR:")) {
    auto r = co_await decode_openpgp_qr(ctx, text);
    if (!r) co_return std::unexpected(std::move(r).error().context("failed to decode OPENPGP4FPR QR code"));
    co_return std::move(*r);
  }
  if (text.starts_with(invite_full)) co_return co_await decode_invite_link(ctx, invite_full, text);
  if (text.starts_with(invite_short)) co_return co_await decode_invite_link(ctx, invite_short, text);
  if (starts_ci("AVACCOUNT:")) {
    std::string_view payload = std::string_view(text).substr(10);
    Qr qr;
    qr.kind = QrKind::Account;
    if (!payload.starts_with("https://")) {
      qr.domain = std::string(payload);
      co_return qr;
    }
    auto u = parse_scanned_url(payload);
    if (!u) co_return std::unexpected(std::move(u).error().context("Invalid account URL"));
    if (u->encoded_host().empty()) co_return fail("can't extract account setup domain");
    qr.domain = std::string(u->encoded_host());
    co_return qr;
  }
  if (starts_ci("AVLOGIN:")) {
    Qr qr;
    qr.kind = QrKind::Login;
    AV_CO_TRY(qr.login, parse_login_options(text, qr.address));
    co_return qr;
  }
  if (starts_ci(SOCKS_LINK_PREFIX)) co_return decode_socks_link(text);
  if (text.starts_with("ss://")) co_return decode_shadowsocks(text);
  if (starts_ci("AVBACKUP")) co_return decode_backup(text);
  if (text.starts_with("mailto:")) co_return decode_mailto(ctx, text);
  if (text.starts_with("SMTP:")) co_return decode_smtp(ctx, text);
  if (text.starts_with("MATMSG:")) co_return decode_matmsg(ctx, text);
  if (text.starts_with("BEGIN:VCARD")) co_return decode_vcard(ctx, text);
  co_return decode_url_text(text);
}

Result<QrInvite> qr_invite_from(const Qr& qr) {
  QrInvite i;
  switch (qr.kind) {
    case QrKind::AskVerifyContact: i.kind = QrInvite::Kind::Contact; break;
    case QrKind::AskVerifyGroup: i.kind = QrInvite::Kind::Group; break;
    case QrKind::AskJoinBroadcast: i.kind = QrInvite::Kind::Broadcast; break;
    default: return fail("Unsupported QR type");
  }
  i.contact_id = qr.contact_id.value_or(ContactId{});
  i.fingerprint = qr.fingerprint;
  if (i.kind != QrInvite::Kind::Contact) {
    i.name = qr.name;
    i.grpid = qr.grpid;
  }
  i.invitenumber = qr.invitenumber;
  i.authcode = qr.authcode;
  return i;
}

}  // namespace avelin
