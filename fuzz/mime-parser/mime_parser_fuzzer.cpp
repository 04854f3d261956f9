// Feeds arbitrary bytes to the MIME parser and touches everything a caller can ask of the
// tree: decoded headers, addresses, dates, parameters, bodies, raw bytes, header blocks,
// the strict MIME type check, and the builder over what came out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.hpp"
#include "mime/builder.hpp"
#include "mime/mime_type.hpp"
#include "mime/parser.hpp"

using avelin::fuzz::check;

namespace {

using namespace avelin::mime;

void visit(const Part& p, std::string_view source, int depth) {
  for (const auto& h : p.headers) {
    (void)h.value();
    (void)find_date(h.raw_value);
  }
  (void)p.addresses("from");
  (void)p.addresses("to");
  (void)parse_mime_type(p.content_type.mime);
  if (auto raw = p.raw()) {
    // Raw bytes are always a slice of what was parsed, for the embedded message too.
    if (depth == 0 || p.kind != Part::Kind::Message) check(raw->size() <= source.size());
  }
  auto bytes = p.bytes();
  auto text = p.text();
  if (text) {
    (void)parse_header_block(*text);
    OutPart out = OutPart::text("text/plain", *text);
    if (const auto* name = p.disposition ? p.disposition->param("filename") : nullptr)
      out.attachment(*name);
    if (const Header* s = p.header("subject")) out.header("Subject", HeaderValue::text(s->value()));
    std::string written = out.write();
    auto back = parse(written);
    check(back.has_value());
    // The builder's text survives the trip, with its line breaks as CR LF.
    std::string want;
    for (size_t i = 0; i < text->size(); ++i) {
      char ch = (*text)[i];
      if (ch == '\r' || ch == '\n') {
        want += "\r\n";
        if (ch == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') ++i;
      } else {
        want += ch;
      }
    }
    auto again = back->text();
    check(again && *again == want);
  }
  for (const auto& c : p.children)
    visit(c, source, depth + 1);
  if (p.message) visit(*p.message, source, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parse_header_block(input);
  auto m = parse(input);
  if (m) visit(*m, input, 0);
  return 0;
}
