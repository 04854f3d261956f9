/*
 * Appends the name of each API method that ran to a text file, once per process, with a lock
 * guarding the set of names already written.
 */
#include "support/coverage.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace avelin::testing {

void note_driven(std::string_view method, const api::Outcome& outcome) {
  // Frame errors (unknown name, wrong arity, undecodable arguments) never reach a body.
  if (!outcome && outcome.error().code != -1) return;
  const char* dir = std::getenv("AVELIN_API_COVERAGE");
  if (!dir || !*dir) return;
  static std::mutex mu;
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(mu);
  if (seen.contains(method)) return;
  seen.emplace(method);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The process id in the name gives test processes running side by side their own files.
  std::ofstream(std::filesystem::path(dir) / (std::to_string(::getpid()) + ".txt"), std::ios::app)
      << method << '\n';
}

}  // namespace avelin::testing
