// The QR decoder's worker in the running program: under the main window's policy it loads
// from the interface's own origin and answers an image; a worker made from a blob is refused.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

TEST(ShellQrWorker, LoadsFromOurOriginOnlyAndAnswers) {
  auto f = Folders::make("qr-worker");
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  // The decodes run one after the other. Each resolves to an object holding the answer if the
  // worker replies, and to a string if the constructor throws, an error event comes or 20 seconds
  // pass, so the type alone tells a reply from a failure. The violation listener is in place
  // before the first worker is made, so that no report is missed.
  json::value r = page_eval(f, R"js(
    // a white 16x16 picture: no code in it, so the answer is null
    const decode = url => new Promise(resolve => {
      let worker
      try { worker = new Worker(url) } catch (e) { resolve('refused: ' + e.name); return }
      const end = value => { worker.terminate(); resolve(value) }
      worker.onmessage = e => end({ answer: e.data })
      worker.onerror = e => { e.preventDefault(); end('error event') }
      // a bound, so that a worker that never starts fails the test instead of hanging it
      setTimeout(() => end('no answer'), 20000)
      const pixels = new Uint8ClampedArray(16 * 16 * 4).fill(255)
      worker.postMessage({ data: pixels.buffer, width: 16, height: 16 }, [pixels.buffer])
    })
    const violations = []
    const reported = new Promise(resolve => document.addEventListener('securitypolicyviolation', e => {
      violations.push(e.violatedDirective)
      if (e.violatedDirective.startsWith('worker-src')) resolve()
    }))
    const own = await decode(new URL('./qr-decoder.js', document.baseURI))
    const blob = await decode(URL.createObjectURL(new Blob(['onmessage = () => postMessage("ran")'], { type: 'text/javascript' })))
    // The report comes as a task of its own after the refusal, on a busy page well after a
    // timer of no delay; bounded, so that a missing report fails the test instead of hanging it.
    await Promise.race([reported, new Promise(r => setTimeout(r, 20000))])
    return { own, blob, violations }
  )js");
  const auto& o = r.as_object();
  ASSERT_TRUE(o.at("own").is_object()) << json::serialize(r);
  EXPECT_TRUE(o.at("own").as_object().at("answer").is_null()) << json::serialize(r);
  // A blob worker that ran would come back as an object with the answer "ran"; a throw and an
  // error event both give a string.
  EXPECT_FALSE(o.at("blob").is_object()) << json::serialize(r);
  // A timeout gives a string too, so the policy's own report is also required. Searching the
  // serialized list allows other violations beside it.
  EXPECT_NE(json::serialize(o.at("violations")).find("worker-src"), std::string::npos) << json::serialize(r);
}
