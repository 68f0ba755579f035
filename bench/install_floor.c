/* The floor for "zuv-setup install-service" with a silent launchctl: the same
   system calls and nothing else. Two runs of /bin/launchctl (pipes, spawn with
   the default signals and an empty mask, drain in a poll loop, wait) around
   one write of the job file (open, write, fsync, close). Usage: install_floor JOB-FILE DAEMON-PATH */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int run(const char* verb, const char* job) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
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
  char* argv[] = {"launchctl", (char*)verb, "-w", (char*)job, NULL};
  pid_t pid;
  int e = posix_spawn(&pid, "/bin/launchctl", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (e) return -1;
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
  static char buffer[65536];
  size_t err_bytes = 0;
  for (int done = 0; !done;) {
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(fds, 2, -1);
    for (int i = 0; i < 2 && !done; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n;
      while ((n = read(fds[i].fd, buffer, sizeof buffer)) > 0) err_bytes += i ? (size_t)n : 0;
      if (n == 0) {
        int other = fds[1 - i].fd;
        fcntl(other, F_SETFL, fcntl(other, F_GETFL) & ~O_NONBLOCK);
        while (read(other, buffer, sizeof buffer) > 0) {
        }
        done = 1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status;
  waitpid(pid, &status, 0);
  return err_bytes ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  char document[4096];
  int length = snprintf(
      document, sizeof document,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>Label</key>\n\t<string>net.talvane.vpn.daemon</string>\n"
      "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>%s</string>\n\t\t<string>-v</string>\n"
      "\t\t<string>run-as-service</string>\n\t</array>\n\t<key>UserName</key>\n\t<string>root</string>\n"
      "\t<key>RunAtLoad</key>\n\t<true/>\n\t<key>KeepAlive</key>\n\t<true/>\n\t<key>SoftResourceLimits</"
      "key>\n"
      "\t<dict>\n\t\t<key>NumberOfFiles</key>\n\t\t<integer>1024</integer>\n\t</dict>\n"
      "\t<key>AssociatedBundleIdentifiers</key>\n\t<array>\n\t\t<string>net.talvane.vpn</string>\n\t</"
      "array>\n"
      "</dict>\n</plist>",
      argv[2]);
  run("unload", argv[1]);
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  if (write(fd, document, (size_t)length) != length) return 1;
  fsync(fd);
  close(fd);
  return run("load", argv[1]);
}
