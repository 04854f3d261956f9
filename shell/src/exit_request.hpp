// Every orderly exit (the main window's close, a Quit item, Ctrl+C or SIGTERM) goes through
// here: the page is first asked to store the drafts it still holds (their store waits out
// 15 s of quiet otherwise), then the event loop is asked to end. The page has at most a
// second to answer, so a crashed or hung page costs no more than that.
#pragma once

#include <chrono>

namespace avelin::shell {

struct ShellState;

inline constexpr std::chrono::seconds kDraftFlushWait{1};

// Asks the page, then the application to exit with `code`. Calls after the first do
// nothing. Any thread; never waits on the caller's thread, so a call from the GTK thread
// leaves it free to deliver the page's answer.
void request_exit(ShellState& state, int code);

}  // namespace avelin::shell
