// The record of which API methods the tests on real accounts drove: every request that
// reached its method's body (success or the body's own failure) is noted by name in
// $AVELIN_API_COVERAGE/<pid>.txt, which the coverage check reads. Nothing is written when
// the variable is unset.
#pragma once

#include <string_view>

#include "api/dispatch.hpp"

namespace avelin::testing {

void note_driven(std::string_view method, const api::Outcome& outcome);

}  // namespace avelin::testing
