/*
 * Checks, for a table of error numbers, both layers of the error that io_os_error builds: a
 * structured outer message naming the kind, and a cause in the usual operating system form. The
 * expected strings are put together in the loop from the number, the kind and the system's own
 * text, so the table holds only the first two.
 */
#include "errors/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zuv {
namespace {

TEST(IoError, KindOfEachErrorNumber) {
  // By symbolic name, so that the table holds on every system; one number
  // outside the categories (EIO) is Uncategorized.
  struct Case {
    int errnum;
    const char* kind;
  };
  const Case cases[] = {
      {EPERM, "PermissionDenied"},
      {EACCES, "PermissionDenied"},
      {ENOENT, "NotFound"},
      {EINTR, "Interrupted"},
      {E2BIG, "ArgumentListTooLong"},
      {EAGAIN, "WouldBlock"},
      {ENOMEM, "OutOfMemory"},
      {EBUSY, "ResourceBusy"},
      {EEXIST, "AlreadyExists"},
      {EXDEV, "CrossesDevices"},
      {ENOTDIR, "NotADirectory"},
      {EISDIR, "IsADirectory"},
      {EINVAL, "InvalidInput"},
      {ETXTBSY, "ExecutableFileBusy"},
      {EFBIG, "FileTooLarge"},
      {ENOSPC, "StorageFull"},
      {ESPIPE, "NotSeekable"},
      {EROFS, "ReadOnlyFilesystem"},
      {EMLINK, "TooManyLinks"},
      {EPIPE, "BrokenPipe"},
      {EDEADLK, "Deadlock"},
      {ENAMETOOLONG, "InvalidFilename"},
      {ENOSYS, "Unsupported"},
      {EOPNOTSUPP, "Unsupported"},
      {ENOTEMPTY, "DirectoryNotEmpty"},
      {ELOOP, "FilesystemLoop"},
      {EADDRINUSE, "AddrInUse"},
      {EADDRNOTAVAIL, "AddrNotAvailable"},
      {ENETDOWN, "NetworkDown"},
      {ENETUNREACH, "NetworkUnreachable"},
      {ECONNABORTED, "ConnectionAborted"},
      {ECONNRESET, "ConnectionReset"},
      {ENOTCONN, "NotConnected"},
      {ETIMEDOUT, "TimedOut"},
      {ECONNREFUSED, "ConnectionRefused"},
      {EHOSTUNREACH, "HostUnreachable"},
      {EINPROGRESS, "InProgress"},
      {ESTALE, "StaleNetworkFileHandle"},
      {EDQUOT, "QuotaExceeded"},
      {EIO, "Uncategorized"},
  };
  for (const Case& c : cases) {
    const std::string code = std::to_string(c.errnum);
    // Copied into a string because a later strerror call may overwrite the buffer it returns.
    // Taking the text at run time also lets the wording differ between systems.
    const std::string text = std::strerror(c.errnum);
    std::string message = "Io(Os { code: ";
    // With ENOENT on Linux this gives: Io(Os { code: 2, kind: NotFound, message: "No such file or
    // directory" }).
    message.append(code)
        .append(", kind: ")
        .append(c.kind)
        .append(", message: \"")
        .append(text)
        .append("\" })");
    std::string cause = text;
    cause.append(" (os error ").append(code).append(")");
    const Error error = io_os_error(c.errnum);
    EXPECT_EQ(error.message(), message);
    // Has to be an ASSERT, as the next check dereferences the cause.
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), cause);
  }
}

}  // namespace
}  // namespace zuv
