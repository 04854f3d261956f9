// What an app this device sends makes of the account's settings: the logging app and the
// map are known by the id of their message, so they are recorded once its row is written.
// Writing the row itself writes no setting.
#pragma once

#include "base/error.hpp"

namespace avelin {

class Context;
class Message;

// For a message whose row was just inserted: records it as the logging app or the map
// when it is one (anything else is left alone).
Result<void> note_sent_app(Context& ctx, Message& msg);

}  // namespace avelin
