// Handing freed heap back to the system after large replies.
#pragma once

#include <cstddef>

namespace avelin::shell {

// A reply at least this large leaves megabytes freed at once behind it (the JSON built by the
// core, its text, the engine's copy), which glibc keeps in its arenas rather than returning.
inline constexpr size_t kLargeReplyBytes = 256 * 1024;

// Asks for a malloc_trim a second after a reply of `bytes` has gone to the page, when it is
// large: on a thread of its own, so that the trim's walk over the arenas never holds up the
// window, and once for a run of such replies. Without it each opening of a long chat left
// the process some 20 MiB larger.
void release_heap_after(size_t bytes);

// How many trims have run (for tests).
size_t heap_trims_done();

}  // namespace avelin::shell
