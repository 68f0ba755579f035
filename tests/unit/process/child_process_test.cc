#include "process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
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

Expected<ChildOutput> run(std::initializer_list<const char*> args) {
  std::vector<const char*> argv(args);
  argv.push_back(nullptr);
  Expected<StartedChild> child = start_child(argv[0], argv.data());
  if (!child.ok()) return child.take_error();
  return collect_child_output(std::move(*child));
}

// For the tests that read a child's own state in Linux's /proc.
#define SKIP_WITHOUT_PROC() \
  if (!testing::file_exists("/proc/self/status")) GTEST_SKIP() << "needs Linux's /proc"

TEST(ChildProcess, CapturesBothStreamsAndTheStatus) {
  Expected<ChildOutput> out = run({"/bin/sh", "-c", "printf 'to out'; printf 'to err\\n' >&2; exit 3"});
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
    Expected<ChildOutput> out = run({ZUV_PYTHON, "-c", c.script});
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
    bool in_time;
    int status;  // when in time
  };
  // Those that end get 10 s, the others 500 ms.
  const Case cases[] = {
      {"ends soon, with much output", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 3",
       true, 3},
      {"never ends", "exec sleep 60", false, 0},
      {"closes its streams and stays", "exec >&- 2>&-; exec sleep 60", false, 0},
      // Its end is what counts, not the output a process of its own holds.
      {"ends while a child of its own keeps standard output",
       "sleep 60 2>&- & echo $! > " + grandchild + "; exit 4", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptors = testing::open_descriptor_count();
    const char* const argv[] = {"/bin/sh", "-c", c.script.c_str(), nullptr};
    Expected<StartedChild> child = start_child(argv[0], argv, ChildOutputs::Discarded);
    ASSERT_TRUE(child.ok()) << child.error().message();
    const auto start = Clock::now();
    Expected<BoundedExit> exit =
        finish_child_by(std::move(*child), start + std::chrono::milliseconds(c.in_time ? 10000 : 500));
    const long took = testing::ms_since(start);
    if (testing::file_exists(grandchild)) {
      ::kill(std::stoi(testing::read_file(grandchild)), SIGKILL);
      ::unlink(grandchild.c_str());
    }
    ASSERT_TRUE(exit.ok()) << exit.error().message();
    EXPECT_EQ(exit->in_time, c.in_time);
    if (c.in_time) {
      EXPECT_TRUE(WIFEXITED(exit->wait_status) && WEXITSTATUS(exit->wait_status) == c.status);
      EXPECT_LT(took, 5000);
    } else {
      // Not before the deadline, and not long after it.
      EXPECT_GE(took, 500);
      EXPECT_LT(took, 3000);
    }
    // Reaped, and nothing of it is left open in this process.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  }
}

TEST(ChildProcess, FinishByADeadlineReapsAChildAsSoonAsItEnds) {
  // Each child notes the monotonic clock (Python's is CLOCK_MONOTONIC, as
  // the tool's) as the last thing before it exits. The reap by a deadline
  // follows as soon as a plain blocking waitpid's does, which measures what
  // the system's own exit and wake-up cost; a wait that sleeps between
  // questions comes, by the median, half its sleep later. The median of
  // the paired differences keeps a late scheduling on a loaded machine from
  // deciding.
  testing::TempDir dir;
  const std::string ended = dir.file("ended");
  const std::string script = "import os, time\ntime.sleep(0.02)\nwith open('" + ended +
                             "', 'w') as f:\n    f.write(repr(time.monotonic()))\nos._exit(0)\n";
  const char* const argv[] = {ZUV_PYTHON, "-c", script.c_str(), nullptr};
  const auto late_ms = [&ended] {
    timespec now{};
    EXPECT_EQ(::clock_gettime(CLOCK_MONOTONIC, &now), 0);
    const double reaped = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return (reaped - std::stod(testing::read_file(ended))) * 1000;
  };
  std::vector<double> later_ms;
  for (int run = 0; run < 15; ++run) {
    Expected<StartedChild> child = start_child(argv[0], argv, ChildOutputs::Discarded);
    ASSERT_TRUE(child.ok()) << child.error().message();
    Expected<BoundedExit> exit = finish_child_by(std::move(*child), Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(exit.ok() && exit->in_time);
    const double by_deadline = late_ms();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execv(argv[0], const_cast<char* const*>(argv));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    later_ms.push_back(by_deadline - late_ms());
  }
  std::sort(later_ms.begin(), later_ms.end());
  const double median = later_ms[later_ms.size() / 2];
  EXPECT_LT(median, 2.5) << "a finished child is reaped " << median
                         << " ms later than by a blocking waitpid (the median of 15 runs)";
}

TEST(ChildProcess, FinishByADeadlineWaitsWithoutSpinning) {
  // A child that has closed its output and stays: the wait until the
  // deadline takes next to no time of the processor.
  const char* const argv[] = {"/bin/sh", "-c", "exec >&- 2>&-; exec sleep 60", nullptr};
  Expected<StartedChild> child = start_child(argv[0], argv, ChildOutputs::Discarded);
  ASSERT_TRUE(child.ok()) << child.error().message();
  const auto cpu_ms = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  };
  const double before = cpu_ms();
  Expected<BoundedExit> exit = finish_child_by(std::move(*child), Clock::now() + std::chrono::seconds(1));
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
  Expected<ChildOutput> out = run({ZUV_PYTHON, "-c", script});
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
  Expected<ChildOutput> out = collect_child_output(std::move(child));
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
  Expected<ChildOutput> out = collect_child_output(std::move(*child));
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
  if (child.ok()) (void)collect_child_output(std::move(*child));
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
  Expected<ChildOutput> out =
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
  Expected<ChildOutput> out = run({ZUV_PYTHON, "-c", script});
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
