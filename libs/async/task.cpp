/*
 * Turns the exception that ended a task into an error result, keeping cancellation apart from
 * failure.
 */
#include "async/task.hpp"

namespace avelin::async::detail {

Result<void> exception_to_result(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    // Only this code means cancelled; any other system_error, such as a refused connection, is a
    // failure.
    if (ex.code() == boost::asio::error::operation_aborted)
      return std::unexpected(async_error(AsyncError::Cancelled));
    return std::unexpected(task_failed(ex.what(), "task failed"));
  } catch (const std::exception& ex) {
    return std::unexpected(task_failed(ex.what(), "task failed"));
  } catch (...) {
    return std::unexpected(task_failed("unknown exception", "task failed"));
  }
}

}  // namespace avelin::async::detail
