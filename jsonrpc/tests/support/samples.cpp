/*
 * Writes records as sorted JSON text and appends them to one file per definition, with a single
 * lock around all the file work.
 */
#include "support/samples.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace avelin::testing {

void keep_sample(std::string_view definition, const boost::json::value& v) {
  const char* dir = std::getenv("AVELIN_API_SAMPLES");
  if (!dir || !*dir) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Each run starts the folder afresh, so that it holds what this run built.
  static bool cleared = [&] {
    // The static initialiser runs once per process, so the folder is emptied before the first
    // sample and later calls only append.
    std::filesystem::remove_all(dir);
    return true;
  }();
  (void)cleared;
  std::filesystem::create_directories(dir);
  std::ofstream f(std::filesystem::path(dir) / (std::string(definition) + ".jsonl"), std::ios::app);
  f << api::write_sorted(v) << '\n';
}

std::string written(std::string_view definition, const boost::json::value& v) {
  keep_sample(definition, v);
  return api::write_sorted(v);
}

}  // namespace avelin::testing
