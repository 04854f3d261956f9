// The whole parse of a received mail, on an account with a configured address and key: it
// must never crash, and a parse that succeeds leaves at least one part or a read receipt,
// with texts in valid UTF-8.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "base/text.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "mimeparser/mime_parser.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

avelin::Context& context() {
  static avelin::ContextRef ctx = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "avfuzz-XXXXXX").string();
    check(mkdtemp(dir.data()) != nullptr);
    auto c = avelin::Context::new_opened(std::filesystem::path(dir) / "db.sqlite", 1, {}, {});
    check(c.has_value());
    check((*c)->set_config(avelin::Config::ConfiguredAddr, "me@example.org").has_value());
    auto email = avelin::EmailAddress::parse("me@example.org");
    auto pair = avelin::build_new_keypair(*email, 1700000000);
    check(pair && avelin::save_self_keypair(**c, *pair).has_value());
    return *c;
  }();
  return *ctx;
}

// Attachments land in the blob folder; keep it from filling the disk.
void sweep_blobs(avelin::Context& ctx) {
  static unsigned runs = 0;
  if (++runs % 500) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ctx.get_blobdir(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& ctx = context();
  auto m = avelin::ParsedMessage::parse(ctx, std::span(data, size));
  if (m) {
    check(!m->parts.empty() || !m->read_receipts.empty());
    for (const auto& p : m->parts)
      check(avelin::text::is_valid_utf8(p.text));
    check(m->timestamp_sent <= m->timestamp_rcvd + 60);
  } else {
    check(!m.error().to_string().empty());
  }
  sweep_blobs(ctx);
  return 0;
}
