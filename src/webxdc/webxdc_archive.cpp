#include "webxdc/webxdc_archive.hpp"

#include <zip.h>

#include <fstream>
#include <string_view>

#include "async/blocking.hpp"
#include "log/log.hpp"

namespace avelin {

Result<void> check_webxdc_archive(const Context& ctx, const std::filesystem::path& path) {
  [[maybe_unused]] async::BlockingSection section;
  std::string name = path.string();
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return fail("Cannot open " + name);
  }
  int err = 0;
  zip_t* za = zip_open(name.c_str(), ZIP_RDONLY, &err);
  auto invalid = [&] { return fail(name + " is not a valid webxdc file"); };
  if (!za) {
    log_warn(ctx, name + " cannot be opened as zip-file");
    return invalid();
  }
  bool found = zip_name_locate(za, "index.html", ZIP_FL_ENC_RAW) >= 0;
  zip_discard(za);
  if (!found) {
    log_warn(ctx, name + " misses index.html");
    return invalid();
  }
  return ok();
}

}  // namespace avelin
