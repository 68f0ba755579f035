#include "errors/io_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace zuv {

namespace {

const char* error_kind_name(int errnum) {
  // EWOULDBLOCK is EAGAIN on both systems, and is listed only where it is
  // not. EDEADLOCK (Linux only) is EDEADLK. ENOTSUP is not listed: on Linux
  // it is EOPNOTSUPP, on macOS it is 45, apart from EOPNOTSUPP (102), and 45
  // is not among the numbers called Unsupported (78 and 102).
  switch (errnum) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EINTR: return "Interrupted";
    case E2BIG: return "ArgumentListTooLong";
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EBUSY: return "ResourceBusy";
    case EEXIST: return "AlreadyExists";
    case EXDEV: return "CrossesDevices";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EINVAL: return "InvalidInput";
    case ETXTBSY: return "ExecutableFileBusy";
    case EFBIG: return "FileTooLarge";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EROFS: return "ReadOnlyFilesystem";
    case EMLINK: return "TooManyLinks";
    case EPIPE: return "BrokenPipe";
    case EDEADLK: return "Deadlock";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOSYS:
    case EOPNOTSUPP: return "Unsupported";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ELOOP: return "FilesystemLoop";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNRESET: return "ConnectionReset";
    case ENOTCONN: return "NotConnected";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case EHOSTUNREACH: return "HostUnreachable";
    case EINPROGRESS: return "InProgress";
    case ESTALE: return "StaleNetworkFileHandle";
    case EDQUOT: return "QuotaExceeded";
    default: return "Uncategorized";
  }
}

// `text` as a double-quoted string with backslashes and quotes escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

Error io_os_error(int errnum) {
  const char* system_message = std::strerror(errnum);
  std::string message = "Io(Os { code: " + std::to_string(errnum) + ", kind: " + error_kind_name(errnum) +
                        ", message: " + quoted(system_message) + " })";
  return Error::with_cause(std::move(message), Error::os(errnum));
}

Error io_fixed_error(const char* kind, std::string_view text) {
  std::string message = std::string("Io(Error { kind: ") + kind + ", message: " + quoted(text) + " })";
  return Error::with_cause(std::move(message), Error(std::string(text)));
}

}  // namespace zuv
