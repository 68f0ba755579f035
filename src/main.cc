// Process entry of zuv-setup.
#include "errors/error.h"
#include "io/write_all.h"
#include "main_operation.h"
#include "startup.h"

// Runs the main operation only if preparation succeeded; the first error is reported and gives
// exit status 1.
int main(int argc, char** argv) {
  zuv::Status status = zuv::prepare_process();
  if (status.ok()) status = zuv::main_operation(argc, argv);
  if (status.ok()) return 0;
  zuv::write_stderr(zuv::render_report(status.error()));
  return 1;
}
