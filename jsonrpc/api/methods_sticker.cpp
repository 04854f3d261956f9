// The methods of the API the desktop interface uses directly: sticker collections in the
// account's folder, and sending or drafting a message from loose arguments.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <map>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/message.hpp"
#include "async/runtime.hpp"
#include "base/text.hpp"
#include "chat/chat_lists.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"

namespace avelin::api {

namespace json = boost::json;
namespace fs = std::filesystem;

// The name becomes one folder directly below the stickers folder, so whatever could lead out of
// that folder, or be refused by a file system, is turned down here. The length is counted in
// bytes: 255 pass and 256 do not, so a name in non-Latin letters reaches the limit with fewer
// characters.
bool is_valid_collection_name(std::string_view name) {
  if (name.empty() || name.size() >= 256) return false;
  // As a path part, "." would mean the stickers folder itself and ".." its parent.
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  // Windows drops a dot or space at the end of a name, so the folder on disk would differ from the
  // name asked for.
  if (name.back() == '.' || name.back() == ' ') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Compared as unsigned: where char is signed, the bytes of a multi-byte letter would be
    // negative and count as below 0x20.
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Refusing both kinds of slash keeps the name a single path part, so "cats/new" fails here.
    if (c < 0x20 || std::string_view("/?<>\\:*|\"").find(char(c)) != std::string_view::npos) return false;
    // U+0080 to U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  // Device names of other systems, alone or before a dot.
  std::string stem = text::ascii_lower(name.substr(0, name.find('.')));
  // The whole stem is compared: "CON.old" has the stem "con" and is refused, "console" passes.
  // Without a dot, substr gets npos and the stem is the full name.
  for (std::string_view reserved : {"con", "prn", "aux", "nul"})
    if (stem == reserved) return false;
  // "com1" and "LPT9" are refused; "com10" has five characters and "comx" no digit, so both pass.
  // The size test comes first so that stem[3] exists.
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' &&
      stem[3] <= '9')
    return false;
  return true;
}

// The saved name: the message id and the file's extension, the extension only when it is 1
// to 8 ASCII letters or digits: the sender chose it, and it ends up in a local path.
std::string sticker_file_name(MsgId id, std::string_view file_name) {
  // The id alone is already a complete name, so every early return below can hand it back. For
  // message 42, "cat.webp" gives "42.webp", while "cat" and "cat." give "42".
  std::string out = std::to_string(id_value(id));
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return out;
  // Taken after the last dot: "a.tar.gz" yields "gz", and "x.png/../y" yields "/y", whose slash
  // then drops the extension.
  std::string_view ext = file_name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return out;
  // The ranges are written out so that the result does not depend on the locale, as it would with
  // isalnum.
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return out;
  return out + "." + std::string(ext);
}

namespace {

Result<fs::path> sticker_folder(const Context& ctx) {
  // The stickers folder lies beside the blob folder: "acc/blobs" leads to "acc/stickers". A blob
  // path of a single part has an empty parent, and without the check below the result would be
  // relative to the working directory.
  fs::path account = ctx.get_blobdir().parent_path();
  if (account.empty()) return fail("account folder not found");
  return account / "stickers";
}

// An existing folder is no error for create_directories, so this may run before every access.
// Success is read from ec and not from the returned bool, which is also false when there was
// nothing to create.
Result<void> create_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail("cannot create " + text::quoted(p.string()) + ": " + ec.message());
  return ok();
}

async::Task<fs::path> ensure_sticker_folder(const Context& ctx) {
  AV_CO_TRY(fs::path folder, sticker_folder(ctx));
  // The job gets its own copy of the path, because folder is still needed for the return value.
  auto job = [folder] { return create_folder(folder); };
  AV_CO_CHECK(co_await async::spawn_blocking(std::move(job)));
  co_return folder;
}

async::Task<json::value> m_misc_get_sticker_folder(RpcApi&, Account ctx) {
  auto ensure = ensure_sticker_folder(*ctx);
  AV_CO_TRY(fs::path folder, co_await std::move(ensure));
  std::string s = folder.string();
  // A file system path may hold arbitrary bytes, but a JSON string must be Unicode, so such a path
  // is an error and not a damaged string.
  if (!text::is_valid_utf8(s)) co_return fail("path conversion to string failed");
  co_return s;
}

// The viewtype, the account folder and the collection name are checked before the disk is touched.
// The name check has to stay ahead of the line that joins the collection to the folder.
async::Task<json::value> m_misc_save_sticker(RpcApi&, Account ctx, MsgId msg_id, std::string collection) {
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  if (msg.viewtype != Viewtype::Sticker) co_return fail("message " + std::to_string(id_value(msg_id)) + " is not a sticker");
  AV_CO_TRY(fs::path folder, sticker_folder(*ctx));
  if (!is_valid_collection_name(collection)) co_return fail("illegal characters in collection name");
  fs::path target = folder / collection;
  // Read before msg is moved into the job below; afterwards msg no longer holds the message.
  std::optional<std::string> name = msg.get_filename();
  // The job borrows the context through this pointer, so ctx, held by this coroutine, has to
  // outlive the job. The coroutine waits for it at the end.
  const Context* c = &*ctx;
  auto job = [c, target, name, msg = std::move(msg)]() -> Result<void> {
    AV_CHECK(create_folder(target));
    if (!name) return fail("no file?");
    return save_msg_file(*c, msg, target / sticker_file_name(msg.id, *name));
  };
  AV_CO_CHECK(co_await async::spawn_blocking(std::move(job)));
  co_return nullptr;
}

// The comparison is case-sensitive and looks at the name alone, not at the contents.
bool is_sticker_file(std::string_view name) { return name.ends_with(".png") || name.ends_with(".webp"); }

// Maps each collection to the full paths of its stickers. Going through std::map makes the
// collections come out sorted by name; the paths inside one keep the order in which the directory
// delivers them.
Result<json::object> list_stickers(const fs::path& folder) {
  std::map<std::string, json::array> collections;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a link to a folder is not taken for a collection.
    // Loose files beside the collections are skipped as well.
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status)) continue;
    json::array files;
    // Shares ec with the outer loop: a failure in here ends this loop, then the outer one, and is
    // reported once after both.
    for (fs::directory_iterator f(it->path(), ec); !ec && f != end; f.increment(ec)) {
      auto fstatus = f->symlink_status(ec);
      if (ec) break;
      if (fs::is_directory(fstatus) || fs::is_symlink(fstatus)) continue;
      if (!is_sticker_file(f->path().filename().string())) continue;
      std::string path = f->path().string();
      // One path that is not UTF-8 fails the whole listing.
      if (!text::is_valid_utf8(path)) return fail("path conversion to string failed");
      files.emplace_back(path);
    }
    if (ec) break;
    // A folder without stickers gets no entry.
    if (!files.empty()) collections[text::repair_utf8(it->path().filename().string())] = std::move(files);
  }
  // A failed increment turns the iterator into the end iterator, so a loop that stopped early can
  // be told from a finished one only by ec.
  if (ec) return fail("cannot list " + text::quoted(folder.string()) + ": " + ec.message());
  json::object out;
  for (auto& [name, files] : collections) out[name] = std::move(files);
  return out;
}

async::Task<json::value> m_misc_get_stickers(RpcApi&, Account ctx) {
  // Creating the folder first lets an account that never saved a sticker get an empty object and
  // not an error from the listing.
  auto ensure = ensure_sticker_folder(*ctx);
  AV_CO_TRY(fs::path folder, co_await std::move(ensure));
  auto job = [folder] { return list_stickers(folder); };
  AV_CO_TRY(json::object out, co_await async::spawn_blocking(std::move(job)));
  co_return out;
}

// A message from the loose arguments of the two convenience methods.
async::Task<Message> loose_message(Context& ctx, std::optional<Viewtype> viewtype, std::optional<std::string> text,
                                   std::optional<std::string> file, std::optional<std::string> filename,
                                   std::optional<LatLon> location, std::optional<MsgId> quote) {
  // Fields that the caller left out stay empty, and to_core_message makes the message from what is
  // there.
  MessageData data;
  data.viewtype = viewtype;
  data.text = std::move(text);
  data.file = std::move(file);
  data.filename = std::move(filename);
  data.location = location;
  auto make = std::move(data).to_core_message(ctx);
  AV_CO_TRY(Message msg, co_await std::move(make));
  // The quote is loaded after the message is built. If that fails, the error leaves here before
  // either caller has sent or stored anything.
  if (quote) {
    AV_CO_TRY_CTX(Message quoted, Message::load_from_db(ctx, *quote), "message to quote could not be loaded");
    AV_CO_CHECK(msg.set_quoted_message(ctx, &quoted));
  }
  co_return msg;
}

async::Task<json::value> m_misc_send_msg(RpcApi&, Account ctx, ChatId chat, std::optional<std::string> text,
                                         std::optional<std::string> file, std::optional<std::string> filename,
                                         std::optional<LatLon> location, std::optional<MsgId> quote) {
  // No viewtype is passed on, as this method has no argument for it; misc_set_draft has one, but
  // takes no location.
  auto make = loose_message(*ctx, std::nullopt, std::move(text), std::move(file), std::move(filename), location, quote);
  AV_CO_TRY(Message msg, co_await std::move(make));
  auto send = send_msg(*ctx, chat, msg);
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  auto build = build_message_record(*ctx, sent);
  AV_CO_TRY(auto record, co_await std::move(build));
  // The message has been sent by now, so an error from here on does not mean that nothing went
  // out.
  if (!record) co_return fail("Just sent message does not exist");
  // A pair in the order of the declared result, the id first and then the full record, which
  // spares the caller a second request.
  co_return json::array{id_value(sent), std::move(*record)};
}

async::Task<json::value> m_misc_set_draft(RpcApi&, Account ctx, ChatId chat, std::optional<std::string> text,
                                          std::optional<std::string> file, std::optional<std::string> filename,
                                          std::optional<MsgId> quote, std::optional<Viewtype> viewtype) {
  auto make = loose_message(*ctx, viewtype, std::move(text), std::move(file), std::move(filename), std::nullopt, quote);
  AV_CO_TRY(Message msg, co_await std::move(make));
  AV_CO_CHECK(chat_set_draft(*ctx, chat, &msg));
  co_return nullptr;
}

async::Task<json::value> m_misc_send_draft(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(auto draft, chat_get_draft(*ctx, chat));
  // An empty optional means the chat has no draft, which is an error here since there is nothing
  // to send.
  if (!draft) co_return fail("chat with id " + std::to_string(id_value(chat)) + " doesn't have draft message");
  auto send = send_msg(*ctx, chat, *draft);
  AV_CO_TRY(MsgId sent, co_await std::move(send));
  co_return id_value(sent);
}

}  // namespace

// The names stand in the order of the C++ parameters after RpcApi&, so a changed parameter list
// needs the same change here.
void append_sticker_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_misc_get_sticker_folder>("misc_get_sticker_folder", {"accountId"}, string()));
  t.push_back(method<&m_misc_save_sticker>("misc_save_sticker", {"accountId", "msgId", "collection"}, null_t()));
  t.push_back(method<&m_misc_get_stickers>("misc_get_stickers", {"accountId"},
                                           json::object{{"type", "object"}, {"additionalProperties", array(string())}}));
}

void append_loose_message_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_misc_send_msg>("misc_send_msg", {"accountId", "chatId", "text", "file", "filename", "location", "quotedMessageId"},
                                       pair(msg_id(), ref("Message"))));
  // quotedMessageId comes before viewType, as in m_misc_set_draft; loose_message takes the two in
  // the other order.
  t.push_back(method<&m_misc_set_draft>("misc_set_draft", {"accountId", "chatId", "text", "file", "filename", "quotedMessageId", "viewType"},
                                        null_t()));
  t.push_back(method<&m_misc_send_draft>("misc_send_draft", {"accountId", "chatId"}, msg_id()));
}

}  // namespace avelin::api
