#include "install_service.h"

namespace zuv {

Status install_service() {
  return Error("install-service is not available in this build yet");
}

}  // namespace zuv
