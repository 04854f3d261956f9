// The shell's entry: start-up sequence, set-up step, the handlers of a second launch, of
// the main window's close request, of Ctrl+C and of the exit.
#pragma once

namespace avelin::shell {

// The process's exit code.
int run(int argc, char** argv);

}  // namespace avelin::shell
