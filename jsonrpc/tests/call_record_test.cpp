// The call record as the API writes it: members in byte order, the state tagged by "kind",
// a duration only for a completed call, and no video for an offer that is no SDP.
#include <gtest/gtest.h>

#include "api/types/calls.hpp"
#include "support/samples.hpp"

namespace avelin::api {
namespace {

TEST(CallRecord, StatesAndOffers) {
  CallInfo call;
  call.place_call_info = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP 96\r\n";
  EXPECT_EQ(testing::written("CallInfo", build_call_info_record(call, CallState{CallStateKind::Completed, 61})),
            R"({"hasVideo":true,"sdpOffer":"v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP 96\r\n",)"
            R"("state":{"duration":61,"kind":"Completed"}})");
  call.place_call_info = "no offer";
  EXPECT_EQ(testing::written("CallInfo", build_call_info_record(call, CallState{CallStateKind::Declined, 0})),
            R"({"hasVideo":false,"sdpOffer":"no offer","state":{"kind":"Declined"}})");
}

}  // namespace
}  // namespace avelin::api
