// Error values of file operations, in the form the job file's writer reports.
#pragma once

#include <string_view>

#include "errors/error.h"

namespace zuv {

// `Io(Os { code: N, kind: K, message: "M" })`, K the category name of the
// error number ("PermissionDenied", "NotFound", ..., "Uncategorized", chosen
// by symbolic name so that it is the same on every system), with the OS error
// "M (os error N)" as its cause.
Error io_os_error(int errnum);

// `Io(Error { kind: K, message: "T" })` with the plain message T as its cause.
Error io_fixed_error(const char* kind, std::string_view text);

}  // namespace zuv
