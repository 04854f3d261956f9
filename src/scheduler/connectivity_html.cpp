// The connectivity page of an account (watched folders, outgoing mail, storage of each
// transport) and the test with which the background fetch waits for the running loops.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <cstdio>

#include "async/task_fwd.hpp"
#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "scheduler/scheduler.hpp"
#include "scheduler/server_state.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/text_tools.hpp"
#include "transport/transports.hpp"

namespace avelin {

namespace {

using K = DetailedConnectivity::Kind;

std::string stock(const Context& ctx, StockMessage id) {
  return stock_translated(ctx.stock_strings(), id);
}

// Ends with the opening body tag, which get_connectivity_html closes on each path that returns a
// page. The class names are those written by connectivity_dot_html and bar_html, so they have to
// change together.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"UTF-8\" />\n"
    "<meta name=\"viewport\" content=\"initial-scale=1.0; user-scalable=no\" />\n"
    "<style>\n"
    "ul { list-style-type: none; padding-left: 1em; }\n"
    ".dot { height: 0.9em; width: 0.9em; border: 1px solid #888; border-radius: 50%; "
    "display: inline-block; position: relative; left: -0.1em; top: 0.1em; }\n"
    ".bar { width: 90%; border: 1px solid #888; border-radius: .5em; margin-top: .2em; "
    "margin-bottom: 1em; position: relative; left: -0.2em; }\n"
    ".progress { min-width:1.8em; height: 1em; border-radius: .45em; color: white; "
    "text-align: center; padding-bottom: 2px; }\n"
    ".red { background-color: #f33b2d; }\n"
    ".green { background-color: #34c759; }\n"
    ".yellow { background-color: #fdc625; }\n"
    "</style>\n"
    "</head>\n"
    "<body>";

// Bytes in units of powers of 1024: "1.50 MiB", "1 GiB".
std::string size_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B",   "KiB", "MiB", "GiB", "TiB",
                                           "PiB", "EiB", "ZiB", "YiB"};
  long double v = static_cast<long double>(bytes);
  size_t unit = 0;
  // The test on `unit` keeps the index inside the table. A 64-bit byte count reaches about 16 EiB
  // at most, so the loop ends before the last units.
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  char buf[64];
  // Only exact whole values go without decimals: 2048 gives "2 KiB", 1536 gives "1.50 KiB", and
  // 1048577, just over one MiB, gives "1.00 MiB".
  if (v == std::floor(v))
    std::snprintf(buf, sizeof buf, "%.0Lf %s", v, kUnits[unit]);
  else
    std::snprintf(buf, sizeof buf, "%.2Lf %s", v, kUnits[unit]);
  return buf;
}

// Stops at the maximum instead of wrapping round, which would show a huge limit as a small one.
uint64_t kib_to_bytes(uint64_t kib) {
  return kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024;
}

std::string bar_html(uint64_t percent) {
  // The higher threshold is tested first; in the other order a percentage past both would come out
  // yellow.
  const char* colour = percent >= kQuotaWarnSecond  ? "red"
                       : percent >= kQuotaWarnFirst ? "yellow"
                                                    : "green";
  // Only the bar's width is capped: 130 percent fills the bar and is still written as "130%".
  const uint64_t width = std::min<uint64_t>(percent, 100);
  return "<div class=\"bar\"><div class=\"progress " + std::string(colour) +
         "\" style=\"width: " + std::to_string(width) + "%\">" + std::to_string(percent) +
         "%</div></div>";
}

// The storage lines of one transport's quota record.
std::string storage_lines(const Context& ctx, const std::optional<QuotaInfo>& info,
                          const std::string& domain) {
  if (!info) return "<li>" + stock(ctx, StockMessage::NotConnected) + "</li>";
  // A record can exist and hold an error, which is shown in place of the figures. This differs
  // from having no record, handled above, and from a record that lists no roots, handled below.
  if (!info->recent) return "<li>" + escape_html(info->recent.error().outermost()) + "</li>";
  const QuotaRoots& roots = *info->recent;
  if (roots.empty())
    return "<li>Warning: " + escape_html(domain) +
           " claims to support quota but gives no information</li>";
  std::string out;
  for (const auto& [root, resources] : roots) {
    for (const auto& r : resources) {
      out += "<li>";
      // The root's name helps only to tell several roots apart, so a single root or an unnamed one
      // goes to the log instead.
      if (roots.size() >= 2 && !root.empty()) {
        out += "<b>" + escape_html(root) + ":</b> ";
      } else {
        log_info(ctx, "connectivity: root name hidden: \"" + root + "\"");
      }
      const std::string used = stock(ctx, StockMessage::PartOfTotalUsed);
      // STORAGE figures come in units of 1024 bytes and are shown as sizes; other resources are
      // plain counts. A name that is not known here comes from the server and is escaped.
      if (r.name == "STORAGE") {
        out += stock_replace2(stock_replace1(used, size_text(kib_to_bytes(r.usage))),
                              size_text(kib_to_bytes(r.limit)));
      } else {
        const std::string label =
            r.name == "MESSAGE" ? stock(ctx, StockMessage::Messages) : escape_html(r.name);
        out += "<b>" + label + ":</b> " +
               stock_replace2(stock_replace1(used, std::to_string(r.usage)),
                              std::to_string(r.limit));
      }
      // Usage and limit go in as reported: both have the same unit, so the ratio needs no
      // conversion.
      out += bar_html(quota_percent(r.usage, r.limit));
      out += "</li>";
    }
  }
  return out;
}

}  // namespace

// The error text is put in as it is. The result is plain text, and get_connectivity_html escapes
// it when adding it to the page.
std::string DetailedConnectivity::status_text(const Context& ctx) const {
  switch (kind) {
    case K::Error:
      return stock_replace1(stock(ctx, StockMessage::ConnectivityError), error);
    case K::Uninitialized:
      return "Not started";
    case K::Connecting:
      return stock(ctx, StockMessage::Connecting);
    case K::Preparing:
    case K::Working:
      return stock(ctx, StockMessage::Updating);
    case K::InterruptingIdle:
    case K::Idle:
      return stock(ctx, StockMessage::Connected);
    case K::NotConfigured:
      break;
  }
  return "Not configured";
}

// Words the same states for sending: an idle loop reads as the last message having gone out, and
// one not started as no recent attempt. The caller escapes this text too.
std::string smtp_status_text(const DetailedConnectivity& state, const Context& ctx) {
  switch (state.kind) {
    case K::Error:
      return stock_replace1(stock(ctx, StockMessage::ConnectivityError), state.error);
    case K::Uninitialized:
      return "You did not try to send a message recently.";
    case K::Connecting:
      return stock(ctx, StockMessage::Connecting);
    case K::Working:
      return stock(ctx, StockMessage::Sending);
    case K::Preparing:
    case K::InterruptingIdle:
    case K::Idle:
      return stock(ctx, StockMessage::LastMsgSentSuccessfully);
    case K::NotConfigured:
      break;
  }
  return "Not configured";
}

// Without running loops the answer is false. A loop in error counts as done, so that a failing
// server does not hold up the wait, while one not started or still connecting counts as busy.
async::Awaitable<bool> all_work_done(Context& ctx) {
  auto views = co_await ctx.scheduler().loop_views();
  if (!views) co_return false;
  // Copies of a store share its cell, so the loop below reads live states. Each is read under its
  // own lock, so the answer is not a snapshot of all loops at one instant.
  std::vector<ConnectivityStore> stores;
  for (auto& v : views->inbox) stores.push_back(v.store);
  for (auto& v : views->folders) stores.push_back(v.store);
  stores.push_back(views->smtp);
  for (const auto& s : stores) {
    const K k = s.get().kind;
    if (k != K::Error && k != K::Idle && k != K::NotConfigured) co_return false;
  }
  co_return true;
}

// Appends the sections in the order shown: proxy notice, incoming, outgoing, storage. A failure in
// one of the AV_CO_TRY steps gives up the whole page, while a folder name that cannot be read
// costs only its own line.
async::Task<std::string> Context::get_connectivity_html() {
  std::string page(kHead);
  AV_CO_TRY(bool proxy, get_config_bool(Config::ProxyEnabled));
  if (proxy) {
    page += "<h3>" + stock(*this, StockMessage::ProxyEnabled) + "</h3><ul><li>" +
            stock(*this, StockMessage::ProxyEnabledDescription) + "</li></ul>";
  }
  auto views = co_await scheduler().loop_views();
  // With no loops there is nothing to list; the page ends here but keeps the proxy notice added
  // above.
  if (!views) {
    page += "<h3>" + stock(*this, StockMessage::NotConnected) + "</h3>\n</body></html>\n";
    co_return page;
  }

  AV_CO_TRY(auto watched, watched_folder_config_keys(*this));
  page += "<h3>" + stock(*this, StockMessage::IncomingMessages) + "</h3><ul>";
  std::vector<SchedulerState::LoopView> loops = views->inbox;
  loops.insert(loops.end(), views->folders.begin(), views->folders.end());
  for (const auto& l : loops) {
    // Every meaning other than "Inbox" is treated as Mvbox.
    const FolderMeaning meaning = l.meaning == "Inbox" ? FolderMeaning::Inbox : FolderMeaning::Mvbox;
    std::optional<std::string> folder;
    // `folder` is set only if the key is watched and this transport has a name stored for it;
    // otherwise it stays empty and the loop gets no ordinary line.
    if (auto key = folder_meaning_to_config(meaning);
        key && std::find(watched.begin(), watched.end(), *key) != watched.end()) {
      auto name = get_transport_config(l.transport_id, *key);  // each server's own folder
      if (!name) {
        log_warn(*this, name.error().to_string());
      } else {
        folder = std::move(*name);
      }
    }
    // Read once, so that the dot and the text beside it agree even if the loop changes state
    // meanwhile.
    const DetailedConnectivity state = l.store.get();
    if (folder) {
      // Inboxes are labelled by host, which tells the servers apart; other folders by their own
      // name.
      const std::string& label = meaning == FolderMeaning::Inbox ? l.host : *folder;
      page += "<li>" + connectivity_dot_html(state) + " <b>" + escape_html(label) + ":</b> " +
              escape_html(state.status_text(*this)) + "</li>";
    } else if (meaning == FolderMeaning::Inbox && state.kind == K::Error) {
      // An inbox loop without a folder to show still gets a line when it failed, so that the error
      // is not lost.
      page += "<li>" + connectivity_dot_html(state) + " " + escape_html(state.status_text(*this)) +
              "</li>";
    }
  }
  // Deletions that were to go to the trash are expunged while the server has no trash
  // folder: the user should know, once per transport.
  std::vector<uint32_t> noted;
  // Several loops can belong to one transport; `noted` keeps the first and skips the rest.
  for (const auto& l : loops) {
    if (!l.trash_missing ||
        std::find(noted.begin(), noted.end(), l.transport_id) != noted.end())
      continue;
    noted.push_back(l.transport_id);
    page += "<li><span class=\"yellow dot\"></span> <b>" + escape_html(l.host) +
            ":</b> No trash folder found on the server: deleted messages are removed at "
            "once.</li>";
  }
  page += "</ul>";

  const DetailedConnectivity smtp = views->smtp.get();
  page += "<h3>" + stock(*this, StockMessage::OutgoingMessages) + "</h3><ul><li>" +
          connectivity_dot_html(smtp) + " " + escape_html(smtp_status_text(smtp, *this)) +
          "</li></ul>";

  // One storage section per transport, the primary's under the configured address.
  AV_CO_TRY(std::string addr, get_configured_addr());
  AV_CO_TRY(auto parsed, contact_tools::EmailAddress::parse(addr));
  AV_CO_TRY(auto primary, load_configured_transport(*this));
  std::vector<std::pair<uint32_t, std::string>> sections;
  for (const auto& l : views->inbox) {
    const bool is_primary = primary && primary->id == l.transport_id;
    sections.emplace_back(l.transport_id, is_primary ? parsed.domain : l.host);
  }
  // Moves the primary's section to the top and keeps the others in loop order: with primary 2, the
  // ids 1, 2, 3 become 2, 1, 3. Without a primary nothing moves.
  std::stable_partition(sections.begin(), sections.end(), [&](const auto& s) {
    return primary && s.first == primary->id;
  });
  // The page shows a storage section even when there are no inbox loops, with id 0 if there is no
  // primary either.
  if (sections.empty()) sections.emplace_back(primary ? primary->id : 0, parsed.domain);
  for (const auto& [transport_id, domain] : sections) {
    page += "<h3>" +
            escape_html(stock_replace1(stock(*this, StockMessage::StorageOnDomain), domain)) +
            "</h3><ul>";
    // A transport without a quota record gets the not-connected line from storage_lines.
    page += storage_lines(*this, server_records().quota(transport_id), domain);
    page += "</ul>";
  }
  page += "</body></html>\n";
  co_return page;
}

}  // namespace avelin
