#include "process/signals.h"

#include <cerrno>

namespace zuv {

Expected<BlockedSignals> BlockedSignals::block_all() {
  sigset_t all;
  sigset_t previous;
  // Not qualified with ::, since macOS defines sigfillset as a macro.
  if (sigfillset(&all) != 0 || ::sigprocmask(SIG_BLOCK, &all, &previous) != 0) return Error::os(errno);
  return BlockedSignals(previous);
}

BlockedSignals::~BlockedSignals() {
  // Restoring a mask that sigprocmask itself gave back cannot fail.
  if (held_) (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zuv
