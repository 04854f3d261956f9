// The HTML view is made from mail bytes that peers sent: it must never crash, and since the
// text parts are read as UTF-8 and the page declares that charset, what comes out must be
// valid UTF-8. The plain-text renderer is also fed the raw bytes directly: it always gives a
// complete page, and keeps valid UTF-8 valid.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "context/context.hpp"
#include "fuzz_check.hpp"
#include "message/html_view.hpp"

using avelin::fuzz::check;

namespace {

constexpr std::string_view kDocStart = "<!DOCTYPE html>\n<html><head>\n";
constexpr std::string_view kDocEnd = "</body></html>\n";

avelin::Context& context() {
  // Only used for warnings; the database is never opened.
  static avelin::Context ctx("/nonexistent/avelin-fuzz/db.sqlite");
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto view = avelin::HtmlViewParser::parse(context(), std::span(data, size));
  if (view) {
    check(avelin::text::is_valid_utf8(view->html));
    if (view->plain) check(avelin::text::is_valid_utf8(view->plain->text));
  } else {
    check(!view.error().to_string().empty());
  }

  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  avelin::PlainTextPart plain{std::string(text), (data[0] & 1) != 0, (data[0] & 2) != 0};
  std::string html = plain.to_html();
  check(html.starts_with(kDocStart) && html.ends_with(kDocEnd));
  if (avelin::text::is_valid_utf8(text)) check(avelin::text::is_valid_utf8(html));
  return 0;
}
