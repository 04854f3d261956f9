// Parsing 10,000 mails of mixed shape through the MIME layer and through GMime alone in
// the same run, and building 10,000 mails. Items per second are mails per second.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "mime/builder.hpp"
#include "mime/parser.hpp"

namespace mime_bench {

using namespace avelin::mime;

// A multiple of 5, so each of the five shapes in make_mail comes up equally often, 2,000 times.
constexpr int kMails = 10000;

// The factor 131 is odd, so the bytes pass through all 256 values before they repeat, zero and
// non-ASCII ones among them. The cast keeps the low byte: with seed 2 the first bytes are 2, 133
// and 8 (264 - 256).
std::vector<uint8_t> blob(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 131 + seed);
  return v;
}

// The mail depends on `i` alone, so every run works on the same input. The shape follows i % 5,
// and the other remainders vary text and headers independently of it: mail 12 has the attachment
// shape with 2,012 bytes, the umlaut line, five quoted lines, the sender Alice and the subject
// with umlauts.
OutPart make_mail(int i) {
  std::string text = "Hello number " + std::to_string(i) + ",\nthis is a line of text.\n";
  if (i % 3 == 0) text += "Grüße aus Köln und eine längere Zeile mit Umlauten: äöü ÄÖÜ ß.\n";
  for (int k = 0; k < i % 7; ++k)
    text += "> quoted line " + std::to_string(k) + "\n";
  // Case 0 keeps this single part; the other cases replace it with a container.
  OutPart top = OutPart::text("text/plain", text);
  switch (i % 5) {
    case 0:
      break;
    case 1: {
      top = OutPart::multipart(
          "multipart/alternative",
          {OutPart::text("text/plain", text), OutPart::text("text/html", "<p>" + text + "</p>")});
      break;
    }
    case 2: {
      top = OutPart::multipart("multipart/mixed");
      top.add_child(OutPart::text("text/plain", text));
      // Only i % 5 == 2 gets here, so the sizes run from 2,002 to 2,497 bytes.
      top.add_child(OutPart::bytes("image/jpeg", blob(2000 + i % 500, i)).attachment("photo.jpg"));
      break;
    }
    case 3: {
      OutPart inner = OutPart::multipart("multipart/mixed", {OutPart::text("text/plain", text)});
      // Set before `inner` goes into the list below, which takes a copy: a later change would not
      // reach the mail.
      inner.param("protected-headers", "v1");
      top = OutPart::multipart("multipart/signed; protocol=\"application/pgp-signature\"",
                               {inner, OutPart::text("application/pgp-signature",
                                                     "-----BEGIN PGP SIGNATURE-----\n\n"
                                                     "iHUEARYKAB0WIQQAAAAAAAAAAAAAAAAAAAAAAAA\n"
                                                     "-----END PGP SIGNATURE-----\n")
                                           .attachment("signature")});
      break;
    }
    case 4: {
      // The report does not use `text`, so these mails differ only in their number and in the
      // headers chosen by `i`.
      top = OutPart::multipart("multipart/report; report-type=disposition-notification");
      top.add_child(OutPart::text("text/plain", "Read receipt"));
      top.add_child(OutPart::text(
          "message/disposition-notification",
          "Reporting-UA: x\r\nOriginal-Message-ID: <m" + std::to_string(i) +
              "@example.org>\r\nDisposition: manual-action/MDN-sent-automatically; displayed\r\n"));
      break;
    }
  }
  // The headers come after the switch because its cases assign a new `top`, and headers set
  // earlier would go with the old part.
  top.header("MIME-Version", HeaderValue::raw("1.0"))
      .header("From", HeaderValue::address({i % 2 ? "Jörg Müller" : "Alice", "sender@example.org"}))
      .header("To", HeaderValue::address_list({{"Bob", "bob@example.net"}, {"", "c@example.net"}}))
      .header("Subject", HeaderValue::text(i % 4 ? "Meeting tomorrow" : "Grüße und Küsse aus Köln"))
      .header("Date", HeaderValue::raw("Tue, 01 Jul 2003 08:52:37 +0000"))
      .header("Message-ID", HeaderValue::message_id("m" + std::to_string(i) + "@example.org"))
      .header("Chat-Version", HeaderValue::raw("1.0"));
  return top;
}

// Built on the first call and then shared by the parse benchmarks. They call this ahead of their
// timed loops, so that building the mails is not counted as parsing.
const std::vector<std::string>& mails() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    v.reserve(kMails);
    for (int i = 0; i < kMails; ++i)
      v.push_back(make_mail(i).write());
    return v;
  }();
  return all;
}

void BM_ParseLayer(benchmark::State& state) {
  const auto& all = mails();
  for (auto _ : state) {
    for (const auto& m : all) {
      // The result dies within the loop, so releasing it is timed, as the unrefs are on the GMime
      // side.
      auto p = parse(m);
      benchmark::DoNotOptimize(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMails);
}

void BM_ParseGMimeAlone(benchmark::State& state) {
  const auto& all = mails();
  g_mime_init();
  for (auto _ : state) {
    for (const auto& m : all) {
      // The memory stream copies the mail into a buffer of its own, and that copy is part of the
      // bare time.
      GMimeStream* s = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
      GMimeParser* p = g_mime_parser_new_with_stream(s);
      GMimeMessage* msg = g_mime_parser_construct_message(p, nullptr);
      benchmark::DoNotOptimize(msg);
      // The message is null when parsing fails, and g_object_unref must not be given null.
      if (msg) g_object_unref(msg);
      g_object_unref(p);
      g_object_unref(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMails);
}

// Both sides also decode every header value and every leaf body to text.
void BM_ParseLayerAndDecode(benchmark::State& state) {
  const auto& all = mails();
  // A lambda cannot name itself, so it receives itself as `self` to descend into the children.
  auto visit = [](auto& self, const Part& p) -> void {
    for (const auto& h : p.headers)
      benchmark::DoNotOptimize(h.value());
    if (p.kind == Part::Kind::Leaf) benchmark::DoNotOptimize(p.text());
    for (const auto& c : p.children)
      self(self, c);
  };
  for (auto _ : state) {
    for (const auto& m : all) {
      auto p = parse(m);
      if (p) visit(visit, *p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMails);
}

void BM_ParseGMimeAloneAndDecode(benchmark::State& state) {
  const auto& all = mails();
  g_mime_init();
  auto visit = [](GMimeObject* parent, GMimeObject* part, gpointer) {
    GMimeHeaderList* hl = g_mime_object_get_header_list(part);
    for (int i = 0; i < g_mime_header_list_get_count(hl); ++i)
      benchmark::DoNotOptimize(g_mime_header_get_value(g_mime_header_list_get_header_at(hl, i)));
    // A text part is also a GMimePart, so this test has to come first; the other branch undoes
    // only the transfer encoding and leaves the charset as it is.
    if (GMIME_IS_TEXT_PART(part)) {
      char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      benchmark::DoNotOptimize(t);
      g_free(t);
    } else if (GMIME_IS_PART(part)) {
      GMimeStream* out = g_mime_stream_mem_new();
      // The content still belongs to the part, so only the stream is released.
      g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
      g_object_unref(out);
    }
    (void)parent;
  };
  for (auto _ : state) {
    for (const auto& m : all) {
      GMimeStream* s = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
      GMimeParser* p = g_mime_parser_new_with_stream(s);
      GMimeMessage* msg = g_mime_parser_construct_message(p, nullptr);
      if (msg) {
        // The walk below hands over the parts but not the message itself, so its own headers are
        // read here.
        GMimeHeaderList* hl = g_mime_object_get_header_list(GMIME_OBJECT(msg));
        for (int i = 0; i < g_mime_header_list_get_count(hl); ++i)
          benchmark::DoNotOptimize(
              g_mime_header_get_value(g_mime_header_list_get_header_at(hl, i)));
        g_mime_message_foreach(msg, visit, nullptr);
        g_object_unref(msg);
      }
      g_object_unref(p);
      g_object_unref(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMails);
}

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kMails; ++i) {
      // Making the part tree, with its texts and blobs, is timed together with writing it out.
      std::string w = make_mail(i).write();
      benchmark::DoNotOptimize(w);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMails);
}

BENCHMARK(BM_ParseLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGMimeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLayerAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGMimeAloneAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

}  // namespace mime_bench
