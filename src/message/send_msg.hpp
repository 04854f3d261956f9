// What the folders below the sending pipeline ask of it: sending a message they composed
// and making an attachment ready. The pipeline defines both ("send/send_msg.cpp",
// "send/msg_blob.cpp"); including this header pulls in none of its headers.
#pragma once

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
class Message;

// Stores the message as pending in the chat (a draft of that chat keeps its row), queues
// its mail and wakes the SMTP loop. Fails with "Cannot send to <chat>: <reason>" when the
// chat refuses it. Once the mail is queued the send counts as done: later problems are
// logged only.
async::Task<MsgId> send_msg(Context& ctx, ChatId chat_id, Message& msg);

// The message's file must already be a blob ("$BLOBDIR/..."); nothing is copied from
// elsewhere. Changes the message in memory; a message that has a row gets its parameters
// written back once its size is known. Blocks (file reads, recoding).
Result<void> prepare_msg_blob(Context& ctx, Message& msg);

}  // namespace avelin
