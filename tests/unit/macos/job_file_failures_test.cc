// Failures of write_job_definition: real file systems where the kernel can
// give the fault, the system-call seam for what it cannot give on demand.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/unique_fd.h"
#include "macos/job_file.h"
#include "test_helpers.h"

namespace zuv {
namespace {

using testing::TempDir;

// The error's message and its causes' messages, outermost first.
std::vector<std::string> chain_of(const Status& status) {
  std::vector<std::string> out;
  if (status.ok()) return out;
  for (const Error* e = &status.error(); e != nullptr; e = e->cause()) out.push_back(e->message());
  return out;
}

std::string joined(const std::vector<std::string>& chain) {
  std::string out;
  for (const std::string& m : chain) out += m + "\n";
  return out;
}

// Runs `body` in a child process and returns what it printed through the
// pipe; "SKIP: ..." when the child could not set itself up.
std::string in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "SKIP: pipe";
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    read_end.reset();
    const std::string out = body();
    (void)!::write(write_end.get(), out.data(), out.size());
    ::_exit(0);
  }
  write_end.reset();
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  read_end.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

#ifdef __linux__
// In a child run as root: a private mount namespace for the mounts of one
// test. "" on success; otherwise a failure with its cause and fix, as the
// sandbox suites give it, since root on Linux can make one.
std::string enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("FAIL: a private mount namespace cannot be made: ") + std::strerror(errno) +
           "; where / is not a mount point (a chroot), bind-mount the chroot's directory onto itself (mount "
           "--bind DIR DIR) before entering it";
  }
  return "";
}
#endif

// A child that could not set itself up: skipped for what this system
// cannot do, failed for what it should.
#define SKIP_IF_CHILD_COULD_NOT(result)                                     \
  if ((result).rfind("SKIP: ", 0) == 0) GTEST_SKIP() << (result).substr(6); \
  if ((result).rfind("FAIL: ", 0) == 0) GTEST_FAIL() << (result).substr(6)

std::string os_chain(int code, const char* kind, const char* message) {
  return joined({std::string("Io(Os { code: ") + std::to_string(code) + ", kind: " + kind + ", message: \"" +
                     message + "\" })",
                 std::string(message) + " (os error " + std::to_string(code) + ")"});
}

TEST(JobFileFailures, PathThatCannotBeOpened) {
  struct Case {
    const char* name;
    const char* file;  // under the test's directory
    bool directory_there;
    std::string chain;
  };
  const Case cases[] = {
      {"missing directory: none is created", "LaunchDaemons/job.plist", false,
       os_chain(ENOENT, "NotFound", "No such file or directory")},
      {"a directory at the path", "job.plist", true, os_chain(EISDIR, "IsADirectory", "Is a directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.file);
    if (c.directory_there) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    EXPECT_EQ(joined(chain_of(write_job_definition(path, daemon_config("/d")))), c.chain);
    EXPECT_FALSE(testing::file_exists(dir.file("LaunchDaemons")));
  }
}

TEST(JobFileFailures, NulInPathIsRefusedBeforeOpening) {
  EXPECT_EQ(joined(chain_of(write_job_definition(std::string("/tmp/a\0b", 8), daemon_config("/d")))),
            "Io(Error { kind: InvalidInput, message: \"file name contained an unexpected NUL byte\" })\n"
            "file name contained an unexpected NUL byte\n");
  EXPECT_FALSE(testing::file_exists("/tmp/a"));
}

TEST(JobFileFailures, PermissionDeniedLeavesThePreviousFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempDir dir;
  const std::string path = dir.file("job.plist");
  testing::write_file(path, "previous");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const std::string result = in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("SKIP: setuid");
    return joined(chain_of(write_job_definition(path, daemon_config("/d"))));
  });
  SKIP_IF_CHILD_COULD_NOT(result);
  EXPECT_EQ(result, os_chain(EACCES, "PermissionDenied", "Permission denied"));
  EXPECT_EQ(testing::read_file(path), "previous");
}

#ifdef __linux__
TEST(JobFileFailures, ReadOnlyOrFullFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  struct Case {
    const char* name;
    const char* size;
    bool read_only;  // otherwise every free block is filled, with no previous
                     // file whose blocks the truncation would free
    std::string outcome;
  };
  const Case cases[] = {
      {"read-only: the previous file stays", "size=1m", true,
       os_chain(EROFS, "ReadOnlyFilesystem", "Read-only file system") + "left: previous"},
      {"full: opened (and truncated), then the write fails", "size=64k", false,
       os_chain(ENOSPC, "StorageFull", "No space left on device") + "left: (empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string result = in_child([&] {
      if (std::string why_not = enter_private_mounts(); !why_not.empty()) return why_not;
      if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, c.size) != 0) return std::string("SKIP: mount");
      const std::string path = dir.file("job.plist");
      if (c.read_only) {
        testing::write_file(path, "previous");
        if (::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
          return std::string("SKIP: remount");
        }
      } else {
        const UniqueFd filler(::open(dir.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(4096, 'f');
        while (::write(filler.get(), block.data(), block.size()) > 0) {
        }
      }
      std::string out = joined(chain_of(write_job_definition(path, daemon_config("/d"))));
      if (!testing::file_exists(path)) return out + "no file";
      const std::string left = testing::read_file(path);
      return out + "left: " + (left.empty() ? "(empty)" : left);
    });
    SKIP_IF_CHILD_COULD_NOT(result);
    EXPECT_EQ(result, c.outcome);
  }
}
#else
TEST(JobFileFailures, ReadOnlyOrFullFileSystem) {
  GTEST_SKIP() << "needs Linux: a tmpfs in a private mount namespace";
}
#endif

// The seam: scripted results for open, write and sync, real calls after the
// script runs out.
struct Script {
  std::vector<int> open_errors;  // errno for each of the first opens
  std::vector<long>
      write_results;  // > 0: write at most that many bytes; 0: transfer nothing; < 0: fail with -errno
  std::vector<int> sync_errors;  // errno for each of the first syncs
};
struct Recorded {
  int opens = 0;
  std::vector<size_t> write_sizes;  // bytes asked for, per call
  int syncs = 0;
  bool signals_held = true;  // SIGTERM and SIGINT blocked at every call
};
// The fakes are plain functions, as the seam takes function pointers, so the
// script and the record of the current case live here.
const Script* current_script = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
Recorded* current_record = nullptr;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool blocked_now(int signal) {
  sigset_t mask;
  return ::sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signal) == 1;
}

void record_signal_state() {
  current_record->signals_held = current_record->signals_held && blocked_now(SIGTERM) && blocked_now(SIGINT);
}

int fake_open(const char* path, int flags, mode_t mode) {
  record_signal_state();
  const auto call = static_cast<size_t>(current_record->opens++);
  if (call < current_script->open_errors.size()) {
    errno = current_script->open_errors[call];
    return -1;
  }
  return ::open(path, flags, mode);
}

ssize_t fake_write(int fd, const void* data, size_t size) {
  record_signal_state();
  const size_t call = current_record->write_sizes.size();
  current_record->write_sizes.push_back(size);
  if (call < current_script->write_results.size()) {
    const long r = current_script->write_results[call];
    if (r < 0) {
      errno = static_cast<int>(-r);
      return -1;
    }
    if (r == 0) return 0;
    return ::write(fd, data, std::min(size, static_cast<size_t>(r)));
  }
  return ::write(fd, data, size);
}

int fake_sync(int fd) {
  record_signal_state();
  const auto call = static_cast<size_t>(current_record->syncs++);
  if (call < current_script->sync_errors.size()) {
    errno = current_script->sync_errors[call];
    return -1;
  }
  return ::fsync(fd);
}

const FileCalls FAKE_CALLS{fake_open, fake_write, fake_sync};

TEST(JobFileFailures, ThroughTheSeam) {
  const std::string document = testing::testdata("daemon-opt-vpn.plist");
  const std::string write_zero_buffered =
      "Io(Error { kind: WriteZero, message: \"failed to write the buffered data\" })\n"
      "failed to write the buffered data\n";
  const std::string eio = os_chain(EIO, "Uncategorized", "Input/output error");
  struct Case {
    const char* name;
    Script script;
    std::string chain;  // "" for success
    int opens, syncs;
    std::vector<size_t> write_sizes;
    bool file_complete;
  };
  const size_t n = document.size();
  const Case cases[] = {
      {"plain: one write, one sync", {}, "", 1, 1, {n}, true},
      {"EINTR on open", {{EINTR, EINTR}, {}, {}}, "", 3, 1, {n}, true},
      {"EINTR on write", {{}, {-EINTR}, {}}, "", 1, 1, {n, n}, true},
      {"short writes continued", {{}, {100, 1, 50}, {}}, "", 1, 1, {n, n - 100, n - 101, n - 151}, true},
      {"EAGAIN on write: waits, then goes on", {{}, {-EAGAIN}, {}}, "", 1, 1, {n, n}, true},
      {"EINTR on sync", {{}, {}, {EINTR, EINTR}}, "", 1, 3, {n}, true},
      {"open fails",
       {{EACCES}, {}, {}},
       os_chain(EACCES, "PermissionDenied", "Permission denied"),
       1,
       0,
       {},
       false},
      // A failed write is not attempted again.
      {"write transfers nothing", {{}, {0}, {}}, write_zero_buffered, 1, 0, {n}, false},
      {"write fails", {{}, {-EIO}, {}}, eio, 1, 0, {n}, false},
      {"write fails after a short write", {{}, {10, -EIO}, {}}, eio, 1, 0, {n, n - 10}, false},
      {"sync fails", {{}, {}, {EIO}}, eio, 1, 1, {n}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("job.plist");
    Recorded record;
    current_script = &c.script;
    current_record = &record;
    const int descriptors_before = testing::open_descriptor_count();
    const Status status = write_job_definition(path, daemon_config("/opt/vpn/zuv-vpnd"), FAKE_CALLS);
    current_script = nullptr;
    EXPECT_EQ(testing::open_descriptor_count(), descriptors_before) << "a descriptor was left open";
    EXPECT_EQ(joined(chain_of(status)), c.chain);
    EXPECT_EQ(record.opens, c.opens);
    EXPECT_EQ(record.syncs, c.syncs);
    EXPECT_EQ(record.write_sizes, c.write_sizes);
    // Held from the open to the close, and the mask given back after.
    EXPECT_TRUE(record.signals_held);
    EXPECT_FALSE(blocked_now(SIGTERM));
    if (c.opens > static_cast<int>(c.script.open_errors.size())) {
      EXPECT_EQ(testing::read_file(path) == document, c.file_complete);
    }
  }
}

}  // namespace
}  // namespace zuv
