// What the benchmarks of views share: the first frame of a view (a snapshot, which the engine
// takes only from a painted frame) and runs of ours against the bare side in pairs, the side
// that goes first alternating, so that neither always meets a warm or a cold engine.
#pragma once

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "bench_sql.hpp"
#include "webview/testing.hpp"

namespace avelin::bench {

inline void wait_snapshot(WebKitWebView* view) {
  bool shot = false;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (s) cairo_surface_destroy(s);
        *static_cast<bool*>(d) = true;
      },
      &shot);
  webview::testing::pump_until([&] { return shot; });
}

// One pair per iteration; each function returns its side's figure (seconds, or any measure).
inline void alternate_pairs(benchmark::State& state, OursVsBare& out, const std::function<double()>& ours,
                            const std::function<double()>& bare) {
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0, b = 0;
    if (ours_first) o = ours();
    b = bare();
    if (!ours_first) o = ours();
    ours_first = !ours_first;
    out.add(o, b);
  }
}

}  // namespace avelin::bench
