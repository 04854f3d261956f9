// For a program that writes the process log in a form of its own: its sinks replace the
// default ones. Each record reaches them with the payload "target: text".
#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <vector>

#include "base/log.hpp"

namespace avelin::plog {

void install_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks, Level level);

}  // namespace avelin::plog
