#include "macos/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "process/clock.h"
#include "test_helpers.h"

namespace zuv {
namespace {

// A launchctl script in a directory of its own for the duration of a test;
// it records its arguments, by a rename, so that a run killed at a deadline
// leaves the record whole.
class LaunchctlScript {
 public:
  explicit LaunchctlScript(const std::string& body) {
    testing::write_file(program(),
                        "#!/bin/sh\nprintf '%s ' \"$@\" > \"${0%/*}/args.$$\" && mv -f \"${0%/*}/args.$$\" "
                        "\"${0%/*}/args\"\n" +
                            body + "\n");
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

TEST(Launchctl, WaitAsksUntilTheLabelIsGoneWithinItsBound) {
  // Each script counts its questions in "asked" (renamed into place, as the
  // arguments are); $n is this one's number.
  const std::string count =
      "n=$(cat \"${0%/*}/asked\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"${0%/*}/asked.$$\"\n"
      "mv -f \"${0%/*}/asked.$$\" \"${0%/*}/asked\"\n";
  struct Case {
    const char* name;
    std::string answers;
    long limit_ms;
    int asked;      // how many questions, or 0 for "as many as the bound allows"
    long least_ms;  // the wait's length, at least
  };
  const Case cases[] = {
      {"held three times, then gone", "[ $n -gt 3 ] && exit 113; exit 0", 30000, 4, 300},
      // Any status but 0 and 113: launchctl could not tell, so it asks again.
      {"could not tell twice, then gone", "[ $n -gt 2 ] && exit 113; exit 5", 30000, 3, 200},
      {"gone at once", "exit 113", 30000, 1, 0},
      {"ended by a signal", "kill -SEGV $$", 30000, 1, 0},
      // Within the bound: about one question every 100 ms.
      {"held throughout", "exit 0", 2000, 0, 2000},
      {"could not tell throughout", "echo busy >&2; exit 1", 2000, 0, 2000},
      // A question that outlasts the bound is cut off at it.
      {"a print that never ends", "exec sleep 60", 2000, 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchctlScript script(count + c.answers);
    const long start = monotonic_ms();
    wait_until_job_released(script.program().c_str(), c.limit_ms);
    const long waited = monotonic_ms() - start;
    EXPECT_EQ(script.args(), "print system/net.talvane.vpn.daemon ");
    const int asked =
        std::stoi(testing::read_file(script.program().substr(0, script.program().rfind('/')) + "/asked"));
    if (c.asked > 0) {
      EXPECT_EQ(asked, c.asked);
    } else {
      // Asked again (a wait that ended at the first answer asks once), and
      // paused between questions (no more than the bound has room for).
      EXPECT_GE(asked, 2);
      EXPECT_LE(asked, 21);
    }
    EXPECT_GE(waited, c.least_ms);
    // Never much beyond the bound, nor beyond what the answers ask for.
    EXPECT_LT(waited, (c.limit_ms < 30000 ? c.limit_ms : c.least_ms) + 5000);
  }
  // A launchctl that cannot be started ends the wait at once.
  const long start = monotonic_ms();
  wait_until_job_released("/nonexistent/launchctl");
  EXPECT_LT(monotonic_ms() - start, 1000);
}

}  // namespace
}  // namespace zuv
