/*
 * Brings the process into a known state in two steps: the standard descriptors are filled first,
 * then the signal dispositions are set one by one, and the first that fails ends the sequence with
 * its error.
 */
#include "startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "process/signals.h"

namespace zuv {

namespace {

Status set_disposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  if (sigemptyset(&action.sa_mask) != 0 || ::sigaction(signal, &action, nullptr) != 0) {
    return Error::os(errno);
  }
  return Status();
}

// The dispositions of signals.h.
Status set_dispositions() {
  for (const int signal : IGNORED_SIGNALS) ZUV_TRY(set_disposition(signal, SIG_IGN));
  for (const int signal : DEFAULTED_SIGNALS) ZUV_TRY(set_disposition(signal, SIG_DFL));
  return Status();
}

}  // namespace

Status prepare_process() {
  // The ascending order matters: by the time 1 is tested, 0 is open, so a closed 1 is the lowest
  // free number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is this one.
    int opened = -1;
    do {
      opened = ::open("/dev/null", O_RDWR);
    } while (opened == -1 && errno == EINTR);
    if (opened != fd) std::abort();
  }
  Status set = set_dispositions();
  if (!set.ok()) return set.take_error().context("Cannot set up signal handling");
  return Status();
}

}  // namespace zuv
