// The asset table and its delivery: the lookup order with its fallbacks, content types,
// the page policy with nonces, and every embedded entry decoding.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "pages/asset_protocol.hpp"
#include "pages/assets.hpp"
#include "pages/csp.hpp"

using namespace avelin::shell;

namespace {

// Compresses at quality 5 so that tests can build table data from plain text. n goes in as the
// room in the buffer and comes back as the length written, so out is cut to it. The check is an
// EXPECT because an ASSERT cannot stand in a function that returns a value.
std::vector<uint8_t> brotli(std::string_view s) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// A small table of our own: pages, a script, a map, an empty file, a WebAssembly file.
struct Fixture {
  // Owns the compressed bytes. The entries hold bare pointers into these vectors, so data must
  // stay unchanged while the table is in use. Members are destroyed in reverse order, so the table
  // goes first and the bytes last. A copied Fixture would still point into the first one.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> data;
  std::vector<AssetEntry> entries;
  std::vector<InlineHash> page_hashes{{InlineHash::Script, "'sha256-page'"}};
  std::vector<PageHashes> pages;
  std::unique_ptr<AssetTable> table;
  Fixture() {
    // The WebAssembly content is given with its length, 8, because a string made from the bare
    // literal would end at its leading zero byte.
    const std::pair<std::string, std::string> files[] = {
        {"/.gitkeep", ""},
        {"/bundle.js", "console.log(1)"},
        {"/bundle.js.map", "{\"version\":3}"},
        {"/help/en/help.html", "<html>help</html>"},
        {"/help/search.wasm", std::string("\0asm\1\0\0\0", 8)},
        {"/help/zh_CN/help.html", "<html>zh</html>"},
        {"/korvel_main.html",
         "<style id=\"theme-vars\" nonce=\"__KORVEL_STYLE_NONCE__\"></style><style nonce=\"__KORVEL_STYLE_NONCE__\"></style>"},
        {"/stuff.unknownext", "plain bytes"},
    };
    // All of data is filled before any entry is taken, since a growing vector moves its pairs
    // while entries refer to them.
    for (const auto& [k, v] : files) data.emplace_back(k, brotli(v));
    for (const auto& [k, v] : data) entries.push_back({k, v.data(), v.size()});
    // Only the main page is given a hash of its own, so its policy can be told apart from that of
    // the help pages.
    pages.push_back({"/korvel_main.html", page_hashes});
    table = std::make_unique<AssetTable>(entries, std::span<const InlineHash>{}, pages, "");
  }
};

TEST(AssetDelivery, LookupAndFallbacks) {
  Fixture f;
  struct Row {
    std::string path;
    int status;
    // With status 200 this is the key the path resolved to, otherwise the exact error text in the
    // body.
    std::string key_or_error;
  };
  // A missing leading slash is added, a missing .html is tried, the query is cut, %5F becomes an
  // underscore and the leading .. is dropped. A miss is a 500 whose text names the path without
  // its outer slashes: /help/en/ gives help/en. The bare / asks for index.html, which this table
  // lacks.
  const Row rows[] = {
      {"/korvel_main.html", 200, "/korvel_main.html"},
      {"korvel_main.html", 200, "/korvel_main.html"},
      {"/korvel_main", 200, "/korvel_main.html"},
      {"/bundle.js?v=3", 200, "/bundle.js"},
      {"/help/zh%5FCN/help.html", 200, "/help/zh_CN/help.html"},
      {"/help/en/", 500, "asset not found: help/en"},
      {"/", 500, "asset not found: index.html"},
      {"/../korvel_main.html", 200, "/korvel_main.html"},
      {"/nothing", 500, "asset not found: nothing"},
  };
  CspMap policy = configured_policy();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    auto a = deliver_asset(*f.table, r.path, &policy);
    EXPECT_EQ(a.status, r.status);
    if (r.status == 200) EXPECT_EQ(a.key, r.key_or_error);
    else EXPECT_EQ(std::string(a.body.begin(), a.body.end()), r.key_or_error);
  }
}

// The type must follow the asset found, not the path as asked: /korvel_main has no extension and
// still gives text/html. No policy is passed, as types do not depend on one.
TEST(AssetDelivery, ContentTypes) {
  Fixture f;
  struct Row {
    std::string path, type;
  };
  const Row rows[] = {
      {"/bundle.js?x", "text/javascript"},
      {"/korvel_main.html", "text/html"},
      {"/korvel_main", "text/html"},
      {"/bundle.js.map", "application/json"},
      {"/help/search.wasm", "application/wasm"},
      {"/stuff.unknownext", "application/octet-stream"},
      {"/.gitkeep", "application/octet-stream"},
  };
  for (const auto& r : rows) {
    auto a = deliver_asset(*f.table, r.path, nullptr);
    EXPECT_EQ(a.content_type, r.type) << r.path;
    // The header may stand anywhere in the list. It keeps the web view from guessing another type
    // than the one declared.
    bool nosniff = false;
    for (auto& [k, v] : a.headers) nosniff = nosniff || (k == "X-Content-Type-Options" && v == "nosniff");
    EXPECT_TRUE(nosniff) << r.path;
  }
  // An error answer would carry its text in the body, so an empty body shows that the empty file
  // was found.
  EXPECT_TRUE(deliver_asset(*f.table, "/.gitkeep", nullptr).body.empty());
  // Content beats the extension, except for SVG.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  EXPECT_EQ(content_type_for("/x.txt", png), "image/png");
  EXPECT_EQ(content_type_for("/x.svg", png), "image/svg+xml");
  const std::pair<const char*, const char*> ext[] = {{"/a.css", "text/css"},   {"/a.json", "application/json"},
                                                     {"/a.ico", "image/vnd.microsoft.icon"}, {"/a.txt", "text/plain"},
                                                     {"/a.mjs", "text/javascript"}, {"/a", "application/octet-stream"}};
  // A lone x matches no known signature, so the extension alone decides, and a path without one
  // falls back to application/octet-stream.
  for (auto [p, t] : ext) EXPECT_EQ(content_type_for(p, std::vector<uint8_t>{'x'}), t) << p;
}

TEST(AssetDelivery, PagePolicyNonces) {
  Fixture f;
  CspMap policy = configured_policy();
  // The same page is delivered twice so that the nonces of two loads can be compared at the end.
  auto a = deliver_asset(*f.table, "/korvel_main.html", &policy);
  auto b = deliver_asset(*f.table, "/korvel_main.html", &policy);
  std::string page(a.body.begin(), a.body.end());
  std::string header;
  for (auto& [k, v] : a.headers)
    if (k == "Content-Security-Policy") header = v;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("id=\"theme-vars\" nonce=\"(\\d+)\"")));
  // Copied out at once, because m holds positions in page and the next search overwrites it.
  std::string nonce = m[1];
  EXPECT_NE(header.find("'nonce-" + nonce + "'"), std::string::npos) << header;
  EXPECT_EQ(page.find("__KORVEL_STYLE_NONCE__"), std::string::npos);
  // two placeholders, two distinct nonces, both in the style directive in page order
  std::regex two("style-src 'self' '[^']+' 'nonce-(\\d+)' 'nonce-(\\d+)'");
  // The pattern wants 'self', exactly one further quoted source, then the two nonces side by side.
  ASSERT_TRUE(std::regex_search(header, m, two)) << header;
  EXPECT_EQ(m[1].str(), nonce);
  EXPECT_NE(m[1].str(), m[2].str());
  EXPECT_NE(header.find("script-src 'self' 'sha256-page'"), std::string::npos) << header;
  EXPECT_EQ(header.find("wasm-unsafe-eval"), std::string::npos) << header;  // only the help pages compile it
  EXPECT_NE(header.find("default-src 'none'"), std::string::npos);
  std::string other(b.body.begin(), b.body.end());
  EXPECT_NE(other, page);  // a new nonce per load
  // A page without placeholders gets no nonce; a help page may compile its search's WebAssembly.
  for (auto path : {"/help/en/help.html", "/help/zh%5FCN/help.html"}) {
    std::string help_header;
    // headers is a data member of the returned temporary, so the loop keeps the whole answer alive
    // while it runs.
    for (auto& [k, v] : deliver_asset(*f.table, path, &policy).headers)
      if (k == "Content-Security-Policy") help_header = v;
    EXPECT_EQ(help_header.find("nonce-"), std::string::npos) << help_header;
    // This check also catches a missing header, which the search for a nonce above would let pass,
    // as an empty string contains none.
    EXPECT_NE(help_header.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << help_header;
  }
  // Non-HTML answers carry no policy.
  for (auto& [k, v] : deliver_asset(*f.table, "/bundle.js", &policy).headers) EXPECT_NE(k, "Content-Security-Policy");
}

// The policy names only default-src, so the stage has to create script-src for the placeholder. A
// script-src replaces default-src for scripts, so without 'self' the page's own script files would
// be refused. The fixed generator, 42, makes the whole header comparable.
TEST(AssetDelivery, PolicyStageAddsSelfWhereMissing) {
  CspMap p = {{"default-src", "'none'"}};
  auto out = apply_page_policy("<script nonce=\"__KORVEL_SCRIPT_NONCE__\"></script>", p, {}, [] { return uint64_t(42); });
  EXPECT_EQ(out.header, "default-src 'none'; script-src 'self' 'nonce-42'");
  EXPECT_EQ(out.page, "<script nonce=\"42\"></script>");
}

TEST(AssetTableData, CorruptStreamIsAbsent) {
  auto good = brotli("hello world");
  EXPECT_EQ(brotli_decode(good).value(), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  auto cut = good;
  // Half a stream may well decode to some first bytes, but a partial result must count as a
  // failure.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(brotli_decode(cut));
  std::vector<uint8_t> junk(100, 0xff);
  EXPECT_FALSE(brotli_decode(junk));
  // Larger than one chunk on both sides.
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  auto packed = brotli(big);
  auto back = brotli_decode(packed);
  // An ASSERT, since back is dereferenced next.
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), big);
}

// Decoded entries are kept for reloads: reads in any order, past what is kept, still give
// each key its own bytes, and a stream that does not decode stays absent however often read.
TEST(AssetTableData, KeptEntriesServeTheirOwnBytes) {
  // These vectors back the table's entries and must outlive it unchanged.
  std::vector<std::string> keys, texts;
  std::vector<std::vector<uint8_t>> packed;
  for (int i = 0; i < 20; ++i) {
    keys.push_back("/file" + std::to_string(10 + i) + ".js");
    // Each text differs in number, length and fill letter, so bytes served under a wrong key show
    // up. File 3, for example, ends in 300 times d.
    texts.push_back("content of file " + std::to_string(i) + std::string(static_cast<size_t>(i) * 100, char('a' + i)));
    packed.push_back(brotli(texts.back()));
  }
  // Damaged before the entries are made, so that entry 7 records the shortened size.
  packed[7].resize(packed[7].size() / 2);
  std::vector<AssetEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({keys[i], packed[i].data(), packed[i].size()});
  AssetTable table(entries, {}, {}, "");
  std::vector<int> order;
  // 7 and 20 share no factor, so rounds 0 and 2 visit each file once in a scattered order: round 0
  // begins 0, 7, 14, 1 and round 2 begins 2, 9, 16, 3. Round 1 runs backwards from 19 to 0.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 20; ++i) order.push_back(round == 1 ? 19 - i : (i * 7 + round) % 20);
  // Immediate repeats and a return after one other read, for the good files 3 and 4 and the
  // damaged 7.
  for (int i : {3, 3, 4, 3, 7, 7, 4}) order.push_back(i);
  for (int i : order) {
    SCOPED_TRACE(keys[i]);
    auto got = table.get(keys[i]);
    // File 7 is read five times in all, and a failed decode must never be kept as an empty or
    // partial entry.
    if (i == 7) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), texts[i]);
  }
}

TEST(AssetTableData, EveryEmbeddedEntryDecodes) {
  const auto& t = embedded_assets();
  if (t.empty()) GTEST_SKIP() << "this build serves its build folder";
  size_t n = 0;
  for (const auto& e : t.entries()) {
    EXPECT_TRUE(t.get(e.key)) << e.key;
    ++n;
  }
  // Looked up by name, because the loop above proves only that what is in the table decodes, not
  // that these files are in it.
  for (auto key : {"/korvel_main.html", "/bundle.js", "/runtime.js", "/themes/light.css", "/themes/dark.css"})
    EXPECT_TRUE(t.get(key)) << key;
  // Guards against a table that decodes but holds almost nothing.
  EXPECT_GT(n, 10u);
}

// The build hashes the style texts the interface inserts at run time; every page admits them,
// and the list itself is not served.
TEST(AssetTableData, InsertedStylesHoldForEveryPage) {
  const auto& t = embedded_assets();
  if (t.empty()) GTEST_SKIP() << "this build serves its build folder";
  // A file that cannot be opened yields no lines, which the ASSERT after the loop reports.
  std::ifstream in(t.folder() / "inline-style-hashes.txt");
  std::vector<std::string> wanted;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) wanted.push_back(line);
  // With an empty list the loops below would check nothing and pass.
  ASSERT_FALSE(wanted.empty());
  for (auto page : {"/korvel_main.html", "/main.html"}) {
    auto hashes = t.inline_hashes(page);
    for (const auto& w : wanted) {
      // The kind must match as well as the text, since a hash listed for scripts would not admit a
      // style. Lines are compared as they stand, so a stray trailing space would fail.
      bool found = std::any_of(hashes.begin(), hashes.end(),
                               [&](const InlineHash& h) { return h.kind == InlineHash::Style && h.source == w; });
      EXPECT_TRUE(found) << page << " " << w;
    }
  }
  EXPECT_FALSE(t.get("/inline-style-hashes.txt"));
}

}  // namespace
