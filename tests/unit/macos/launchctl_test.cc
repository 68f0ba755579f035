#include "macos/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "test_helpers.h"

namespace zuv {
namespace {

// A launchctl script in a directory of its own for the duration of a test;
// it records its arguments and uses shell built-ins only.
class LaunchctlScript {
 public:
  explicit LaunchctlScript(const std::string& body) {
    testing::write_file(program(), "#!/bin/sh\nprintf '%s ' \"$@\" > \"${0%/*}/args\"\n" + body + "\n");
    ::chmod(program().c_str(), 0755);
  }
  std::string program() const { return dir_.file("launchctl"); }
  std::string args() const {
    return testing::file_exists(dir_.file("args")) ? testing::read_file(dir_.file("args")) : "";
  }

 private:
  testing::TempDir dir_;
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
  const Case cases[] = {
      {"exit 0", "ok", "ok"},
      {"echo some output", "ok", "ok"},
      {"exit 1", "ok", "ok"},
      {"printf '\\n' >&2", "Launchd failed to unload config", "Launchd failed to load config"},
      {"echo 'Could not find specified service' >&2; exit 0", "Launchd failed to unload config",
       "Launchd failed to load config"},
      {"echo err >&2; exit 5", "Launchd failed to unload config", "Launchd failed to load config"},
      // Ended by a signal with nothing written: failed all the same.
      {"kill -SEGV $$", "Launchd failed to unload config", "Launchd failed to load config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    LaunchctlScript script(c.behaviour);
    EXPECT_EQ(outcome(run_launchctl(LaunchctlAction::Unload, script.program().c_str())), c.unload);
    EXPECT_EQ(script.args(), "unload -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
    EXPECT_EQ(outcome(run_launchctl(LaunchctlAction::Load, script.program().c_str())), c.load);
    EXPECT_EQ(script.args(), "load -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
  }
}

TEST(Launchctl, RunsTheProgramGivenNeverOneOnPath) {
  // A launchctl on PATH never runs; the program given does.
  LaunchctlScript given("exit 0");
  LaunchctlScript decoy("exit 0");
  const std::string decoy_dir = decoy.program().substr(0, decoy.program().rfind('/'));
  testing::ScopedEnv path("PATH", (decoy_dir + ":/usr/bin:/bin").c_str());
  for (LaunchctlAction action : {LaunchctlAction::Unload, LaunchctlAction::Load}) {
    EXPECT_EQ(outcome(run_launchctl(action, given.program().c_str())), "ok");
  }
  EXPECT_EQ(given.args(), "load -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
  // The bare name is not looked up along PATH either (and the working
  // directory holds no launchctl).
  ASSERT_FALSE(testing::file_exists("launchctl"));
  for (LaunchctlAction action : {LaunchctlAction::Unload, LaunchctlAction::Load}) {
    EXPECT_EQ(outcome(run_launchctl(action, "launchctl")), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(decoy.args(), "");
}

TEST(Launchctl, StartFailureIsItsOsErrorAlone) {
  for (LaunchctlAction action : {LaunchctlAction::Unload, LaunchctlAction::Load}) {
    const Status status = run_launchctl(action, "/nonexistent/launchctl");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(status.error().cause(), nullptr);
  }
}

TEST(Launchctl, WaitAsksUntilTheLabelIsNoLongerHeld) {
  // Held (exit 0) for the first three questions, then gone (113).
  LaunchctlScript script(
      "n=$(cat \"${0%/*}/asked\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"${0%/*}/asked\"\n"
      "[ $n -gt 3 ] && exit 113; exit 0");
  const auto start = std::chrono::steady_clock::now();
  wait_until_job_released(script.program().c_str());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(script.args(), "print system/net.talvane.vpn.daemon ");
  EXPECT_EQ(testing::read_file(script.program().substr(0, script.program().rfind('/')) + "/asked"), "4\n");
  EXPECT_GE(waited, std::chrono::milliseconds(300));

  // Any other answer ends the wait at the first question.
  LaunchctlScript other(
      "n=$(cat \"${0%/*}/asked\" 2>/dev/null || echo 0); echo $((n + 1)) > \"${0%/*}/asked\"; exit 1");
  wait_until_job_released(other.program().c_str());
  EXPECT_EQ(testing::read_file(other.program().substr(0, other.program().rfind('/')) + "/asked"), "1\n");
  // So does a launchctl that cannot be started: the wait returns well within
  // the 30 s that a held label would take.
  const auto again = std::chrono::steady_clock::now();
  wait_until_job_released("/nonexistent/launchctl");
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
}

}  // namespace
}  // namespace zuv
