/*
 * Runs the launchctl functions against a fake shell script instead of the real tool.
 * LaunchctlOnPath puts the script in a temporary directory and makes that directory the whole
 * PATH; the script notes its arguments and then behaves as the case demands. PATH belongs to the
 * whole process, so these tests must not run beside others in the same process.
 */
#include "macos/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "job_file_fixture.h"

namespace zuv {
namespace {

// PATH holds only a directory with a launchctl script for the duration of a
// test; the script uses shell built-ins only.
class LaunchctlOnPath {
 public:
  // An empty body writes no script at all, which leaves PATH without any launchctl.
  explicit LaunchctlOnPath(const std::string& body) {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    if (!body.empty()) {
      const std::string script = dir_.file("launchctl");
      testing::write_file(script, "#!/bin/sh\nprintf '%s ' \"$@\" > \"${0%/*}/args\"\n" + body + "\n");
      ::chmod(script.c_str(), 0755);
    }
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  // Runs before dir_ is destroyed, so PATH no longer names the directory when it goes.
  ~LaunchctlOnPath() { ::setenv("PATH", saved_.c_str(), 1); }
  LaunchctlOnPath(const LaunchctlOnPath&) = delete;
  LaunchctlOnPath& operator=(const LaunchctlOnPath&) = delete;
  LaunchctlOnPath(LaunchctlOnPath&&) = delete;
  LaunchctlOnPath& operator=(LaunchctlOnPath&&) = delete;
  std::string args() const { return testing::read_file(dir_.file("args")); }

 private:
  testing::TempDir dir_;
  std::string saved_;
};

std::string outcome(const Status& status) {
  return status.ok() ? "ok" : status.error().message();
}

TEST(Launchctl, JudgedByStandardErrorAlone) {
  struct Case {
    const char* behaviour;
    const char* unload;
    const char* load;
  };
  // A lone line feed on standard error counts as failure even with status 0, while a silent exit 1
  // counts as success.
  const Case cases[] = {
      {"exit 0", "ok", "ok"},
      {"echo some output", "ok", "ok"},
      {"exit 1", "ok", "ok"},
      {"printf '\\n' >&2", "Launchd failed to unload config", "Launchd failed to load config"},
      {"echo 'Could not find specified service' >&2; exit 0", "Launchd failed to unload config",
       "Launchd failed to load config"},
      {"echo err >&2; exit 5", "Launchd failed to unload config", "Launchd failed to load config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    LaunchctlOnPath on_path(c.behaviour);
    EXPECT_EQ(outcome(run_launchctl(LaunchctlAction::Unload)), c.unload);
    // Must be read before the next run, which overwrites the noted arguments.
    EXPECT_EQ(on_path.args(), "unload -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
    EXPECT_EQ(outcome(run_launchctl(LaunchctlAction::Load)), c.load);
    EXPECT_EQ(on_path.args(), "load -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
  }
}

TEST(Launchctl, NotOnThePath) {
  LaunchctlOnPath on_path("");
  for (LaunchctlAction action : {LaunchctlAction::Unload, LaunchctlAction::Load}) {
    Expected<StartedChild> child = launchctl(action);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(child.error().cause(), nullptr);
  }
}

}  // namespace
}  // namespace zuv
