#include "macos/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "clock/clock.h"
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

// A launchctl for load_once_released: it counts its questions in "asked"
// and its loads in "loads" (renamed into place, as the arguments are; $n is
// this call's number), keeps print's arguments in "print-args", and answers
// print and load as the case says.
class LoadScript {
 public:
  LoadScript(const std::string& print, const std::string& load)
      : script_(
            "count() { n=$(cat \"${0%/*}/$1\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "
            "\"${0%/*}/$1.$$\"\n"
            "  mv -f \"${0%/*}/$1.$$\" \"${0%/*}/$1\"; }\n"
            "case $1 in\n"
            "print) printf '%s ' \"$@\" > \"${0%/*}/print-args\"; count asked\n" +
            print + ";;\nload) count loads\n" + load + ";;\nesac") {}
  const char* program() const { return program_.c_str(); }
  std::string args() const { return script_.args(); }
  std::string print_args() const { return read("print-args"); }
  int asked() const { return std::stoi("0" + read("asked")); }
  int loads() const { return std::stoi("0" + read("loads")); }
  // Ends the process that a case left behind, if any.
  void end_orphan() const {
    if (!read("orphan").empty()) ::kill(std::stoi(read("orphan")), SIGKILL);
  }

 private:
  std::string read(const char* name) const {
    const std::string path = dir_ + "/" + name;
    return testing::file_exists(path) ? testing::read_file(path) : "";
  }

  LaunchctlScript script_;
  std::string program_ = script_.program();
  std::string dir_ = program_.substr(0, program_.rfind('/'));
};

TEST(Launchctl, WaitAsksUntilTheLabelIsGoneWithinItsBound) {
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
      // Once the question's launchctl has ended, a process of its own that
      // keeps its output open holds nothing up.
      {"gone, its output held by a process it left",
       "( exec sleep 60 ) & echo $! > \"${0%/*}/orphan\"; exit 113", 30000, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadScript script(c.answers, "exit 0");
    const auto start = Clock::now();
    EXPECT_TRUE(load_once_released(script.program(), std::chrono::milliseconds(c.limit_ms)).ok());
    const long waited = testing::ms_since(start);
    script.end_orphan();
    EXPECT_EQ(script.print_args(), "print system/net.talvane.vpn.daemon ");
    // The load follows the wait, whatever ended it.
    EXPECT_EQ(script.args(), "load -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
    EXPECT_EQ(script.loads(), 1);
    if (c.asked > 0) {
      EXPECT_EQ(script.asked(), c.asked);
    } else {
      // Asked again (a wait that ended at the first answer asks once), and
      // paused between questions (no more than the bound has room for).
      EXPECT_GE(script.asked(), 2);
      EXPECT_LE(script.asked(), 21);
    }
    EXPECT_GE(waited, c.least_ms);
    // Never much beyond the bound, nor beyond what the answers ask for.
    EXPECT_LT(waited, (c.limit_ms < 30000 ? c.limit_ms : c.least_ms) + 5000);
  }
  // A launchctl that cannot be started ends the wait at once, and the load
  // fails to start.
  const auto start = Clock::now();
  EXPECT_EQ(outcome(load_once_released("/nonexistent/launchctl")), "No such file or directory (os error 2)");
  EXPECT_LT(testing::ms_since(start), 1000);
}

TEST(Launchctl, ALoadRefusedForNowIsRunAgainWhileTheLabelIsGone) {
  // launchd's refusal, as the legacy load writes it.
  const std::string refusal =
      "printf 'Load failed: 5: Input/output error\\nTry running `launchctl bootstrap` as root for richer "
      "errors.\\n' >&2";
  const char* gone = "exit 113";
  struct Case {
    const char* name;
    std::string print;
    std::string load;
    long limit_ms;
    const char* result;
    int loads;      // how many loads, or 0 for "as many as the bound allows"
    int asked;      // how many questions, when loads is not 0
    long least_ms;  // the whole call's length, at least
  };
  const Case cases[] = {
      {"refused twice, then loaded", gone, "[ $n -gt 2 ] && exit 0; " + refusal, 30000, "ok", 3, 3, 1000},
      {"refused as bootstrap words it", gone,
       "[ $n -gt 1 ] && exit 0; echo 'Bootstrap failed: 5: Input/output error' >&2", 30000, "ok", 2, 2, 500},
      // The last load at the bound, and its judgement the result.
      {"refused throughout", gone, refusal, 2000, "Launchd failed to load config", 0, 0, 2000},
      // Anything else fails at once.
      {"another complaint beside the refusal", gone, "echo 'x.plist: Invalid property list' >&2; " + refusal,
       30000, "Launchd failed to load config", 1, 1, 0},
      {"an empty line beside the refusal", gone, "echo >&2; " + refusal, 30000,
       "Launchd failed to load config", 1, 1, 0},
      // Error 5 in another line than launchd's refusal.
      {"error 5 after another complaint", gone,
       "echo 'x.plist: Invalid property list: 5: Input/output error' >&2", 30000,
       "Launchd failed to load config", 1, 1, 0},
      {"another text after the hint", gone, refusal + "; echo 'Try running `launchctl bootstrap`; x' >&2",
       30000, "Launchd failed to load config", 1, 1, 0},
      {"another text only", gone, "echo 'Load failed: 37: Operation already in progress' >&2", 30000,
       "Launchd failed to load config", 1, 1, 0},
      {"refused, and a signal ended the load", gone, refusal + "; kill -SEGV $$", 30000,
       "Launchd failed to load config", 1, 1, 0},
      {"refused, then print says the label is held", "[ $n -gt 1 ] && exit 0; exit 113", refusal, 30000,
       "Launchd failed to load config", 1, 2, 0},
      {"refused, then print cannot tell", "[ $n -gt 1 ] && exit 5; exit 113", refusal, 30000,
       "Launchd failed to load config", 1, 2, 0},
      {"refused, then print is ended by a signal", "[ $n -gt 1 ] && kill -SEGV $$; exit 113", refusal, 30000,
       "Launchd failed to load config", 1, 2, 0},
      // A question under way at the bound is cut off at it: the load
      // before it, which ended within the bound, is the last.
      {"refused, then a question that outlasts the bound", "[ $n -gt 1 ] && exec sleep 60; exit 113", refusal,
       2000, "Launchd failed to load config", 1, 2, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadScript script(c.print, c.load);
    const auto start = Clock::now();
    EXPECT_EQ(outcome(load_once_released(script.program(), std::chrono::milliseconds(c.limit_ms))), c.result);
    const long took = testing::ms_since(start);
    if (c.loads > 0) {
      EXPECT_EQ(script.loads(), c.loads);
      EXPECT_EQ(script.asked(), c.asked);
    } else {
      // About one load every half second within the bound.
      EXPECT_GE(script.loads(), 3);
      EXPECT_LE(script.loads(), 6);
    }
    EXPECT_GE(took, c.least_ms);
    EXPECT_LT(took, (c.limit_ms < 30000 ? c.limit_ms : c.least_ms) + 3000);
  }
}

}  // namespace
}  // namespace zuv
