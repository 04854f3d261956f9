// The HTML view of a deeply forwarded mail: a 5 MB text under 45 levels of attached
// messages. Measured in the same iteration (order rotated): parsing those bytes alone, and
// the view of the same text sent without the 45 levels. "ratio" is the deep view's time
// divided by the parse time, "ratio_flat" divided by the flat view's time; min, median and
// max over the repetitions are reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "context/context.hpp"
#include "message/html_view.hpp"
#include "mime/parser.hpp"

namespace html_view_bench {

std::string deep_mail(int levels, size_t body_size) {
  std::string mail;
  for (int i = 0; i < levels; ++i)
    mail += "From: a@example.org\r\nSubject: level " + std::to_string(i) +
            "\r\nContent-Type: message/rfc822\r\n\r\n";
  mail += "From: a@example.org\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\n";
  std::string line = "A line of forwarded text, as long as lines in mail tend to be.\r\n";
  while (mail.size() < body_size)
    mail += line;
  return mail;
}

avelin::Context& context() {
  // Only used for warnings; the database is never opened.
  static avelin::Context ctx("/nonexistent/avelin-bench/db.sqlite");
  return ctx;
}

using avelin::bench::seconds_of;

void BM_HtmlViewOfDeeplyForwardedMail(benchmark::State& state) {
  const std::string mail = deep_mail(45, size_t{5} << 20);
  const std::string flat = deep_mail(0, mail.size());
  auto view_of = [](const std::string& m) {
    return seconds_of([&] {
      auto v = avelin::HtmlViewParser::parse(
          context(), std::span(reinterpret_cast<const uint8_t*>(m.data()), m.size()));
      if (!v || v->html.size() < (size_t{5} << 20)) std::abort();
      benchmark::DoNotOptimize(v->html.data());
    });
  };
  double times[3] = {0, 0, 0};  // deep view, parse, flat view
  int turn = 0;
  for (auto _ : state) {
    double t[3];
    for (int k = 0; k < 3; ++k) {
      int which = (turn + k) % 3;
      if (which == 0) t[0] = view_of(mail);
      if (which == 1)
        t[1] = seconds_of([&] {
          auto p = avelin::mime::parse(mail);
          if (!p) std::abort();
          benchmark::DoNotOptimize(&*p);
        });
      if (which == 2) t[2] = view_of(flat);
    }
    ++turn;
    for (int k = 0; k < 3; ++k)
      times[k] += t[k];
    state.SetIterationTime(t[0]);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = times[0] / times[1];
  state.counters["ratio_flat"] = times[0] / times[2];
  state.counters["parse_ms"] = 1000 * times[1] / n;
  state.counters["flat_view_ms"] = 1000 * times[2] / n;
}

BENCHMARK(BM_HtmlViewOfDeeplyForwardedMail)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->Apply(avelin::bench::min_max)
    ->ReportAggregatesOnly(true);

}  // namespace html_view_bench
