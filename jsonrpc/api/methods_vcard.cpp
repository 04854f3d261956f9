// The methods of the API about vCards: reading cards from files and texts, importing them,
// writing contacts as a card, and a card of chosen contacts as a chat's draft.
#include <boost/asio/awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/contact.hpp"
#include "async/runtime.hpp"
#include "base/text.hpp"
#include "blob/blob.hpp"
#include "chat/chat_lists.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "message/message.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// The whole file as UTF-8 text, read on the blocking pool; bad bytes fail, none replaced.
async::Task<std::string> read_utf8_file(std::string path) {
  auto job = [path = std::move(path)]() -> Result<std::string> {
    // Binary mode keeps line ends as they are in the file, so the check below sees the real bytes.
    std::ifstream in(path, std::ios::binary);
    // errno is read right after the failed open, before another call can change it.
    if (!in) return fail(std::string(std::strerror(errno)) + ": " + path);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function named text. An empty file gives an empty string, which passes the UTF-8
    // check.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(std::string(std::strerror(errno)) + ": " + path);
    // The local string does not hide the namespace of the same name: before "::" only namespaces
    // and types are looked up.
    if (!text::is_valid_utf8(text)) return fail("invalid utf-8 sequence in " + path);
    return text;
  };
  co_return co_await async::spawn_blocking(std::move(job));
}

// Needs no account and imports nothing, so it suits a preview before import_vcard. A text without
// cards gives an empty array.
async::Task<json::value> m_parse_vcard(RpcApi&, std::string path) {
  auto read = read_utf8_file(std::move(path));
  AV_CO_TRY(std::string text, co_await std::move(read));
  json::array out;
  for (const VcardContact& card : contact_tools::parse_vcard(text)) out.push_back(vcard_contact_to_rpc(card));
  co_return out;
}

async::Task<json::value> m_import_vcard(RpcApi&, Account ctx, std::string path) {
  auto read = read_utf8_file(std::move(path));
  // The file is read and checked completely before the import starts, so an unreadable file or one
  // with bad bytes imports nothing.
  AV_CO_TRY(std::string text, co_await std::move(read));
  co_return contact_ids_json(import_vcard(*ctx, text));
}

// Does the same as import_vcard for a card the caller already holds as text, without a file.
async::Task<json::value> m_import_vcard_contents(RpcApi&, Account ctx, std::string vcard) {
  co_return contact_ids_json(import_vcard(*ctx, vcard));
}

async::Task<json::value> m_make_vcard(RpcApi&, Account ctx, std::vector<ContactId> contacts) {
  auto make = make_vcard(*ctx, contacts);
  AV_CO_TRY(std::string card, co_await std::move(make));
  co_return card;
}

// Replaces the file of an existing message with a new card and makes that message the draft of its
// own chat. The message changes in memory first, so an error before chat_set_draft leaves the
// stored one as it was.
async::Task<json::value> m_set_draft_vcard(RpcApi&, Account ctx, MsgId msg_id, std::vector<ContactId> contacts) {
  std::vector<ContactId> ids = contacts;
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  if (msg.viewtype != Viewtype::File && msg.viewtype != Viewtype::Vcard)
    co_return fail("Wrong viewtype for vCard: " + std::string(viewtype_name(msg.viewtype)));
  auto make = make_vcard(*ctx, std::move(ids));
  AV_CO_TRY(std::string card, co_await std::move(make));
  constexpr std::string_view kName = "vcard.vcf";
  // A view of the string's bytes without a copy; card must stay alive and unchanged until the blob
  // has been written.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(card.data()), card.size());
  AV_CO_TRY(BlobObject blob, BlobObject::create_and_deduplicate_from_bytes(*ctx, bytes, kName));
  // File names the stored blob, Filename is the name shown to people. The old MimeType belonged to
  // the previous file and would be wrong for the card, so it is removed.
  msg.param.set(Param::File, blob.as_name());
  msg.param.set(Param::Filename, kName);
  msg.param.remove(Param::MimeType);
  AV_CO_CHECK(chat_set_draft(*ctx, msg.chat_id, &msg));
  co_return nullptr;
}

}  // namespace

// parse_vcard is the one entry without accountId, as its handler takes no Account.
void append_vcard_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_parse_vcard>("parse_vcard", {"path"}, array(ref("VcardContact"))));
  t.push_back(method<&m_import_vcard>("import_vcard", {"accountId", "path"}, array(contact_id())));
  t.push_back(method<&m_import_vcard_contents>("import_vcard_contents", {"accountId", "vcard"}, array(contact_id())));
  t.push_back(method<&m_make_vcard>("make_vcard", {"accountId", "contacts"}, string()));
  t.push_back(method<&m_set_draft_vcard>("set_draft_vcard", {"accountId", "msgId", "contacts"}, null_t()));
}

}  // namespace avelin::api
