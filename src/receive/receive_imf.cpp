#include "receive/receive_imf.hpp"

#include <boost/asio/awaitable.hpp>

#include "context/context.hpp"

namespace avelin {

// Declared for the fetch loop; the pipeline behind it follows.
async::Task<std::optional<ReceivedMessage>> receive_imf(Context& ctx, std::string rfc724_mid,
                                                        std::span<const uint8_t> raw, bool seen,
                                                        std::optional<uint32_t> partial) {
  (void)ctx, (void)rfc724_mid, (void)raw, (void)seen, (void)partial;
  co_return fail("receive_imf: not available yet");
}

}  // namespace avelin
