// What the user interface shows of a webxdc app instance, the files the running app loads,
// and the per-instance address under which the app knows the user.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "webxdc/webxdc_archive.hpp"

namespace avelin {

class Context;
class Message;

struct WebxdcAppInfo {
  std::string name;
  std::string icon;
  std::string document;
  std::string summary;
  std::string source_code_url;
  std::string request_integration;
  bool internet_access = false;
  std::string self_addr;
  uint64_t send_update_interval = 0;  // ms
  uint64_t send_update_max_size = 0;  // bytes
};

inline constexpr std::string_view kWebxdcDefaultIconName = "__webxdc__/default-icon.png";
inline constexpr std::string_view kWebxdcNewerVersionPage =
    "<!DOCTYPE html>This Webxdc requires a newer Avelin version.";
// The shown document name and info text are cut to these many characters.
inline constexpr size_t kWebxdcDocumentShownChars = 200;
inline constexpr size_t kWebxdcInfoShownChars = 1000;

std::span<const uint8_t> webxdc_default_icon();

// The SHA-256 digests (lower-case hex) of the archives of the program's own map app, as the
// shell knows them; only such an archive (or one installed as the map) becomes the map
// when sent to the chat with oneself. Empty until the shell sets them.
void set_own_map_archive_digests(std::vector<std::string> digests);
// Whether the instance's archive is one of them.
Result<bool> is_own_map_archive(const Context& ctx, const Message& msg);

// The message id in `webxdc_integration`, when set and a number.
Result<std::optional<uint32_t>> webxdc_integration_id(const Context& ctx);

// The manifest's name unless blank (a warning then), else the message's file name.
Result<std::string> webxdc_app_name(const Context& ctx, const Message& msg);

async::Task<WebxdcAppInfo> get_webxdc_info(Context& ctx, const Message& msg);
// The file at `name` (one leading "/" allowed): the built-in default icon, the notice page
// for a start page that needs a newer program, else the archive's entry.
Result<std::vector<uint8_t>> get_webxdc_blob(const Context& ctx, const Message& msg,
                                             std::string_view name);
// The same file to be read in pieces: the built-in texts as bytes, an entry as its reader.
struct WebxdcBlobSource {
  std::vector<uint8_t> bytes;
  std::optional<WebxdcEntryReader> entry;
};
Result<WebxdcBlobSource> open_webxdc_blob(const Context& ctx, const Message& msg, std::string_view name);
// SHA-256 of "<own fingerprint>-<Message-ID>" in lower-case hex: the same on every device
// with the same key, different for each app instance.
async::Task<std::string> get_webxdc_self_addr(Context& ctx, const Message& msg);

}  // namespace avelin
