// Account databases as older versions of the program left them, written out by hand, for
// the migration tests.
#pragma once

#include <string>

namespace avelin::testing {

// Version 0: the six tables every old database has, before any step.
extern const char* const kSchemaV0;
// Version 120, 131 and 142: complete layouts at those versions (without data); the later
// ones build on the earlier ones: run kSchemaV120, then kChangesV131, then kChangesV142.
extern const char* const kSchemaV120;
extern const char* const kChangesV131;
extern const char* const kChangesV142;

}  // namespace avelin::testing
