// The receiving side of the transfer: connects to the device that shows the backup QR
// code, proves itself with the code's token and imports the account as it arrives.
#pragma once

#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "imex/transfer/transfer_stream.hpp"
#include "qr/qr.hpp"

namespace avelin {

class Context;

// The whole reception as the account's ongoing process; a stop ends it with "Backup
// reception canceled". Ends with ImexProgress 1000 or 0.
async::Task<void> receive_backup(Context& ctx, Qr qr,
                                 const TransferNet& net = default_transfer_net());

}  // namespace avelin
