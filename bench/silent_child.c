/* A launchctl stand-in that writes nothing and succeeds, but for the
   question whether launchd holds the job, answered as launchd does for a
   job it does not hold. */
#include "launchd_print.h"

int main(int argc, char** argv) {
  answer_print(argc, argv);
  return 0;
}
