/*
 * Looks for a GPU device and, where none is found, switches the engine to CPU painting through an
 * environment variable.
 */
#include "painting.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace avelin::shell {

namespace {
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}

bool has_gpu_device(const std::filesystem::path& dev) {
  std::error_code ec;
  if (std::filesystem::exists(dev / "nvidiactl", ec)) return true;
  // A missing or unreadable "dri" sets ec, which skips the loop instead of throwing.
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec))
    if (std::string_view(it->path().filename().c_str()).starts_with("renderD")) return true;
  return false;
}

void choose_painting(const std::filesystem::path& dev) {
  if (std::getenv(kCpuPainting) || has_gpu_device(dev)) return;
  setenv(kCpuPainting, "1", 0);
}

}  // namespace avelin::shell
