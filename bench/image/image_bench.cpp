// Time to probe, decode and recode camera-sized photos to the attachment and avatar limits.
#include <benchmark/benchmark.h>

#include <vips/vips8>

#include "image/image.hpp"

namespace image_bench {

using vips::VImage;

// A 4000 × 3000 photo-like JPEG (smooth gradients with noise), about 2 to 4 MB.
const std::vector<uint8_t>& photo() {
  static std::vector<uint8_t> bytes = [] {
    if (VIPS_INIT("avelin-image-bench")) return std::vector<uint8_t>();
    VImage x = VImage::xyz(4000, 3000);
    VImage g = (x[0] / 16 + x[1] / 12).cast(VIPS_FORMAT_UCHAR);
    VImage n = VImage::gaussnoise(4000, 3000, VImage::option()->set("sigma", 20.0));
    VImage rgb = g.bandjoin((g + n).cast(VIPS_FORMAT_UCHAR)).bandjoin(n.cast(VIPS_FORMAT_UCHAR));
    rgb = rgb.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    VipsBlob* blob = rgb.jpegsave_buffer(VImage::option()->set("Q", 90));
    size_t len = 0;
    auto* p = static_cast<const uint8_t*>(vips_blob_get(blob, &len));
    std::vector<uint8_t> out(p, p + len);
    vips_area_unref(VIPS_AREA(blob));
    return out;
  }();
  return bytes;
}

void BM_Probe(benchmark::State& state) {
  const auto& data = photo();
  for (auto _ : state)
    benchmark::DoNotOptimize(avelin::image::probe(data));
}
BENCHMARK(BM_Probe)->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
  const auto& data = photo();
  for (auto _ : state)
    benchmark::DoNotOptimize(avelin::image::Image::decode(data));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Attachment limits: over the byte limit, so scaled once to 1,280 px.
void BM_RecodeMessageImage(benchmark::State& state) {
  const auto& data = photo();
  avelin::image::RecodeOptions o;
  o.max_side = 1280;
  o.max_bytes = 500000;
  for (auto _ : state) {
    auto r = avelin::image::recode(data, o);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.counters["input_bytes"] = double(data.size());
}
BENCHMARK(BM_RecodeMessageImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Avatar limits: scaled to 512 px, then by thirds until under 60,000 bytes.
void BM_RecodeAvatar(benchmark::State& state) {
  const auto& data = photo();
  avelin::image::RecodeOptions o;
  o.max_side = 512;
  o.max_bytes = 60000;
  o.avatar = true;
  for (auto _ : state) {
    auto r = avelin::image::recode(data, o);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
}
BENCHMARK(BM_RecodeAvatar)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace image_bench
