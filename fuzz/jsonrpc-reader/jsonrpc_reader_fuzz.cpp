// API input comes from the web interface and, through it, from whatever a page or a peer
// managed to put there: every reader must answer any bytes with a value or an error, never
// crash, never read past the tokens of the text. What reads must also survive being written
// and read again.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/types/account.hpp"
#include "api/types/chat.hpp"
#include "api/types/json_reader.hpp"
#include "api/types/json_writer.hpp"
#include "api/types/message.hpp"
#include "fuzz_check.hpp"

using avelin::fuzz::check;
using namespace avelin::api;

namespace {

template <class F>
void each_reader(const JsonTape& tape, F&& f) {
  f([](JsonIn& in) { return read_u32(in).has_value(); });
  f([](JsonIn& in) { return read_i64(in).has_value(); });
  f([](JsonIn& in) { return read_f64(in).has_value(); });
  f([](JsonIn& in) { return read_bool(in).has_value(); });
  f([](JsonIn& in) { return read_string(in).has_value(); });
  f([](JsonIn& in) { return read_bytes(in).has_value(); });
  f([](JsonIn& in) { return read_list(in, read_u32).has_value(); });
  f([](JsonIn& in) { return read_pair(in, read_f64, read_string).has_value(); });
  f([](JsonIn& in) { return read_id_map(in, read_string).has_value(); });
  f([](JsonIn& in) { return read_string_map(in, [](JsonIn& v) { return read_optional(v, read_string); }).has_value(); });
  f([](JsonIn& in) { return read_optional_location(in).has_value(); });
  f([](JsonIn& in) { return read_securejoin_source(in).has_value(); });
  f([](JsonIn& in) { return read_securejoin_ui_path(in).has_value(); });
  f([](JsonIn& in) { return read_viewtype_api(in).has_value(); });
  f([](JsonIn& in) { return MessageData::read(in).has_value(); });
  f([](JsonIn& in) {
    auto m = ApiMuteDuration::read(in);
    if (m) (void)m->to_core();
    return m.has_value();
  });
  f([&](JsonIn& in) {
    auto p = avelin::api::EnteredLoginParam::deserialize_api(in);
    if (!p) return false;
    // Written and read again, the record is the same.
    auto again = parse_json(write_sorted(p->to_json()));
    check(again.has_value());
    JsonIn back(*again);
    auto q = avelin::api::EnteredLoginParam::deserialize_api(back);
    check(q.has_value() && *q == *p);
    return true;
  });
  (void)tape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tape = parse_json(text);
  if (!tape) {
    check(!tape.error().to_string().empty());
    return 0;
  }
  check(!tape->tokens.empty());
  each_reader(*tape, [&](auto read) {
    JsonIn in(*tape);
    bool ok = read(in);
    // A reader that succeeds has consumed exactly the one value.
    if (ok) check(in.pos() == tape->tokens.size());
    check(in.pos() <= tape->tokens.size());
  });
  // The generic reader gives a tree that writes back to an equal tree, in both orders.
  JsonIn in(*tape);
  auto v = read_value(in);
  check(v.has_value());
  for (const std::string& w : {write_sorted(*v), write_fixed(*v)}) {
    auto again = parse_json(w);
    check(again.has_value());
    JsonIn back(*again);
    auto v2 = read_value(back);
    check(v2.has_value() && write_sorted(*v2) == write_sorted(*v));
  }
  return 0;
}
