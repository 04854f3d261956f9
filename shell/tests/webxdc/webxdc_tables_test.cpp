// The plain rules of webxdc windows: label, URLs, navigation filter, title, answers' headers
// and types, the bridge's template values, the command errors, the registry and the relays.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "state/webxdc_instances.hpp"
#include "webxdc_window/errors.hpp"
#include "webxdc_window/icon_path.hpp"
#include "webxdc_window/realtime_limits.hpp"
#include "webxdc_window/relay_event.hpp"
#include "webxdc/webxdc_info.hpp"
#include "webxdc_window/webxdc_scheme.hpp"
#include "webxdc_window/window_support.hpp"

namespace avelin::shell {
namespace {

// Fixed, so that the expected label below can be a literal; a generated secret would give another
// label on each run.
const std::string kSecret = "Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Ab3Z";

TEST(WebxdcWindow, LabelIsTheHashOfSecretAccountAndMessage) {
  // sha256("<secret>-1-10"), computed outside the program
  EXPECT_EQ(webxdc_window_label(kSecret, 1, 10),
            "webxdc:7DE14DF9739692F6F03C5EC1CC474E1530B7085E868B213CC8F32D930130800A");
  // Seven characters of "webxdc:" and the 64 hex digits of a SHA-256.
  EXPECT_EQ(webxdc_window_label(kSecret, 1, 10).size(), 71u);
  // The dashes in the hashed text matter: account 1 with message 10 and account 11 with message 0
  // would both end in "110" without them, and two apps would share a label.
  EXPECT_NE(webxdc_window_label(kSecret, 1, 10), webxdc_window_label(kSecret, 11, 0));
  EXPECT_NE(webxdc_window_label(kSecret, 1, 10), webxdc_window_label(generate_window_state_secret(), 1, 10));
}

TEST(WebxdcWindow, SecretsAreSixtyFourAlphanumerics) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto s = generate_window_state_secret();
    ASSERT_EQ(s.size(), 64u);
    // The cast is needed because std::isalnum is undefined for a negative value, which a plain
    // char can hold.
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    seen.insert(s);
  }
  // A set drops duplicates, so its size is 20 only if no two secrets were equal.
  EXPECT_EQ(seen.size(), 20u);
}

// The href is put behind the slash of the origin, so leading slashes can't name another host:
// "//evil.example/x" stays a path on localhost. Dot segments are resolved and stop at the root,
// which turns "../../../../etc/passwd" into /etc/passwd of the app, and percent escapes are kept
// as written.
TEST(WebxdcWindow, HrefBecomesAPlaceInsideTheAppOrigin) {
  struct Case {
    std::string href, url;
  } cases[] = {
      {"page.html#part", "webxdc://localhost/page.html#part"},
      {"?q=1", "webxdc://localhost/?q=1"},
      {"a/b/../c.html?x#y", "webxdc://localhost/a/c.html?x#y"},
      {"../../../../etc/passwd", "webxdc://localhost/etc/passwd"},
      {"//evil.example/x", "webxdc://localhost///evil.example/x"},
      {"/abs", "webxdc://localhost//abs"},
      {"x%20y.html", "webxdc://localhost/x%20y.html"},
  };
  for (const auto& c : cases) {
    auto u = webxdc_app_url(c.href);
    ASSERT_TRUE(u) << c.href;
    EXPECT_EQ(*u, c.url) << c.href;
    EXPECT_TRUE(same_scheme_host_port(webxdc_index_url(), *u)) << c.href;
  }
  EXPECT_EQ(webxdc_index_url(), "webxdc://localhost/index.html");
  // The path is replaced by /webxdc.js, while the query and the fragment are carried over.
  EXPECT_EQ(webxdc_close_target("webxdc://localhost/page.html?q#f"), "webxdc://localhost/webxdc.js?q#f");
}

TEST(WebxdcWindow, NavigationStaysOnSchemeHostAndPort) {
  // Scheme and host compare without regard to case. An address with a port differs from one
  // without, and text that is no URL gives false instead of an error.
  const std::string start = "webxdc://localhost/index.html";
  EXPECT_TRUE(same_scheme_host_port(start, "webxdc://localhost/other.html#x"));
  EXPECT_TRUE(same_scheme_host_port(start, "WEBXDC://LOCALHOST/"));
  for (const char* url : {"webxdc://localhost:8080/", "webxdc://other/", "https://localhost/index.html",
                          "data:text/html,hi", "about:blank", "http://127.0.0.1:9/", "not a url"})
    EXPECT_FALSE(same_scheme_host_port(start, url)) << url;
}

TEST(WebxdcWindow, TitleShortensDocumentAndName) {
  // The limit counts the characters kept, and the ellipsis comes on top of it: "abcd" cut to 3 is
  // four characters long. Text that just fits is left alone.
  EXPECT_EQ(truncate_with_ellipsis("abc", 3), "abc");
  EXPECT_EQ(truncate_with_ellipsis("abcd", 3), "abc\u2026");
  EXPECT_EQ(truncate_with_ellipsis("\u00fc\u00fc\u00fc\u00fc", 2), "\u00fc\u00fc\u2026");  // characters, not bytes
  EXPECT_EQ(truncate_with_ellipsis("", 0), "");
  WebxdcAppInfo info;
  info.name = std::string(42, 'n');
  info.document = std::string(40, 'd');
  // The document is cut at 32 characters and the name at 42, so the name of exactly 42 stays whole
  // here and the one of 43 below gets an ellipsis. An empty document takes its " - " with it.
  EXPECT_EQ(webxdc_window_title(info, "Chat"),
            std::string(32, 'd') + "\u2026 - " + std::string(42, 'n') + " \u2013 Chat");
  info.document.clear();
  info.name = std::string(43, 'n');
  EXPECT_EQ(webxdc_window_title(info, "A long chat name stays whole"),
            std::string(42, 'n') + "\u2026 \u2013 A long chat name stays whole");
}

TEST(WebxdcScheme, HeadersArePolicyNosniffAndPermissions) {
  auto h = add_webxdc_response_headers();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].first, "Content-Security-Policy");
  EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
  EXPECT_EQ(h[2].first, "Permissions-Policy");
  // The length, the beginning and the end together pin the long value without repeating it, so
  // adding or dropping a feature has to change the number here.
  EXPECT_EQ(h[2].second.size(), 1546u);
  EXPECT_TRUE(h[2].second.starts_with("accelerometer=(), ambient-light-sensor=(), "));
  EXPECT_TRUE(h[2].second.ends_with("document-domain=(), window-placement=()"));
  const std::string& csp = webxdc_csp();
  // Equal addresses show that both calls hand out the same string object.
  EXPECT_EQ(&csp, &webxdc_csp());
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' ipc: data: blob: http://ipc.localhost"), std::string::npos);
  EXPECT_NE(csp.find("webrtc 'block'"), std::string::npos);
}

TEST(WebxdcScheme, TypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.HTML", "text/html"},          {"/a.htm", "text/html"},
      {"/app.js", "text/javascript"},        {"/m.mjs", "application/javascript"},
      {"/s.css", "text/css"},                {"/d.json", "application/json"},
      {"/x.map", "text/plain"},              {"/w.wasm", "application/wasm"},
      {"/i.svg", "image/svg+xml"},           {"/i.svgz", "image/svg+xml"},
      {"/i.png", "image/png"},               {"/i.JPG", "image/jpeg"},
      {"/i.jfif", "image/jpeg"},             {"/i.webp", "image/webp"},
      {"/i.ico", "image/x-icon"},            {"/f.woff", "application/font-woff"},
      {"/f.woff2", "font/woff2"},            {"/f.ttf", "font/ttf"},
      {"/f.otf", "application/font-sfnt"},   {"/a.mp3", "audio/mpeg"},
      {"/a.opus", "audio/ogg"},              {"/a.wav", "audio/wav"},
      {"/v.webm", "video/webm"},             {"/m.md", "text/markdown"},
      {"/m.glb", "model/gltf-binary"},       {"/m.gltf", "model/gltf+json"},
      {"/doc.pdf", "application/octet-stream"}, {"/a.xdc", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"}, {"/.hidden", "application/octet-stream"},
      {"/x.cjs", "application/octet-stream"},   {"/x.", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
  };
  // The extension is what follows the last dot of the last path segment, in any case of letters. A
  // dot in a folder name, a leading dot and a trailing dot give none, and such paths fall back to
  // application/octet-stream, as unknown extensions do.
  for (const auto& c : cases) EXPECT_EQ(webxdc_mime_type(c.path), c.type) << c.path;
}

TEST(WebxdcScheme, BridgeValuesEnterAsByteArrays) {
  std::string script = "a=[__TEMPLATE_SELFADDR__];n=[__TEMPLATE_SELFNAME__];n2=[__TEMPLATE_SELFNAME__];"
                       "i=__TEMPLATE_SEND_UPDATE_INTERVAL__;m=__TEMPLATE_SEND_UPDATE_MAX_SIZE__";
  // The values arrive as the decimal numbers of their UTF-8 bytes, so a quote, a backslash or
  // </script> in a name can't end a string or the script around it. The last letter is two bytes,
  // 195 and 188. SELFNAME stands in the template twice and both places must be filled.
  auto out = fill_webxdc_bridge(script, "abc", "\"\\</script>\u00fc", 1000, 18874368);
  EXPECT_EQ(out, "a=[97,98,99];n=[34,92,60,47,115,99,114,105,112,116,62,195,188];"
                 "n2=[34,92,60,47,115,99,114,105,112,116,62,195,188];i=1000;m=18874368");
  // An empty value still has to be a valid array in the script.
  EXPECT_EQ(utf8_byte_array(""), "[]");
}

TEST(WebxdcErrors, Texts) {
  EXPECT_EQ(WebxdcError::account_not_found(7).text, "av account not found 7");
  EXPECT_EQ(WebxdcError::message_not_found(2, 15).text, "webxdc message not found acc:2 msg:15");
  EXPECT_EQ(WebxdcError::instance_not_found_by_label("webxdc:AB").text, "webxdc message not found by window label:webxdc:AB");
  EXPECT_EQ(WebxdcError::menu_creation("x").text, "MenuCreation x");
  EXPECT_EQ(WebxdcError::channel_not_initialized().text, "channel not initialized yet");
  EXPECT_EQ(WebxdcError::instance_without_window().text, "instance exists, but window missing");
  EXPECT_EQ(WebxdcError::blackhole_proxy().text,
            "failed to make a dummy blackhole proxy, webxdc network isolation might not work");
  // The short form shows just the outermost context, the detailed one the chain from the outside
  // in.
  Error e("inner");
  e.context("outer");
  EXPECT_EQ(WebxdcError::general(e).text, "outer");
  EXPECT_EQ(WebxdcError::general_detailed(e).text, "Error: outer: inner");
}

TEST(WebxdcRegistry, CopiesAndChannels) {
  WebxdcInstancesState reg;
  // With an unknown label, get is empty, remove does nothing and set_channel returns false instead
  // of making an entry.
  EXPECT_FALSE(reg.get("webxdc:A"));
  reg.remove("webxdc:A");
  EXPECT_FALSE(reg.set_channel("webxdc:A", std::make_shared<webview::Channel>()));
  WebxdcInstance one;
  one.message.id = MsgId{10};
  one.account_id = 1;
  reg.insert("webxdc:A", one);
  // The registry holds its own copy, so the same variable can be changed and stored under a second
  // label without touching the first.
  one.account_id = 2;
  reg.insert("webxdc:B", one);
  // Taken before the channel is set, this copy must stay without one; a reader has to call get
  // again to see later changes.
  auto before = reg.get("webxdc:A");
  auto first = std::make_shared<webview::Channel>();
  ASSERT_TRUE(reg.set_channel("webxdc:A", first));
  EXPECT_FALSE(before->channel);
  EXPECT_EQ(reg.get("webxdc:A")->channel, first);
  auto second = std::make_shared<webview::Channel>();
  ASSERT_TRUE(reg.set_channel("webxdc:A", second));
  EXPECT_EQ(reg.get("webxdc:A")->channel, second);
  // same message id, other account: only the matching one
  auto found = reg.find_by_message(2, 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "webxdc:B");
  // The message id alone is not enough for a match: 10 is registered, but not for account 3.
  EXPECT_FALSE(reg.find_by_message(3, 10));
  EXPECT_EQ(reg.labels_of_account(1), std::vector<std::string>{"webxdc:A"});
  EXPECT_TRUE(reg.labels_of_account(9).empty());
  one.account_id = 5;
  // Inserting under a label in use replaces its entry, so there are still two labels.
  reg.insert("webxdc:B", one);
  EXPECT_EQ(reg.labels().size(), 2u);
  EXPECT_EQ(reg.get("webxdc:B")->account_id, 5u);
}

TEST(WebxdcRelay, RealtimePacketText) {
  namespace json = boost::json;
  EXPECT_EQ(*webxdc_realtime_event_text(json::parse("[]")), R"({"event":"realtimePacket","data":[]})");
  EXPECT_EQ(*webxdc_realtime_event_text(json::parse("[1,2,255]")), R"({"event":"realtimePacket","data":[1,2,255]})");
  // Each element must be a whole number from 0 to 255. The last case is 2^64 - 1, which the parser
  // keeps as an unsigned number, so the range check has to cover that kind besides the signed one.
  for (const char* bad : {"[256]", "[-1]", "[1.5]", "[\"1\"]", "{}", "null", "[[1]]", "[18446744073709551615]"})
    EXPECT_FALSE(webxdc_realtime_event_text(json::parse(bad))) << bad;
}

TEST(WebxdcIcon, PathPieces) {
  // A second slash is required. "/1/" therefore splits, with an empty second piece that
  // parse_icon_id then refuses; anything after the second piece is ignored.
  EXPECT_FALSE(split_webxdc_icon_path("/1"));
  EXPECT_FALSE(split_webxdc_icon_path(""));
  auto p = split_webxdc_icon_path("/1/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->second, "");
  EXPECT_FALSE(parse_icon_id(p->second));
  p = split_webxdc_icon_path("/12/34/ignored/more");
  ASSERT_TRUE(p);
  EXPECT_EQ(*parse_icon_id(p->first), 12u);
  EXPECT_EQ(*parse_icon_id(p->second), 34u);
  // Digits only, with no sign or blank, and the value must fit 32 bits: 4294967296 is 2^32, one
  // more than the largest id accepted below.
  for (const char* bad : {"-1", "+1", "4294967296", "1a", " 1"}) EXPECT_FALSE(parse_icon_id(bad)) << bad;
  EXPECT_EQ(*parse_icon_id("4294967295"), 4294967295u);
}

TEST(WebxdcRealtime, OneAdvertisementPerNewSubscriptionAndMinute) {
  RealtimeLimits limits;
  // The time is passed in, so the minute can go by without waiting.
  auto t0 = RealtimeLimits::Clock::now();
  using J = RealtimeLimits::Join;
  EXPECT_EQ(limits.on_join(1, 10, t0), J::JoinAndAdvertise);
  EXPECT_EQ(limits.on_join(1, 10, t0), J::AlreadyJoined);
  EXPECT_EQ(limits.on_join(2, 10, t0), J::JoinAndAdvertise);  // other account, own limit
  limits.on_leave(1, 10);
  // Leaving ends the subscription but not the limit: 59 seconds after the advertisement at t0 the
  // join is quiet, and at 61 seconds it advertises again. The quiet join in between doesn't
  // restart the minute.
  EXPECT_EQ(limits.on_join(1, 10, t0 + std::chrono::seconds(59)), J::JoinQuietly);
  limits.on_leave(1, 10);
  EXPECT_EQ(limits.on_join(1, 10, t0 + std::chrono::seconds(61)), J::JoinAndAdvertise);
}

}  // namespace
}  // namespace avelin::shell
