// The whole parse of a received mail, on an account with a configured address and key: it
// must never crash, and a parse that succeeds leaves at least one part or a read receipt,
// with texts in valid UTF-8.
#include <cstdint>
#include <span>

#include "base/text.hpp"
#include "fuzz_account.hpp"
#include "mimeparser/mime_parser.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& ctx = avelin::fuzz::account();
  auto m = avelin::ParsedMessage::parse(ctx, std::span(data, size));
  if (m) {
    check(!m->parts.empty() || !m->read_receipts.empty());
    for (const auto& p : m->parts)
      check(avelin::text::is_valid_utf8(p.text));
    check(m->timestamp_sent <= m->timestamp_rcvd + 60);
  } else {
    check(!m.error().to_string().empty());
  }
  avelin::fuzz::sweep_blobs(ctx);
  return 0;
}
