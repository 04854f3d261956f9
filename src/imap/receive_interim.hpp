// The hand-over of fetched mail to the incoming pipeline, with a seam for tests that count
// what is handed over without running the pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "receive/receive_imf.hpp"

namespace avelin {

class Context;

namespace interim {

using ReceiveImf = std::function<Result<std::optional<ReceivedMessage>>(
    Context& ctx, std::string_view rfc724_mid, std::span<const uint8_t> data, bool seen,
    std::optional<uint32_t> partial_size)>;

// A test's receiver in place of the pipeline (none: the pipeline itself).
std::optional<ReceiveImf> receive_imf_for_tests();
void set_receive_imf_for_tests(ReceiveImf f);

}  // namespace interim
}  // namespace avelin
