// What the API tests share: running the core's coroutines, and keeping every record and
// event they build, so that the schema check can validate them against both schema sets.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "api/types/json_reader.hpp"
#include "api/types/json_writer.hpp"
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "test_support/test_net.hpp"

namespace avelin::testing {

// Appends the written record as one line to "<AVELIN_API_SAMPLES>/<definition>.jsonl";
// nothing when the variable is unset.
void keep_sample(std::string_view definition, const boost::json::value& v);

// The record as the API writes it, kept as a sample of `definition`.
std::string written(std::string_view definition, const boost::json::value& v);

template <class X>
auto run(boost::asio::awaitable<X> a) {
  return async::block_on(test_runtime(), std::move(a));
}

// The value, or a test failure with the error text.
template <class T>
T expect_ok(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    return T{};
  }
  return std::move(*r);
}

// Parses `text` and hands the first value to `read`; the error text or "" on success.
template <class F>
std::string read_error(std::string_view text, F&& read) {
  auto tape = api::parse_json(text);
  if (!tape) return tape.error().to_string();
  api::JsonIn in(*tape);
  auto r = read(in);
  return r ? std::string() : r.error().to_string();
}

}  // namespace avelin::testing
