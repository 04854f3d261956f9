// The core's types that the desktop shell holds or implements, by way of its facade
// (api/shell_facade.hpp): it includes no header of the core itself. Only the types: the
// shell does nothing with them but through the facade and the API.
#pragma once

#include "accounts/database_keys.hpp"  // the key store of the account databases, which the shell implements
#include "message/message.hpp"          // an app window's message, as loaded when it opened
#include "webxdc/status_update.hpp"     // an app's update, read from the page's value
#include "webxdc/webxdc_archive.hpp"    // an entry of an app's archive, read in pieces
#include "webxdc/webxdc_info.hpp"       // an app's info, and a file of it to be read
