// Building an outgoing mail's recipients, members and keys.
#include <boost/asio/awaitable.hpp>

#include "mimefactory/mimefactory.hpp"

namespace avelin {

async::Task<OutgoingMimeBuilder> OutgoingMimeBuilder::for_message(Context& ctx,
                                                                  Message msg) {
  (void)ctx;
  (void)msg;
  co_return fail("not yet available");
}

async::Task<OutgoingMimeBuilder> OutgoingMimeBuilder::for_read_receipt(
    Context& ctx, ContactId contact, std::string rfc724_mid,
    std::vector<std::string> additional_msg_ids) {
  (void)ctx;
  (void)contact;
  (void)rfc724_mid;
  (void)additional_msg_ids;
  co_return fail("not yet available");
}

async::Task<RenderedMail> OutgoingMimeBuilder::render(OutgoingMimeBuilder builder, Context& ctx) {
  (void)builder;
  (void)ctx;
  co_return fail("not yet available");
}

}  // namespace avelin
