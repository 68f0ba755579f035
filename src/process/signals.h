// The signal dispositions the tool changes for itself, in two lists (those
// it ignores and those it sets to their default), so that the child runner
// can give every child the defaults back; and the hold on signals around
// the one step that must not be cut short.
#pragma once

#include <csignal>

#include "errors/error.h"

namespace zuv {

// Ignored for the tool's whole run: SIGPIPE, so that a write to a closed
// pipe fails with EPIPE instead of ending the process; SIGXFSZ, so that a
// write beyond the file-size limit fails with EFBIG and is reported instead
// of killing the tool half-way through the job file.
inline constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

// Set to the default at start-up: an ignored SIGCHLD, inherited from a
// careless parent, would make the system reap children by itself, and the
// wait for launchctl would fail with ECHILD after a successful run.
inline constexpr int DEFAULTED_SIGNALS[] = {SIGCHLD};

// While it lives, every signal that can be blocked is blocked; when it goes,
// the mask the tool had before is back, and a signal that arrived meanwhile
// takes effect then. SIGKILL and SIGSTOP cannot be held. Move-only; the
// tool has one thread, so the process mask is the thread's.
class BlockedSignals {
 public:
  // Blocks them; a failure is the OS error, with the mask unchanged.
  static Expected<BlockedSignals> block_all();

  BlockedSignals(BlockedSignals&& other) noexcept : previous_(other.previous_), held_(other.held_) {
    other.held_ = false;
  }
  BlockedSignals& operator=(BlockedSignals&&) = delete;
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  ~BlockedSignals();

 private:
  explicit BlockedSignals(const sigset_t& previous) : previous_(previous) {}

  sigset_t previous_;
  bool held_ = true;  // false once moved from
};

}  // namespace zuv
