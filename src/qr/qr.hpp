// Scanned QR texts: what a text is (`check_qr`), the options of login codes, and the text
// of a backup-transfer code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "e2ee/key.hpp"
#include "ids/ids.hpp"
#include "qr/node_addr.hpp"
#include "transport/login_param.hpp"

namespace avelin {

class Context;
struct QrInvite;  // "securejoin/bobstate.hpp"

// In the order the kinds are declared; `qr_kind_name` gives the names the API uses.
enum class QrKind : uint8_t {
  AskVerifyContact,
  AskVerifyGroup,
  AskJoinBroadcast,
  FprOk,
  FprMismatch,
  FprWithoutAddr,
  Account,
  Backup2,
  BackupTooNew,
  Proxy,
  Addr,
  Url,
  Text,
  WithdrawVerifyContact,
  WithdrawVerifyGroup,
  WithdrawJoinBroadcast,
  ReviveVerifyContact,
  ReviveVerifyGroup,
  ReviveJoinBroadcast,
  Login,
};
std::string_view qr_kind_name(QrKind kind);

// The options of a login code of version 1.
struct LoginOptionsV1 {
  std::string mail_pw;
  std::optional<std::string> imap_host;
  std::optional<uint16_t> imap_port;
  std::optional<std::string> imap_username;
  std::optional<std::string> imap_password;
  std::optional<Socket> imap_security;
  std::optional<std::string> smtp_host;
  std::optional<uint16_t> smtp_port;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password;
  std::optional<Socket> smtp_security;
  std::optional<EnteredCertificateChecks> certificate_checks;
  friend bool operator==(const LoginOptionsV1&, const LoginOptionsV1&) = default;
};
struct LoginUnsupportedVersion {
  uint32_t version = 0;
  friend bool operator==(const LoginUnsupportedVersion&, const LoginUnsupportedVersion&) = default;
};
using LoginOptions = std::variant<LoginUnsupportedVersion, LoginOptionsV1>;

// One classified text. Which fields a kind fills:
// - the ask, withdraw and revive kinds: contact_id, fingerprint, invitenumber, authcode,
//   and for groups and channels grpid and name (the group's or the channel's name);
// - FprOk: contact_id; FprMismatch: contact_id (optional); FprWithoutAddr: text (the
//   fingerprint in its human-readable form);
// - Account: domain; Login: address, login; Backup2: node_addr, auth_token;
// - Proxy: url, host, port; Addr: contact_id, draft; Url: url; Text: text.
struct Qr {
  QrKind kind = QrKind::Text;
  std::optional<ContactId> contact_id;
  Fingerprint fingerprint;
  std::string invitenumber;
  std::string authcode;
  std::string grpid;
  std::string name;
  std::string text;
  std::string domain;
  std::string url;
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> draft;
  std::string address;
  LoginOptions login;
  NodeAddr node_addr;
  std::string auth_token;

  bool is_group_kind() const;      // the three group kinds
  bool is_broadcast_kind() const;  // the three channel kinds
};

// Classifies a scanned or pasted text. Creates the contacts that addresses and
// invitations name; changes nothing else.
async::Task<Qr> check_qr(Context& ctx, std::string text);
// The invitation a scanned code holds, for the join: the three invitation kinds; anything
// else fails with "Unsupported QR type".
Result<QrInvite> qr_invite_from(const Qr& qr);

// Percent-decoded, normalised and plausible; else "Bad e-mail address".
Result<std::string> read_qr_address(std::string_view text);

// --- invitation and fingerprint texts ---
// 11 to 32 characters of the URL-safe base64 alphabet: what invitation tokens and group ids
// are made of (the same rule as the parser's group ids).
bool looks_like_token(std::string_view text);
// Pieces "key=value" separated by "&"; a piece without exactly one "=" is skipped; the last
// of a repeated key wins. Nothing is decoded.
std::map<std::string, std::string> split_params(std::string_view text);
// "+" is a space and escapes are undone; a final "_" (a cut name) becomes "…".
Result<std::optional<std::string>> decode_name_param(const std::map<std::string, std::string>& params,
                                                     std::string_view key);
async::Task<Qr> decode_invite_link(Context& ctx, std::string prefix, std::string text);
async::Task<Qr> decode_openpgp_qr(Context& ctx, std::string text);

// --- account and login codes ---
Result<LoginOptions> parse_login_options(std::string_view text, std::string& address);
Result<EnteredLoginParam> login_param_from_login_qr(std::string_view address,
                                                    const LoginOptions& options);
// A scanned login code may not weaken the connection's security: plain connections and
// invalid certificates are what a user types, never what a code decides.
Result<void> check_login_options_safe(const LoginOptions& options);
async::Task<EnteredLoginParam> create_account_from_qr(Context& ctx, std::string text);
// n letters and digits from a secure random source.
std::string random_alphanumeric(size_t n);

// "AVBACKUP4:" + token + "&" + node address JSON, for a Backup2 value only.
Result<std::string> format_backup_qr(const Qr& qr);

}  // namespace avelin
