// The commands of an app window in the shell. The app and its account are always those of
// the calling window, never taken from the command's arguments, so an app cannot reach
// another app's updates or files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

struct WebxdcInstance {
  uint32_t account_id = 0;
  MsgId msg_id{};
};

// What the shell's window code provides.
class WebxdcWindows {
 public:
  virtual ~WebxdcWindows() = default;
  // The app instance of the window; an error for a window without one.
  virtual Result<WebxdcInstance> get_webxdc_instance_for_window(std::string_view window) const = 0;
  // The text an app window receives for an error of one of its commands.
  virtual std::string serialize_webxdc_error(const Error& error) const = 0;
};

// The open account of an id; null when there is none.
using WebxdcAccountLookup = std::function<std::shared_ptr<Context>(uint32_t account_id)>;

struct WebxdcCommandReply {
  bool ok = false;
  std::string text;  // the reply's JSON on success, else the error text for the app
};

// "send_webxdc_update" with {"statusUpdate": {...}}: replies null.
async::Task<WebxdcCommandReply> webxdc_command_send_update(const WebxdcWindows& windows,
                                                           const WebxdcAccountLookup& accounts,
                                                           std::string window,
                                                           std::string args_json);
// "get_webxdc_updates" with {"lastKnownSerial": n}: replies the answer text as a JSON string.
async::Task<WebxdcCommandReply> webxdc_command_get_updates(const WebxdcWindows& windows,
                                                           const WebxdcAccountLookup& accounts,
                                                           std::string window,
                                                           std::string args_json);
// A file the app's web view loads, by request path.
async::Task<std::vector<uint8_t>> webxdc_window_file(const WebxdcWindows& windows,
                                                     const WebxdcAccountLookup& accounts,
                                                     std::string window, std::string path);

}  // namespace avelin
