#pragma once

#include <functional>
#include <memory>
#include <string>

#include "result.h"

namespace zorvane::gtk {

// File work of the bridge, off the window's thread: a large read or a slow
// disk must not freeze the window or hold up other bridge calls. Work on one
// path runs in the order it was asked for, so a read after a save sees the
// save; work on different paths runs side by side. Results come back on the
// main loop. Work still running when the queue goes is finished but its
// result is dropped.
class FileWorkQueue {
 public:
  using Work = std::function<Result<std::string>()>;
  using Done = std::function<void(Result<std::string>)>;

  FileWorkQueue();
  ~FileWorkQueue();
  FileWorkQueue(const FileWorkQueue&) = delete;
  FileWorkQueue& operator=(const FileWorkQueue&) = delete;

  void run(const std::string& path, Work work, Done done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zorvane::gtk
