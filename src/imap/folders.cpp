// Folder discovery: classification by special-use attributes, then by name; the hierarchy
// delimiter; the move folder found or created; the folders the loops watch.
#include <array>
#include <boost/asio/awaitable.hpp>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"

namespace avelin {


namespace {

constexpr std::array<std::string_view, 19> kSpamNames = {
    "spam", "junk", "Correio electrónico não solicitado", "Correo basura", "Lixo", "Nettsøppel",
    "Nevyžádaná pošta", "No solicitado", "Ongewenst", "Posta indesiderata", "Skräp",
    "Wiadomości-śmieci", "Önemsiz", "Ανεπιθύμητα", "Спам", "垃圾邮件", "垃圾郵件", "迷惑メール", "스팸"};
constexpr std::array<std::string_view, 18> kTrashNames = {
    "Trash", "Bin", "Caixote do lixo", "Cestino", "Corbeille", "Papelera", "Papierkorb",
    "Papirkurv", "Papperskorgen", "Prullenbak", "Rubujo", "Κάδος απορριμμάτων", "Корзина",
    "Кошик", "ゴミ箱", "垃圾桶", "已删除邮件", "휴지통"};

bool ieq(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// Either setting alone is enough. With both off the answer depends on IsBrisko: the folder is
// watched unless that is set.
Result<bool> should_watch_mvbox(const Context& ctx) {
  AV_TRY(bool mvbox_move, ctx.get_config_bool(Config::MvboxMove));
  if (mvbox_move) return true;
  AV_TRY(bool only_mvbox, ctx.get_config_bool(Config::OnlyFetchMvbox));
  if (only_mvbox) return true;
  AV_TRY(bool brisko, ctx.get_config_bool(Config::IsBrisko));
  return !brisko;
}

std::string list_entry_debug(const imap_proto::ListData& e) {
  std::string s = "Name { attributes: [";
  for (size_t i = 0; i < e.attributes.size(); ++i) s += (i ? ", " : "") + e.attributes[i];
  s += "], delimiter: " + text::optional(e.delimiter) + ", name: " + text::quoted(e.name) + " }";
  return s;
}

}  // namespace

// Spam, Virtual and Unknown have no setting to be stored in, so prepare_folders treats them like
// no match and goes on to the name.
std::optional<Config> folder_meaning_to_config(FolderMeaning m) {
  switch (m) {
    case FolderMeaning::Inbox:
      return Config::ConfiguredInboxFolder;
    case FolderMeaning::Mvbox:
      return Config::ConfiguredMvboxFolder;
    case FolderMeaning::Trash:
      return Config::ConfiguredTrashFolder;
    default:
      return std::nullopt;
  }
}

// Compares the whole name, with case folded on both sides: "TRASH" is Trash, but "INBOX.Trash"
// stays Unknown because no parent is stripped.
FolderMeaning folder_meaning_by_name(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  if (lower == "inbox") return FolderMeaning::Inbox;
  for (auto n : kSpamNames)
    if (lower == unicode::to_lower(n)) return FolderMeaning::Spam;
  for (auto n : kTrashNames)
    if (lower == unicode::to_lower(n)) return FolderMeaning::Trash;
  return FolderMeaning::Unknown;
}

// The first attribute with a meaning decides and those without one are passed over: \HasNoChildren
// followed by \Trash gives Trash.
FolderMeaning folder_meaning_by_flags(const std::vector<std::string>& attributes) {
  // RFC 6154 attributes compare without case; the extension ones exactly.
  for (const auto& a : attributes) {
    if (ieq(a, "\\All") || ieq(a, "\\Flagged") || a == "\\Important") return FolderMeaning::Virtual;
    if (ieq(a, "\\Junk") || a == "\\Spam") return FolderMeaning::Spam;
    if (ieq(a, "\\Trash")) return FolderMeaning::Trash;
  }
  return FolderMeaning::Unknown;
}

Result<std::vector<Config>> watched_folder_config_keys(const Context& ctx) {
  std::vector<Config> keys{Config::ConfiguredInboxFolder};
  AV_TRY(bool mvbox, should_watch_mvbox(ctx));
  if (mvbox) keys.push_back(Config::ConfiguredMvboxFolder);
  return keys;
}

// A key without a stored value is skipped, so the result can be shorter than the key list, even
// empty; the inbox, when set, comes first.
Result<std::vector<std::string>> get_watched_folders(const Context& ctx, uint32_t transport_id) {
  AV_TRY(auto keys, watched_folder_config_keys(ctx));
  std::vector<std::string> out;
  for (Config k : keys) {
    AV_TRY(auto v, ctx.get_transport_config(transport_id, k));
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

async::Task<Session> Imap::prepare_folders(Context& ctx) {
  auto connected = co_await connect(ctx, false);
  if (!connected) {
    // Else the loop's store kept "connecting" for as long as the server stayed away.
    set_connectivity_error(connectivity, ctx, connected.error());
    co_return std::unexpected(std::move(connected).error());
  }
  Session session = std::move(*connected);
  // Each transport's server has folders of its own, configured once per transport.
  const std::string configured_key = transport_config_key("folders_configured", transport_id);
  AV_CO_TRY(auto configured, ctx.sql.get_raw_config_int(configured_key));
  // A stored 5 or more skips the discovery; a missing or lower number, such as 4, runs it. The
  // write at the end must use the same number.
  if (configured && *configured >= 5) co_return session;

  AV_CO_TRY(bool fix_brisko, ctx.get_config_bool(Config::FixIsBrisko));
  // The login's capability decides unless FixIsBrisko is set; then the stored IsBrisko setting
  // takes its place.
  bool brisko = session.capabilities().is_brisko;
  if (fix_brisko) {
    AV_CO_TRY(brisko, ctx.get_config_bool(Config::IsBrisko));
  }
  bool create_mvbox = true;
  if (brisko) {
    AV_CO_TRY(create_mvbox, ctx.get_config_bool(Config::MvboxMove));
  }

  auto listed = co_await session.list_folders();
  if (!listed) co_return fail(std::move(listed).error().context("list_folders failed"));
  std::string delimiter = ".";
  bool default_delimiter = true;
  std::map<Config, std::string> folder_configs;
  for (const auto& e : *listed) {
    log_info(ctx, "Scanning folder: " + list_entry_debug(e));
    // The first non-empty delimiter other than "." wins and later ones are ignored: ".", "/", "|"
    // in turn give "/".
    if (default_delimiter && e.delimiter && !e.delimiter->empty() && *e.delimiter != delimiter) {
      delimiter = *e.delimiter;
      default_delimiter = false;
    }
    // An attribute match overwrites what is there, while a name match only fills a gap. With "Bin"
    // listed first and then "Deleted" marked \Trash, the trash folder becomes "Deleted"; in the
    // reverse order it stays "Deleted".
    if (auto key = folder_meaning_to_config(folder_meaning_by_flags(e.attributes))) {
      folder_configs[*key] = e.name;
    } else if (auto nkey = folder_meaning_to_config(folder_meaning_by_name(e.name))) {
      folder_configs.try_emplace(*nkey, e.name);
    }
  }
  log_info(ctx, "Using \"" + delimiter + "\" as folder-delimiter.");

  // With "/" as delimiter the second candidate is "INBOX/Avelin", for servers that allow new
  // folders only below the inbox.
  const std::vector<std::string> candidates{"Avelin", "INBOX" + delimiter + "Avelin"};
  std::optional<std::string> mvbox;
  {
    // As a coroutine of its own, each failing step can return early and get the same error context
    // below. It captures by reference, so it must be awaited while these locals live.
    auto find = [&]() -> async::Task<std::optional<std::string>> {
      AV_CO_CHECK(co_await session.maybe_close_folder(ctx));
      for (const auto& c : candidates) {
        log_info(ctx, "Looking for MVBOX-folder \"" + c + "\"...");
        auto ex = co_await session.inner().examine(c);
        // A failed EXAMINE just moves on to the next candidate; if neither opens, the result is
        // empty rather than an error.
        if (!ex) continue;
        log_info(ctx, "MVBOX-folder " + text::quoted(c) + " successfully selected, using it.");
        // EXAMINE was sent past the session's own bookkeeping and opened the folder read-only. It
        // is therefore closed and the recorded selection cleared before select_with_uidvalidity
        // selects the folder through the session.
        AV_CO_CHECK(co_await session.inner().close());
        session.selected_folder.reset();
        AV_CO_TRY(bool selected, co_await session.select_with_uidvalidity(ctx, c, false));
        if (!selected) co_return fail("No MVBOX folder " + text::quoted(c) + "??");
        co_return std::optional<std::string>(c);
      }
      co_return std::optional<std::string>();
    };
    auto found = co_await find();
    if (!found) co_return fail(std::move(found).error().context("failed to configure mvbox"));
    mvbox = std::move(*found);
  }
  if (!mvbox && create_mvbox) {
    // Failing to create both candidates is not fatal: mvbox stays empty, its setting is not
    // written from it, and the rest is still configured.
    for (const auto& c : candidates) {
      auto made = co_await session.select_with_uidvalidity(ctx, c, true);
      if (made) {
        log_info(ctx, "MVBOX-folder " + c + " created.");
        mvbox = c;
        break;
      }
      log_warn(ctx, "Cannot create MVBOX-folder " + text::quoted(c) + ": " +
                        std::string(made.error().outermost()));
    }
  }

  // A default that the loop below replaces with the listed name when an inbox was recognised.
  AV_CO_CHECK(ctx.set_transport_config(transport_id, Config::ConfiguredInboxFolder, "INBOX"));
  if (mvbox) {
    log_info(ctx, "Setting MVBOX FOLDER TO " + *mvbox);
    AV_CO_CHECK(ctx.set_transport_config(transport_id, Config::ConfiguredMvboxFolder, *mvbox));
  }
  for (Config k : {Config::ConfiguredInboxFolder, Config::ConfiguredMvboxFolder,
                   Config::ConfiguredTrashFolder}) {
    auto it = folder_configs.find(k);
    if (it != folder_configs.end()) AV_CO_CHECK(ctx.set_transport_config(transport_id, k, it->second));
  }
  // Written last: a failing step before it leaves the marker unchanged, so the next call goes
  // through discovery again.
  AV_CO_CHECK(ctx.sql.set_raw_config_int(configured_key, 5));
  log_info(ctx, "FINISHED configuring IMAP-folders.");
  co_return session;
}

}  // namespace avelin
