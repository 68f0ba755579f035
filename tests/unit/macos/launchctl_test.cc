#include "macos/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(Launchctl, RunFromBinNeverFromPath) {
  // A launchctl on PATH is never what runs: the default program is
  // /bin/launchctl, which this machine does not have, so the start fails.
  if (testing::file_exists(LAUNCHCTL_PATH)) GTEST_SKIP() << "needs a machine without " << LAUNCHCTL_PATH;
  LaunchctlScript on_path("exit 0");
  testing::ScopedEnv path("PATH",
                          (":.:" + on_path.program().substr(0, on_path.program().rfind('/'))).c_str());
  for (LaunchctlAction action : {LaunchctlAction::Unload, LaunchctlAction::Load}) {
    Expected<StartedChild> child = launchctl(action);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(child.error().cause(), nullptr);
  }
  EXPECT_EQ(on_path.args(), "");
}

}  // namespace
}  // namespace zuv
