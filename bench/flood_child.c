/* A launchctl stand-in for the drain benchmark: writes BYTES (default 64 MiB)
   to standard output and to standard error, interleaved in 64 KiB writes;
   the question whether launchd holds the job is answered as launchd does
   for a job it does not hold. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "launchd_print.h"

static void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) _exit(3);
    data += n;
    size -= (size_t)n;
  }
}

int main(int argc, char** argv) {
  answer_print(argc, argv);
  static char out[65536], err[65536];
  memset(out, 'o', sizeof out);
  memset(err, 'e', sizeof err);
  const char* env = getenv("FLOOD_BYTES");
  long left = env ? atol(env) : 64L << 20;
  while (left > 0) {
    size_t n = left < (long)sizeof out ? (size_t)left : sizeof out;
    write_all(1, out, n);
    write_all(2, err, n);
    left -= (long)n;
  }
  return 0;
}
