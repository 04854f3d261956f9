/*
 * Carries the own secret key to another device in a message the user sends to themselves,
 * encrypted with a numeric setup code. On the sending side initiate_key_transfer draws the code,
 * has the key rendered into an HTML file, sends it and returns the code for the user to note. On
 * the receiving side continue_key_transfer checks the message, decrypts it with the typed code and
 * installs the key through set_self_key_from_armor. Both sides must use the code in the same
 * dashed form.
 */
#include "imex/setup_message.hpp"

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "async/runtime.hpp"
#include "base/text.hpp"
#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "e2ee/symmetric.hpp"
#include "imex/key_transfer.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "pgp/armor.hpp"
#include "send/send_msg.hpp"

namespace avelin {

namespace {

// A code from a broken random source would be no secret: better no code at all.
uint32_t secure_u32() {
  uint32_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) std::abort();
  return v;
}

constexpr std::string_view kSetupMessageSubject = "Autocrypt Setup Message";

// Stepping on by to.size() skips the text just put in; otherwise "\n" to "\r\n" would find its own
// newline again without end. from must not be empty.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// The key as armour with one header line.
std::string key_to_asc(const SecretKey& key) {
  std::string text = pgp::armor(pgp::ArmorKind::PrivateKey, key_to_bytes(key));
  // The first "-----\n" closes the BEGIN line, and 6 is its length, so the header lands at the
  // start of the next line. Without a match the text stays as it is.
  size_t end = text.find("-----\n");
  if (end != std::string::npos) text.insert(end + 6, "Autocrypt-Prefer-Encrypt: mutual\n");
  return text;
}

}  // namespace

// Nine groups of four digits joined by dashes, 44 characters in all. Draws of 60000 and above are
// repeated so that each group value has exactly six sources; taking all 65536 would favour 0000 to
// 5535. For example, 40007 gives "0007", while 60123 is drawn again.
std::string create_setup_code(const std::function<uint32_t()>& draw) {
  std::string code;
  for (int group = 0; group < 9; ++group) {
    uint32_t v = 0;
    do {
      v = draw() & 0xFFFF;
    } while (v >= 60000);
    if (group) code += '-';
    code += fmt::format("{:04}", v % 10000);
  }
  return code;
}

std::string create_setup_code() { return create_setup_code(secure_u32); }

// Brings typed input into the form create_setup_code produces, whatever separators were used:
// "1234 5678" becomes "1234-5678-". The sizes in the switch include the dashes already added, and
// the list ends at 39 so that a full code gets no trailing dash. The length is not checked.
std::string normalize_setup_code(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c < '0' || c > '9') continue;
    out += c;
    switch (out.size()) {
      case 4: case 9: case 14: case 19: case 24: case 29: case 34: case 39:
        out += '-';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string render_setup_html(std::string_view passphrase_begin, std::string_view encrypted) {
  // Line ends are converted before the header lines go in, because those already carry "\r\n" and
  // would get a second "\r".
  std::string armored = replace_all(std::string(encrypted), "\n", "\r\n");
  constexpr std::string_view kBegin = "-----BEGIN PGP MESSAGE-----";
  if (size_t at = armored.find(kBegin); at != std::string::npos)
    armored.replace(at, kBegin.size(),
                    fmt::format("{}\r\nPassphrase-Format: numeric9x4\r\nPassphrase-Begin: {}",
                                kBegin, passphrase_begin));
  const std::string body =
      "This is the Autocrypt Setup Message used to transfer your end-to-end setup between "
      "clients.\n\n    To decrypt and use your setup, open the message in an "
      "Autocrypt-compliant client and enter the setup code presented on the generating "
      "device.\n\n    If you see this message in a brisko client (Avelin Desktop, Avelin "
      "Android, Avelin iOS, ...), use \"Settings / Add Second Device\" instead.";
  const std::string html_body = replace_all(replace_all(body, "\r", ""), "\n", "<br>");
  return fmt::format(
      "<!DOCTYPE html>\r\n<html>\r\n  <head>\r\n    <title>{0}</title>\r\n  </head>\r\n  "
      "<body>\r\n    <h1>{0}</h1>\r\n    <p>{1}</p>\r\n    <pre>\r\n{2}\r\n</pre>\r\n  "
      "</body>\r\n</html>\r\n",
      kSetupMessageSubject, html_body, armored);
}

async::Task<std::string> render_setup_file(Context& ctx, std::string code) {
  // The first two digits travel unencrypted in the file as Passphrase-Begin, a hint to which code
  // belongs to it.
  std::string begin = code.substr(0, 2);
  auto load = self_secret_key(ctx);
  AV_CO_TRY(SecretKey key, co_await std::move(load));
  std::string asc = key_to_asc(key);
  auto encrypt = symm_encrypt(code, std::vector<uint8_t>(asc.begin(), asc.end()));
  AV_CO_TRY(std::string encrypted, co_await std::move(encrypt));
  co_return render_setup_html(begin, encrypted);
}

async::Task<std::string> initiate_key_transfer(Context& ctx) {
  std::string code = create_setup_code();
  auto render = render_setup_file(ctx, code);
  AV_CO_TRY(std::string file, co_await std::move(render));
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  AV_CO_TRY(BlobObject blob, BlobObject::create_and_deduplicate_from_bytes(ctx, bytes, kSetupFileName));
  AV_CO_TRY(ChatId chat, chat_id_for_contact(ctx, kSelfContactId));
  Message msg = Message::create(Viewtype::File);
  msg.subject = std::string(kSetupMessageSubject);
  msg.param.set(Param::File, blob.as_name());
  msg.param.set(Param::Filename, kSetupFileName);
  msg.param.set(Param::MimeType, kSetupMime);
  msg.param.set_cmd(SystemMessage::AutocryptSetupMessage);
  msg.param.set_int(Param::SecurejoinSwitch, 1);
  msg.param.set_int(Param::SetupMessageSwitch, 1);
  // Switched on before sending; if that fails, nothing is sent and no code is returned.
  AV_CO_CHECK(ctx.set_config_bool(Config::BccSelf, true));
  auto send = send_msg(ctx, chat, msg);
  AV_CO_CHECK(co_await std::move(send));
  co_return code;
}

async::Task<void> continue_key_transfer(Context& ctx, MsgId id, std::string typed_code) {
  // Ids up to 9 are refused before the database is asked.
  if (id_value(id) <= 9) co_return fail("wrong id");
  AV_CO_TRY(Message msg, Message::load_from_db(ctx, id));
  const std::string kNotSetup = "Message is no Autocrypt Setup Message.";
  if (!msg.is_setupmessage()) co_return fail(kNotSetup);
  // Anyone can send a file that looks like one; only the user's own message in the chat
  // with themselves may replace the own key.
  if (msg.from_id != kSelfContactId) co_return fail(kNotSetup);
  AV_CO_TRY(bool self_talk, chat_is_self_talk(ctx, msg.chat_id));
  if (!self_talk) co_return fail(kNotSetup);
  AV_CO_TRY(auto path, msg.get_file_path(ctx));
  if (!path) co_return fail(kNotSetup);
  auto bytes = read_file(ctx, *path);
  if (!bytes) {
    log_warn(ctx, fmt::format("Cannot read \"{}\" or file is empty: {}", path->string(),
                              bytes.error().to_string()));
    co_return fail(std::move(bytes).error());
  }
  std::string text(bytes->begin(), bytes->end());
  // The dashes are part of the passphrase used for encryption, so the typed code must be
  // normalized first.
  auto decrypt = symm_decrypt(normalize_setup_code(typed_code), std::move(text));
  AV_CO_TRY(std::vector<uint8_t> plain, co_await std::move(decrypt));
  std::string key_text(plain.begin(), plain.end());
  if (!text::is_valid_utf8(key_text)) co_return fail("the decrypted setup is no UTF-8 text");
  // The passphrase is empty because the setup code has already opened the outer layer. The work
  // blocks, so it runs through spawn_blocking, and the lambda owns the key text it needs there.
  auto install = [&ctx, key_text = std::move(key_text)] { return set_self_key_from_armor(ctx, key_text, ""); };
  AV_CO_CHECK(co_await async::spawn_blocking(std::move(install)));
  // Comes last, so a wrong code or a refused key leaves this setting unchanged.
  AV_CO_CHECK(ctx.set_config_bool(Config::BccSelf, true));
  co_return ok();
}

}  // namespace avelin
