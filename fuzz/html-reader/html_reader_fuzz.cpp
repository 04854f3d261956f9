// The lenient HTML reader on arbitrary bytes: every event moves forward, nothing points
// outside the input, and attributes and references read without fault in both modes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "html/entities.hpp"
#include "html/reader.hpp"

namespace {

// Compares addresses, not text, so a view into a copy fails. An empty view passes wherever it
// points.
bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin::html;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Reader r(in);
  size_t last = 0;
  for (Event e = r.next(); e.kind != EventKind::Eof; e = r.next()) {
    // The position must grow with each event, the first included, so the loop ends after at most
    // in.size() events.
    if (r.position() <= last || r.position() > in.size()) std::abort();
    last = r.position();
    if (!inside(e.name, in) || !inside(e.attrs, in) || !inside(e.content, in)) std::abort();
    if (e.kind == EventKind::GeneralRef) {
      if (e.name.starts_with('#'))
        (void)numeric_reference(e.name);
      else
        (void)named_reference(e.name);
    }
    if (e.kind == EventKind::StartTag || e.kind == EventKind::EmptyTag) {
      for (AttrMode mode : {AttrMode::Xml, AttrMode::Html}) {
        Attributes a(e.attrs, mode);
        // An empty optional ends the attributes, while an item holding an error is skipped and
        // reading goes on.
        while (auto item = a.next())
          if (*item) {
            // The bound here is the tag's own attribute text, tighter than the whole input.
            if (!inside((*item)->key, e.attrs) || !inside((*item)->value, e.attrs)) std::abort();
            (void)unescape((*item)->value);
          }
      }
    }
  }
  return 0;
}
