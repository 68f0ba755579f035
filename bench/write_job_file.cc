// Writes the daemon's job definition for DAEMON-PATH to FILE once; used by
// bench/job_file_syscalls to count the system calls of one write.
#include <cstdio>

#include "errors/error.h"
#include "macos/job_file.h"
#include "macos/launch_daemon_config.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fputs("usage: write_job_file FILE DAEMON-PATH\n", stderr);
    return 2;
  }
  const zuv::Status status = zuv::write_job_definition(argv[1], zuv::daemon_config(argv[2]));
  if (status.ok()) return 0;
  (void)std::fputs(zuv::render_report(status.error()).c_str(), stderr);
  return 1;
}
