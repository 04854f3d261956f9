// The blocking primitives of the pool: FIFO-fair, never held across a suspension.
#pragma once

#include "async/blocking.hpp"

namespace avelin::sql {
using Semaphore = async::BlockingSemaphore;
using Mutex = async::BlockingMutex;
using RwLock = async::BlockingRwLock;
using BlockingSection = async::BlockingSection;
}  // namespace avelin::sql
