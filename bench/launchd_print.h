/* What launchctl answers to "print system/LABEL" for a job that launchd
   does not hold: a line on standard error and exit status 113. The
   benchmarks' stand-ins answer it so; every other call is theirs. */
#include <string.h>
#include <unistd.h>

static void answer_print(int argc, char** argv) {
  static const char text[] =
      "Bad request.\nCould not find service \"net.talvane.vpn.daemon\" in domain for system\n";
  if (argc < 2 || strcmp(argv[1], "print") != 0) return;
  if (write(2, text, sizeof text - 1) < 0) _exit(3);
  _exit(113);
}
