#include "macos/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "io/unique_fd.h"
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

// The unload or the load, once, as install-service runs it, of the
// launchctl at `program`.
Status run_by(LaunchctlAction action, const char* program) {
  SystemLaunchctl launchctl(program);
  return run_launchctl(launchctl, action);
}
Status unload_by(const char* program) {
  return run_by(LaunchctlAction::Unload, program);
}
Status load_by(const char* program) {
  return run_by(LaunchctlAction::Load, program);
}

// The wait and the load that follows it, as install-service runs them,
// within `limit` from the first question.
template <class Launchctl>
Status wait_and_load(Launchctl& launchctl, std::chrono::milliseconds limit = RELEASE_WAIT_LIMIT) {
  const Deadline deadline = launchctl.now() + limit;
  wait_until_released(launchctl, deadline);
  return load_while_refused_for_now(launchctl, deadline);
}

// The same, of the launchctl at `program`.
Status load_once_released(const char* program, std::chrono::milliseconds limit = RELEASE_WAIT_LIMIT) {
  SystemLaunchctl launchctl(program);
  return wait_and_load(launchctl, limit);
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
    EXPECT_EQ(outcome(unload_by(script.program().c_str())), c.unload);
    EXPECT_EQ(script.args(), "unload -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
    EXPECT_EQ(outcome(load_by(script.program().c_str())), c.load);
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
    EXPECT_EQ(outcome(run_by(action, given.program().c_str())), "ok");
  }
  EXPECT_EQ(given.args(), "load -w /Library/LaunchDaemons/net.talvane.vpn.daemon.plist ");
  // The bare name is not looked up along PATH either (and the working
  // directory holds no launchctl).
  ASSERT_FALSE(testing::file_exists("launchctl"));
  for (LaunchctlAction action : {LaunchctlAction::Unload, LaunchctlAction::Load}) {
    EXPECT_EQ(outcome(run_by(action, "launchctl")), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(decoy.args(), "");
}

TEST(Launchctl, StartFailureIsItsOsErrorAlone) {
  for (LaunchctlAction action : {LaunchctlAction::Unload, LaunchctlAction::Load}) {
    const Status status = run_by(action, "/nonexistent/launchctl");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(status.error().cause(), nullptr);
  }
}

// A launchctl for the wait and the load: it counts its questions in "asked"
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

// The rows below run real processes, for what only they show: a real
// pause between questions, a question cut off on the wall clock, a process
// that a question leaves behind. The policy itself is in the scripted rows
// further down. Each upper bound is far from what a fault would wait out
// (the 30 s bound, or a question's 60 s), so a busy machine cannot reach it.

TEST(Launchctl, WaitAsksUntilTheLabelIsGoneWithinItsBound) {
  struct Case {
    const char* name;
    std::string answers;
    long limit_ms;
    int asked;      // how many questions
    long least_ms;  // the wait's length, at least
    long most_ms;   // and at most
  };
  const Case cases[] = {
      // Paused between questions, on the wall clock.
      {"held three times, then gone", "[ $n -gt 3 ] && exit 113; exit 0", 30000, 4, 300, 15000},
      {"ended by a signal", "kill -SEGV $$", 30000, 1, 0, 15000},
      // A question that outlasts the bound is cut off at it.
      {"a print that never ends", "exec sleep 60", 2000, 1, 2000, 30000},
      // Once the question's launchctl has ended, a process of its own that
      // keeps its output open holds nothing up.
      {"gone, its output held by a process it left",
       "( exec sleep 60 ) & echo $! > \"${0%/*}/orphan\"; exit 113", 30000, 1, 0, 15000},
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
    EXPECT_EQ(script.asked(), c.asked);
    EXPECT_GE(waited, c.least_ms);
    EXPECT_LT(waited, c.most_ms);
  }
  // A launchctl that cannot be started ends the wait at once, and the load
  // fails to start.
  const auto start = Clock::now();
  EXPECT_EQ(outcome(load_once_released("/nonexistent/launchctl")), "No such file or directory (os error 2)");
  EXPECT_LT(testing::ms_since(start), 15000);
}

TEST(Launchctl, ALoadRefusedForNowIsRunAgainWhileTheLabelIsGone) {
  // launchd's refusal, as the legacy load writes it.
  const std::string refusal =
      "printf 'Load failed: 5: Input/output error\\nTry running `launchctl bootstrap` as root for richer "
      "errors.\\n' >&2";
  struct Case {
    const char* name;
    std::string print;
    std::string load;
    long limit_ms;
    const char* result;
    int loads;
    int asked;
    long least_ms;  // the whole call's length, at least
    long most_ms;   // and at most
  };
  const Case cases[] = {
      {"refused twice, then loaded", "exit 113", "[ $n -gt 2 ] && exit 0; " + refusal, 30000, "ok", 3, 3,
       1000, 15000},
      // A question under way at the bound is cut off at it: the load
      // before it, which ended within the bound, is the last.
      {"refused, then a question that outlasts the bound", "[ $n -gt 1 ] && exec sleep 60; exit 113", refusal,
       2000, "Launchd failed to load config", 1, 2, 2000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadScript script(c.print, c.load);
    const auto start = Clock::now();
    EXPECT_EQ(outcome(load_once_released(script.program(), std::chrono::milliseconds(c.limit_ms))), c.result);
    const long took = testing::ms_since(start);
    EXPECT_EQ(script.loads(), c.loads);
    EXPECT_EQ(script.asked(), c.asked);
    EXPECT_GE(took, c.least_ms);
    EXPECT_LT(took, c.most_ms);
  }
}

// What a scripted launchctl run does: how long it takes in scripted time,
// and its exit status (or the signal that ends it, or that it cannot be
// started) and standard error.
constexpr int BY_SIGSEGV = -SIGSEGV;
constexpr int NOT_STARTED = -1000;
struct ScriptedRun {
  long ms;
  int status;
  std::string err;
};

// launchctl's runs and the clock in scripted time, in process: each run of
// a verb takes that verb's next scripted run (the last one repeats), and
// every call is recorded as its verb and the scripted milliseconds at which
// it started. A run with a deadline that it would outlast is cut off at it,
// as finish_child kills a child at its deadline. A pause that spans
// `stopped_at_ms` returns `stopped_for_ms` late, as when the tool was
// stopped during it.
class ScriptedLaunchctl {
 public:
  ScriptedLaunchctl(std::vector<ScriptedRun> prints, std::vector<ScriptedRun> loads, long stopped_at_ms,
                    long stopped_for_ms)
      : prints_(std::move(prints)),
        loads_(std::move(loads)),
        stopped_at_(at(stopped_at_ms)),
        stopped_for_(std::chrono::milliseconds(stopped_for_ms)) {}

  Deadline now() const { return now_; }

  void pause_until(Deadline deadline, Clock::duration step) {
    if (now_ >= deadline) return;
    const Deadline from = now_;
    now_ += std::min(step, deadline - now_);
    if (from <= stopped_at_ && stopped_at_ < now_) now_ += stopped_for_;
  }

  Expected<ChildEnd> run(const char* const* argv, ChildOutputs outputs, Deadline deadline) {
    const std::string verb = argv[1];
    calls_ += (calls_.empty() ? "" : ", ") + verb + " " + std::to_string(ms_of(now_));
    // print's output is thrown away; the unload and the load's is judged.
    EXPECT_EQ(outputs, verb == "print" ? ChildOutputs::Discarded : ChildOutputs::Captured) << verb;
    std::vector<ScriptedRun>& runs = verb == "print" ? prints_ : loads_;
    size_t& next = verb == "print" ? next_print_ : next_load_;
    const ScriptedRun& scripted = runs[std::min(next++, runs.size() - 1)];
    if (scripted.status == NOT_STARTED) return Error::os(ENOENT);
    ChildEnd end;
    if (deadline != NO_DEADLINE && now_ + std::chrono::milliseconds(scripted.ms) > deadline) {
      now_ = deadline;
      return end;
    }
    now_ += std::chrono::milliseconds(scripted.ms);
    end.in_time = true;
    end.wait_status = scripted.status < 0 ? -scripted.status : scripted.status << 8;
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    UniqueFd read_end(ends[0]);
    EXPECT_EQ(::write(ends[1], scripted.err.data(), scripted.err.size()),
              static_cast<ssize_t>(scripted.err.size()));
    ::close(ends[1]);
    while (true) {
      const Expected<bool> at_end = end.stderr_bytes.read_once(read_end.get());
      if (!at_end.ok() || *at_end) break;
    }
    return end;
  }

  const std::string& calls() const { return calls_; }
  long ms_now() const { return ms_of(now_); }

 private:
  // Scripted time begins at an arbitrary point of the steady clock.
  static Deadline at(long ms) { return Deadline(std::chrono::hours(1)) + std::chrono::milliseconds(ms); }
  static long ms_of(Deadline t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - at(0)).count());
  }

  std::vector<ScriptedRun> prints_;
  std::vector<ScriptedRun> loads_;
  size_t next_print_ = 0;
  size_t next_load_ = 0;
  Deadline now_ = at(0);
  Deadline stopped_at_;
  Clock::duration stopped_for_;
  std::string calls_;
};

// launchd's refusal for now, as the legacy load writes it, and as
// bootstrap does.
constexpr const char* REFUSED =
    "Load failed: 5: Input/output error\nTry running `launchctl bootstrap` as root for richer "
    "errors.\n";
constexpr const char* BOOTSTRAP_REFUSED =
    "Bootstrap failed: 5: Input/output error\nTry re-running the command as root for richer errors.\n";
const char* const LOAD_FAILED = "Launchd failed to load config";

struct PolicyCase {
  const char* name;
  std::vector<ScriptedRun> prints;
  std::vector<ScriptedRun> loads;
  const char* calls;  // each call's verb and the scripted ms at which it started
  const char* result;
  long ends_ms;  // when the result comes, in scripted ms
  long stopped_at_ms = -1;
  long stopped_for_ms = 0;
};

void run_policy_cases(const std::vector<PolicyCase>& cases) {
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLaunchctl launchctl(c.prints, c.loads, c.stopped_at_ms, c.stopped_for_ms);
    EXPECT_EQ(outcome(wait_and_load(launchctl, std::chrono::milliseconds(30000))), c.result);
    EXPECT_EQ(launchctl.calls(), c.calls);
    EXPECT_EQ(launchctl.ms_now(), c.ends_ms);
  }
}

TEST(LaunchctlPolicy, TheWaitAsksUntilTheLabelIsGoneWithinTheBound) {
  const ScriptedRun taken{20, 0, ""};
  run_policy_cases({
      {"gone at once", {{10, 113, ""}}, {taken}, "print 0, load 10", "ok", 30},
      // About 100 ms between two questions.
      {"held three times, then gone",
       {{10, 0, ""}, {10, 0, ""}, {10, 0, ""}, {10, 113, ""}},
       {taken},
       "print 0, print 110, print 220, print 330, load 340",
       "ok",
       360},
      // Only 113 ends the wait early: another status could not tell.
      {"print cannot tell, then tells",
       {{10, 5, ""}, {10, 113, ""}},
       {taken},
       "print 0, print 110, load 120",
       "ok",
       140},
      {"print ended by a signal", {{10, BY_SIGSEGV, ""}}, {taken}, "print 0, load 10", "ok", 30},
      {"print cannot be started", {{0, NOT_STARTED, ""}}, {taken}, "print 0, load 0", "ok", 20},
      // Whatever ends the wait, the load follows.
      {"held throughout, each question slow",
       {{2900, 0, ""}},
       {taken},
       "print 0, print 3000, print 6000, print 9000, print 12000, print 15000, print 18000, print 21000, "
       "print 24000, print 27000, load 30000",
       "ok",
       30020},
      {"held, and the pause clipped to the bound",
       {{29950, 0, ""}},
       {taken},
       "print 0, load 30000",
       "ok",
       30020},
      {"a question cut off at the bound",
       {{10, 0, ""}, {60000, 113, ""}},
       {taken},
       "print 0, print 110, load 30000",
       "ok",
       30020},
      {"held late in the bound, then gone just before it",
       {{29890, 0, ""}, {5, 113, ""}},
       {taken},
       "print 0, print 29990, load 29995",
       "ok",
       30015},
  });
}

TEST(LaunchctlPolicy, ALoadRefusedForNowIsRunAgainWhileTheBoundAllows) {
  const ScriptedRun gone{10, 113, ""};
  const ScriptedRun refused{20, 0, REFUSED};
  const ScriptedRun taken{20, 0, ""};
  run_policy_cases({
      // Half a second after the question that followed the refusal; the
      // last load's judgement is the result.
      {"refused twice, then taken",
       {gone},
       {refused, refused, taken},
       "print 0, load 10, print 30, load 540, print 560, load 1070",
       "ok",
       1090},
      {"refused, then another complaint",
       {gone},
       {refused, {20, 0, "x.plist: Invalid property list\n"}},
       "print 0, load 10, print 30, load 540",
       LOAD_FAILED,
       560},
      {"refused as bootstrap words it",
       {gone},
       {{20, 0, BOOTSTRAP_REFUSED}, taken},
       "print 0, load 10, print 30, load 540",
       "ok",
       560},
      // Refused, then print does not say that the label is gone.
      {"print then says the label is held",
       {gone, {10, 0, ""}},
       {refused},
       "print 0, load 10, print 30",
       LOAD_FAILED,
       40},
      {"print then cannot tell",
       {gone, {10, 5, ""}},
       {refused},
       "print 0, load 10, print 30",
       LOAD_FAILED,
       40},
      {"print then cannot be started",
       {gone, {0, NOT_STARTED, ""}},
       {refused},
       "print 0, load 10, print 30",
       LOAD_FAILED,
       30},
      // No load starts after the bound.
      {"refused, and the pause clipped to the bound",
       {gone},
       {{29600, 0, REFUSED}, taken},
       "print 0, load 10, print 29610",
       LOAD_FAILED,
       30000},
      {"refused, and the tool stopped during the pause",
       {gone},
       {{28980, 0, REFUSED}, taken},
       "print 0, load 10, print 28990",
       LOAD_FAILED,
       35380,
       29200,
       5880},
      {"refused just before the bound, its question cut off at it",
       {gone, {60000, 113, ""}},
       {{29980, 0, REFUSED}, taken},
       "print 0, load 10, print 29990",
       LOAD_FAILED,
       30000},
      {"refused, again just before the bound, and past it",
       {gone},
       {{28970, 0, REFUSED}, refused, taken},
       "print 0, load 10, print 28980, load 29490, print 29510",
       LOAD_FAILED,
       30000},
      {"refused past the bound by the load itself",
       {gone},
       {{30500, 0, REFUSED}, taken},
       "print 0, load 10",
       LOAD_FAILED,
       30510},
  });
}

TEST(LaunchctlPolicy, OnlyLaunchdsRefusalForNowIsRetried) {
  // A load's standard error, and whether it is launchd's refusal for now.
  struct Case {
    const char* name;
    std::string err;
    int status;
    bool retried;
  };
  const Case cases[] = {
      {"the refusal and its hint", REFUSED, 0, true},
      {"the refusal alone", "Load failed: 5: Input/output error\n", 0, true},
      {"the refusal without its line feed", "Load failed: 5: Input/output error", 0, true},
      {"bootstrap's refusal and its hint", BOOTSTRAP_REFUSED, 0, true},
      {"bootstrap's refusal alone", "Bootstrap failed: 5: Input/output error\n", 0, true},
      {"the exit status is not looked at", REFUSED, 5, true},
      {"the hint alone", "Try running `launchctl bootstrap` as root for richer errors.\n", 0, false},
      {"another complaint beside the refusal", std::string("x.plist: Invalid property list\n") + REFUSED, 0,
       false},
      {"an empty line beside the refusal", std::string("\n") + REFUSED, 0, false},
      {"error 5 in another line", "x.plist: Invalid property list: 5: Input/output error\n", 0, false},
      {"another text after the hint", std::string(REFUSED) + "Try running `launchctl bootstrap`; x\n", 0,
       false},
      {"another text only", "Load failed: 37: Operation already in progress\n", 0, false},
      {"the load's refusal with bootstrap's hint",
       "Load failed: 5: Input/output error\nTry re-running the command as root for richer errors.\n", 0,
       false},
      {"bootstrap's refusal with the load's hint",
       "Bootstrap failed: 5: Input/output error\nTry running `launchctl bootstrap` as root for richer "
       "errors.\n",
       0, false},
      {"the refusal, and a signal ended the load", REFUSED, BY_SIGSEGV, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLaunchctl launchctl({{10, 113, ""}}, {{20, c.status, c.err}, {20, 0, ""}}, -1, 0);
    EXPECT_EQ(outcome(wait_and_load(launchctl)), c.retried ? "ok" : LOAD_FAILED);
    EXPECT_EQ(launchctl.calls(), c.retried ? "print 0, load 10, print 30, load 540" : "print 0, load 10");
  }
}

}  // namespace
}  // namespace zuv
