// Capture in the running program: the main page reaches the microphone through the engine
// (voice messages), the engine's request being granted by the main view's permission rule.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

TEST(ShellMediaStream, MainPageMayAskForTheMicrophone) {
  auto f = Folders::make("media-stream");
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  json::value r = page_eval(f, R"js(
    const api = typeof navigator.mediaDevices?.getUserMedia
    let outcome = 'no api'
    if (api === 'function') {
      const ask = navigator.mediaDevices.getUserMedia({ audio: true }).then(
        stream => { stream.getTracks().forEach(t => t.stop()); return 'stream' },
        error => error.name)
      // a bound, so that an engine that never answers fails the test instead of hanging it
      outcome = await Promise.race([ask, new Promise(r => setTimeout(() => r('no answer'), 20000))])
    }
    return { api, audioContext: typeof AudioContext, outcome }
  )js");
  const auto& o = r.as_object();
  EXPECT_EQ(o.at("api"), "function") << json::serialize(r);
  EXPECT_EQ(o.at("audioContext"), "function") << json::serialize(r);
  // a machine without a microphone finds none (the engine says no device meets the request);
  // a refusal would be the permission's
  const std::string outcome(o.at("outcome").as_string());
  EXPECT_TRUE(outcome == "stream" || outcome == "NotFoundError" ||
              outcome == "OverconstrainedError" || outcome == "NotReadableError")
      << json::serialize(r);
}
