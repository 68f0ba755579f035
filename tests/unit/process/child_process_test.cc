#include "process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <sys/ptrace.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "test_helpers.h"

namespace zuv {
namespace {

Expected<ChildEnd> run(std::initializer_list<const char*> args) {
  std::vector<const char*> argv(args);
  argv.push_back(nullptr);
  Expected<StartedChild> child = start_child(argv[0], argv.data());
  if (!child.ok()) return child.take_error();
  return finish_child(std::move(*child));
}

// For the tests that read a child's own state in Linux's /proc.
#define SKIP_WITHOUT_PROC() \
  if (!testing::file_exists("/proc/self/status")) GTEST_SKIP() << "needs Linux's /proc"

TEST(ChildProcess, CapturesBothStreamsAndTheStatus) {
  Expected<ChildEnd> out = run({"/bin/sh", "-c", "printf 'to out'; printf 'to err\\n' >&2; exit 3"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->stdout_bytes.bytes(), "to out");
  EXPECT_EQ(out->stderr_bytes.bytes(), "to err\n");
  ASSERT_TRUE(WIFEXITED(out->wait_status));
  EXPECT_EQ(WEXITSTATUS(out->wait_status), 3);
}

TEST(ChildProcess, DrainsLargeInterleavedOutputWithoutStalling) {
  struct Case {
    const char* name;
    const char* script;
    size_t out_bytes;
    size_t err_bytes;
  };
  // 64 KiB writes, alternating; far more than a pipe holds.
  const Case cases[] = {
      {"interleaved, 6 MiB each",
       "import os\nb = b'x' * 65536\nfor _ in range(96):\n    os.write(1, b)\n    os.write(2, b)\n",
       size_t{96} << 16, size_t{96} << 16},
      {"standard output closed early, standard error goes on",
       "import os, time\nos.write(1, b'o' * 1000)\nos.close(1)\ntime.sleep(0.2)\n"
       "for _ in range(40):\n    os.write(2, b'e' * 65536)\n",
       1000, size_t{40} << 16},
      {"standard error closed early, standard output goes on",
       "import os, time\nos.close(2)\ntime.sleep(0.2)\nfor _ in range(40):\n    os.write(1, b'o' * 65536)\n",
       size_t{40} << 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<ChildEnd> out = run({ZUV_PYTHON, "-c", c.script});
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->stdout_bytes.bytes().size(), c.out_bytes);
    EXPECT_EQ(out->stderr_bytes.bytes().size(), c.err_bytes);
    EXPECT_TRUE(WIFEXITED(out->wait_status) && WEXITSTATUS(out->wait_status) == 0);
  }
}

TEST(ChildProcess, FinishByADeadlineKillsWhatOutlastsIt) {
  // A grandchild that keeps the child's standard output records its pid,
  // so that the test ends it.
  testing::TempDir dir;
  const std::string grandchild = dir.file("grandchild");
  struct Case {
    const char* name;
    std::string script;
    ChildOutputs outputs;
    bool in_time;
    int status;  // when in time
  };
  // Those that end get 10 s, the others 500 ms.
  const Case cases[] = {
      {"ends soon, with much output", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 3",
       ChildOutputs::Discarded, true, 3},
      {"ends soon, its output captured", "printf out; printf err >&2; exit 3", ChildOutputs::Captured, true,
       3},
      {"never ends", "exec sleep 60", ChildOutputs::Discarded, false, 0},
      {"never ends, its output captured", "printf out; exec sleep 60", ChildOutputs::Captured, false, 0},
      {"closes its streams and stays", "exec >&- 2>&-; exec sleep 60", ChildOutputs::Discarded, false, 0},
      // Its end is what counts, not the output a process of its own holds.
      {"ends while a child of its own keeps standard output",
       "sleep 60 2>&- & echo $! > " + grandchild + "; exit 4", ChildOutputs::Discarded, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptors = testing::open_descriptor_count();
    const char* const argv[] = {"/bin/sh", "-c", c.script.c_str(), nullptr};
    Expected<StartedChild> child = start_child(argv[0], argv, c.outputs);
    ASSERT_TRUE(child.ok()) << child.error().message();
    const auto start = Clock::now();
    Expected<ChildEnd> exit =
        finish_child(std::move(*child), start + std::chrono::milliseconds(c.in_time ? 10000 : 500));
    const long took = testing::ms_since(start);
    if (testing::file_exists(grandchild)) {
      ::kill(std::stoi(testing::read_file(grandchild)), SIGKILL);
      ::unlink(grandchild.c_str());
    }
    ASSERT_TRUE(exit.ok()) << exit.error().message();
    EXPECT_EQ(exit->in_time, c.in_time);
    if (c.in_time) {
      EXPECT_TRUE(WIFEXITED(exit->wait_status) && WEXITSTATUS(exit->wait_status) == c.status);
      // Far from the deadline, which a wait held by the grandchild's pipe
      // would reach.
      EXPECT_LT(took, 5000);
    } else {
      // Not before the deadline, and far from the child's own minute.
      EXPECT_GE(took, 500);
      EXPECT_LT(took, 30000);
    }
    if (c.outputs == ChildOutputs::Captured) {
      EXPECT_EQ(exit->stdout_bytes.bytes(), "out");
      EXPECT_EQ(exit->stderr_bytes.bytes(), c.in_time ? "err" : "");
    }
    // Reaped, and nothing of it is left open in this process.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  }
}

// The watches that the rows below give finish_child in place of the
// system's, and what they saw; plain functions, as the seam takes a
// function pointer.
int watches = 0;                  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
Clock::rep last_watch_ended = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

platform::ChildWatch always_ended(pid_t /*pid*/, int /*timeout_ms*/) {
  ++watches;
  return platform::ChildWatch::Ended;
}

platform::ChildWatch cannot_watch(pid_t /*pid*/, int /*timeout_ms*/) {
  ++watches;
  return platform::ChildWatch::CannotWatch;
}

platform::ChildWatch system_watch_noting_its_end(pid_t pid, int timeout_ms) {
  ++watches;
  const platform::ChildWatch seen = platform::watch_child_end(pid, timeout_ms);
  last_watch_ended = Clock::now().time_since_epoch().count();
  return seen;
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

TEST(ChildProcess, AnEndSeenBeforeTheChildIsWaitableIsWaitedForInPauses) {
  // The watch says "ended" (or cannot watch) while the child still runs for
  // 300 ms, as a watch does on macOS for a child whose exit is under way and
  // on Linux for one that a tracer holds: the child is still waited for,
  // by its deadline, without watching again and without spinning.
  for (auto* watch : {always_ended, cannot_watch}) {
    SCOPED_TRACE(watch == always_ended ? "ended" : "cannot watch");
    const char* const argv[] = {"/bin/sh", "-c", "sleep 0.3; exit 7", nullptr};
    Expected<StartedChild> child = start_child(argv[0], argv, ChildOutputs::Discarded);
    ASSERT_TRUE(child.ok()) << child.error().message();
    watches = 0;
    const double before = cpu_ms();
    const auto start = Clock::now();
    Expected<ChildEnd> exit = finish_child(std::move(*child), start + std::chrono::seconds(30), watch);
    const long took = testing::ms_since(start);
    const double used = cpu_ms() - before;
    ASSERT_TRUE(exit.ok()) << exit.error().message();
    EXPECT_TRUE(exit->in_time);
    EXPECT_TRUE(WIFEXITED(exit->wait_status) && WEXITSTATUS(exit->wait_status) == 7);
    EXPECT_GE(took, 300);
    EXPECT_EQ(watches, 1);
    EXPECT_LT(used, 100.0) << "the wait took " << used << " ms of the processor in " << took << " ms";
  }
}

TEST(ChildProcess, AChildWhoseEndATracerHoldsIsGivenUpAtTheDeadline) {
#if defined(__linux__)
  // The child starts a tracer of its own that PTRACE_SEIZEs it and never
  // waits, then exits: a zombie that only the tracer's wait or end lets
  // this process reap. The tracer lives 20 s and says on `told` whether the
  // seize took, then its pid.
  int told[2];
  int seized[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(seized), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const pid_t tracer = ::fork();
    if (tracer == 0) {
      const char took = ::ptrace(PTRACE_SEIZE, ::getppid(), nullptr, nullptr) == 0 ? 'y' : 'n';
      const pid_t self = ::getpid();
      (void)!::write(told[1], &took, 1);
      (void)!::write(told[1], &self, sizeof self);
      (void)!::write(seized[1], &took, 1);
      ::sleep(20);
      ::_exit(0);
    }
    char took = 'n';
    (void)!::read(seized[0], &took, 1);
    ::_exit(0);
  }
  ::close(told[1]);
  ::close(seized[0]);
  ::close(seized[1]);
  char took = 'n';
  pid_t tracer = -1;
  ASSERT_EQ(::read(told[0], &took, 1), 1);
  ASSERT_EQ(::read(told[0], &tracer, sizeof tracer), static_cast<ssize_t>(sizeof tracer));
  ::close(told[0]);
  if (took != 'y') {
    ::kill(tracer, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    GTEST_SKIP() << "ptrace's PTRACE_SEIZE is refused here";
  }
  const double before = cpu_ms();
  Expected<ChildEnd> exit =
      finish_child(StartedChild(child, UniqueFd(), UniqueFd()), Clock::now() + std::chrono::seconds(1));
  const double used = cpu_ms() - before;
  // Given up without waiting for the tracer, which is still there.
  const bool tracer_alive = ::kill(tracer, 0) == 0;
  ::kill(tracer, SIGKILL);
  // Once the tracer has gone, the zombie is this process's to reap.
  EXPECT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(exit.ok()) << exit.error().message();
  EXPECT_FALSE(exit->in_time);
  EXPECT_TRUE(tracer_alive) << "the wait lasted until the tracer had ended";
  EXPECT_LT(used, 100.0) << "the wait took " << used << " ms of the processor in 1000 ms";
#else
  GTEST_SKIP() << "needs Linux's ptrace PTRACE_SEIZE";
#endif
}

TEST(ChildProcess, AChildSeenToEndIsReapedWithNoPause) {
  // Once the system's watch has seen a child end, finish_child returns
  // with no pause of its own. Delays only add, so the least of a few runs
  // shows a pause, whatever the machine's load: a 10 ms sleep makes every
  // run 10 ms late.
  const char* const argv[] = {"/bin/sh", "-c", "sleep 0.05", nullptr};
  double least_ms = 1e9;
  for (int run = 0; run < 8; ++run) {
    Expected<StartedChild> child = start_child(argv[0], argv, ChildOutputs::Discarded);
    ASSERT_TRUE(child.ok()) << child.error().message();
    watches = 0;
    Expected<ChildEnd> exit =
        finish_child(std::move(*child), Clock::now() + std::chrono::seconds(30), system_watch_noting_its_end);
    const auto returned = Clock::now();
    ASSERT_TRUE(exit.ok() && exit->in_time);
    ASSERT_GE(watches, 1);
    least_ms = std::min(least_ms, std::chrono::duration<double, std::milli>(returned.time_since_epoch() -
                                                                            Clock::duration(last_watch_ended))
                                      .count());
  }
  EXPECT_LT(least_ms, 5.0) << "the reap came at least " << least_ms << " ms after the watch saw the end";
}

TEST(ChildProcess, FinishByADeadlineWaitsWithoutSpinning) {
  // A child that has closed its output and stays: the wait until the
  // deadline takes next to no time of the processor.
  const char* const argv[] = {"/bin/sh", "-c", "exec >&- 2>&-; exec sleep 60", nullptr};
  Expected<StartedChild> child = start_child(argv[0], argv, ChildOutputs::Discarded);
  ASSERT_TRUE(child.ok()) << child.error().message();
  const double before = cpu_ms();
  Expected<ChildEnd> exit = finish_child(std::move(*child), Clock::now() + std::chrono::seconds(1));
  const double used = cpu_ms() - before;
  ASSERT_TRUE(exit.ok());
  EXPECT_FALSE(exit->in_time);
  EXPECT_LT(used, 100.0) << "the wait took " << used << " ms of the processor in 1000 ms";
}

TEST(ChildProcess, ChildHoldsNothingOfThePipesBeyondItsDescriptorsOneAndTwo) {
  SKIP_WITHOUT_PROC();
  // Prints the pipes that the child holds on descriptors other than 1 and 2
  // and that are one of the pipes on 1 and 2: both ends of a pipe show the
  // same inode.
  const char* script =
      "import os\n"
      "ours = {os.readlink('/proc/self/fd/1'), os.readlink('/proc/self/fd/2')}\n"
      "for fd in os.listdir('/proc/self/fd'):\n"
      "    try:\n"
      "        link = os.readlink('/proc/self/fd/' + fd)\n"
      "    except OSError:\n"
      "        continue\n"
      "    if fd not in ('1', '2') and link in ours:\n"
      "        print(fd, link)\n"
      "print(len(ours))\n";
  Expected<ChildEnd> out = run({ZUV_PYTHON, "-c", script});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes.bytes(), "2\n");
}

TEST(ChildProcess, StartFailureLeavesNothingOpen) {
  const int before = testing::open_descriptor_count();
  const char* const argv[] = {"zuv-no-such-program", nullptr};
  Expected<StartedChild> child = start_child("/nonexistent/zuv-no-such-program", argv);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(child.error().os_code(), ENOENT);
  EXPECT_EQ(testing::open_descriptor_count(), before);
}

TEST(ChildProcess, ReadFailureStillReapsTheChild) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  // A directory cannot be read: the collection fails with EISDIR.
  StartedChild child(pid, UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                     UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  const int before = testing::open_descriptor_count();
  Expected<ChildEnd> out = finish_child(std::move(child));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().os_code(), EISDIR);
  EXPECT_EQ(testing::open_descriptor_count(), before - 2);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "child left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, ArgumentZeroIsTheNameGivenNotThePath) {
  SKIP_WITHOUT_PROC();
  // The shell's read drops the NUL bytes between the arguments, so the
  // command line reads "launchctl-c...".
  const char* const argv[] = {"launchctl", "-c",
                              "IFS= read -r line < /proc/self/cmdline; echo \"${line%%-c*}\"", nullptr};
  Expected<StartedChild> child = start_child("/bin/sh", argv);
  ASSERT_TRUE(child.ok());
  Expected<ChildEnd> out = finish_child(std::move(*child));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes.bytes(), "launchctl\n");
}

TEST(ChildProcess, NamedByPathNeverLookedUpAlongPath) {
  // A program of that name on PATH is not what a bare name starts.
  testing::TempDir dir;
  testing::write_file(dir.file("true"), "#!/bin/sh\ntouch \"${0%/*}/ran\"\n");
  ASSERT_EQ(::chmod(dir.file("true").c_str(), 0755), 0);
  testing::ScopedEnv path("PATH", dir.path().c_str());
  const char* const argv[] = {"true", nullptr};
  Expected<StartedChild> child = start_child("true", argv);
  if (child.ok()) (void)finish_child(std::move(*child));
  EXPECT_FALSE(testing::file_exists(dir.file("ran")));
}

TEST(ChildProcess, StartsWithDefaultSignalsAndAnEmptyMask) {
  SKIP_WITHOUT_PROC();
  // The test process plays the tool: it ignores what the tool ignores, and
  // blocks a signal on top. Shell built-ins only, so that no fork of the
  // shell's own blocks signals while the state is read.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_pipe {};
  struct sigaction saved_xfsz {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved_xfsz), 0);
  sigset_t block;
  sigset_t saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &block, &saved_mask), 0);
  Expected<ChildEnd> out =
      run({"/bin/sh", "-c",
           "while read -r key value; do case $key in SigIgn:|SigBlk:) echo $key $value;; esac; done "
           "< /proc/self/status"});
  ASSERT_EQ(::sigprocmask(SIG_SETMASK, &saved_mask, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &saved_pipe, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &saved_xfsz, nullptr), 0);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The bits of what the tool ignores and of what its caller blocked are
  // clear; the C library may keep signals of its own in either set.
  const std::string shown(out->stdout_bytes.bytes());
  const auto mask_of = [&shown](const std::string& key) {
    const size_t at = shown.find(key + " ");
    return at == std::string::npos ? ~0ULL : std::stoull(shown.substr(at + key.size() + 1, 16), nullptr, 16);
  };
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  EXPECT_EQ(mask_of("SigIgn:") & (bit(SIGPIPE) | bit(SIGXFSZ)), 0U) << shown;
  EXPECT_EQ(mask_of("SigBlk:") & bit(SIGUSR1), 0U) << shown;
}

TEST(ChildProcess, DroppedChildIsReapedAfterItsPipesClose) {
  // A child that writes for ever ends once nobody reads its pipes; the owner
  // waits for it, so no zombie and no hang.
  for (const char* script : {"exit 0", "while :; do echo x; done", "while :; do echo x >&2; done"}) {
    SCOPED_TRACE(script);
    const char* const argv[] = {"sh", "-c", script, nullptr};
    {
      Expected<StartedChild> child = start_child("/bin/sh", argv);
      ASSERT_TRUE(child.ok());
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(ChildProcess, KeepsEveryByteInOrderAcrossGrowth) {
  // 100-byte pieces of changing letters, 6 MB to each stream: the buffer
  // grows many times, and each stream must hold exactly its own bytes.
  const char* script =
      "import os\n"
      "for i in range(60 * 1024):\n"
      "    os.write(1, bytes([97 + i % 26]) * 100)\n"
      "    os.write(2, bytes([65 + i % 26]) * 100)\n";
  Expected<ChildEnd> out = run({ZUV_PYTHON, "-c", script});
  ASSERT_TRUE(out.ok()) << out.error().message();
  std::string lower;
  std::string upper;
  for (int i = 0; i < 60 * 1024; ++i) {
    lower.append(100, static_cast<char>('a' + i % 26));
    upper.append(100, static_cast<char>('A' + i % 26));
  }
  EXPECT_TRUE(out->stdout_bytes.bytes() == lower);
  EXPECT_TRUE(out->stderr_bytes.bytes() == upper);
}

}  // namespace
}  // namespace zuv
