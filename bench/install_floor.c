/* The floor for "zuv-setup install-service" with a silent launchctl: the same
   steps in plain C, without the tool's start-up, checks and error values
   (the tool makes a few more calls, as strace counts them: fcntl on the
   three standard descriptors, getrlimit of the stack, the signal mask
   around the job file, brk, and for the question a waitpid(WNOHANG) and
   the pidfd it watches the child's end with: pidfd_open, poll, close).
   Three runs of /bin/launchctl, each spawned with the default signals and
   an empty mask: the unload, with
   both streams drained in a poll loop and then waited for; one write of the
   job file (open, write, fsync, close), whose document names
   /opt/vpn/zuv-vpnd; the question whether launchd still holds the job,
   asked once as the tool asks it, its output to /dev/null and its end
   waited for (the stand-ins answer that it does not); and the load, as the
   unload. Each stream is held whole, as the tool holds it, in a buffer
   grown by realloc and read 64 KiB at a time.
   Usage: install_floor JOB-FILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "job_document.h"

extern char** environ;

struct capture {
  char* bytes;
  size_t size, capacity;
};

/* One read of at most 64 KiB onto the end of CAPTURE, grown by doubling. */
static ssize_t read_more(int fd, struct capture* capture) {
  enum { READ_SIZE = 65536 };
  if (capture->capacity - capture->size < READ_SIZE) {
    size_t capacity = capture->capacity < READ_SIZE ? READ_SIZE : 2 * capture->capacity;
    char* grown = realloc(capture->bytes, capacity);
    if (!grown) return -1;
    capture->bytes = grown;
    capture->capacity = capacity;
  }
  ssize_t n = read(fd, capture->bytes + capture->size, READ_SIZE);
  if (n > 0) capture->size += (size_t)n;
  return n;
}

/* Starts /bin/launchctl with ARGV and ACTIONS (destroyed here), the default
   signals and an empty mask, as the tool starts it; yields posix_spawn's
   error number. */
static int spawn(pid_t* pid, char** argv, posix_spawn_file_actions_t* actions) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int e = posix_spawn(pid, "/bin/launchctl", actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(actions);
  posix_spawnattr_destroy(&attributes);
  return e;
}

/* Runs /bin/launchctl with ARGV and captures both streams; yields whether
   the run failed (not started, standard error written, ended by a signal). */
static int run(char** argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid;
  int e = spawn(&pid, argv, &actions);
  close(out[1]);
  close(err[1]);
  if (e) return 1;
  /* Poll the pipes still open, read once from each that is ready, close one
     at its end. */
  int fd[2] = {out[0], err[0]};
  struct capture captured[2] = {{NULL, 0, 0}, {NULL, 0, 0}};
  while (fd[0] >= 0 || fd[1] >= 0) {
    struct pollfd fds[2];
    int stream_of[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (fd[i] < 0) continue;
      fds[count] = (struct pollfd){fd[i], POLLIN, 0};
      stream_of[count++] = i;
    }
    poll(fds, count, -1);
    for (nfds_t k = 0; k < count; ++k) {
      if (!fds[k].revents) continue;
      const int i = stream_of[k];
      if (read_more(fd[i], &captured[i]) <= 0) {
        close(fd[i]);
        fd[i] = -1;
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  const int failed = captured[1].size > 0 || WIFSIGNALED(status);
  free(captured[0].bytes);
  free(captured[1].bytes);
  return failed;
}

/* The question whether launchd still holds the job, asked as the tool asks
   it: the output to /dev/null, the child's end waited for. */
static void ask_print(void) {
  char* argv[] = {"launchctl", "print", "system/net.talvane.vpn.daemon", NULL};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int e = spawn(&pid, argv, &actions);
  int status;
  if (!e) waitpid(pid, &status, 0);
}

static int run_verb(const char* verb, const char* job) {
  char* argv[] = {"launchctl", (char*)verb, "-w", (char*)job, NULL};
  return run(argv);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  /* job_document.h: tests/testdata/daemon-opt-vpn.plist as a C string, made
     by bench/install_service_bench; its daemon is /opt/vpn/zuv-vpnd. */
  static const char document[] = JOB_DOCUMENT;
  const int length = (int)sizeof document - 1;
  run_verb("unload", argv[1]);
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  if (write(fd, document, (size_t)length) != length) return 1;
  fsync(fd);
  close(fd);
  ask_print();
  return run_verb("load", argv[1]);
}
