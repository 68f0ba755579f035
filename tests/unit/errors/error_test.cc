/*
 * Covers how errors are reported with their chain of causes, which switch values turn backtraces
 * on, and how results hand on a value or an error. The report tests compare whole strings, so
 * spaces and line feeds count. The last test needs a build with ZUV_CHECK_STATE and is skipped
 * otherwise.
 */
#include "errors/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "errors/backtrace.h"

namespace zuv {
namespace {

// An error with `depth` causes below the outer message "outer"; cause i says "cause i".
Error chain(int depth) {
  // Built from the innermost cause outwards, as context wraps the error it is called on. For depth
  // 2 that is "cause 1", wrapped by "cause 0", wrapped by "outer".
  if (depth == 0) return Error("outer");
  Error inner("cause " + std::to_string(depth - 1));
  for (int i = depth - 2; i >= 0; --i) inner = std::move(inner).context("cause " + std::to_string(i));
  return std::move(inner).context("outer");
}

TEST(ErrorReport, ShapesByNumberOfCauses) {
  struct Case {
    int causes;
    const char* expected;
  };
  // A single cause stands without a number; from two on they are numbered from 0. The number is
  // right-aligned to five columns, which is why 11 causes are tried: "   10:" has one leading
  // space less than "    9:".
  const Case cases[] = {
      {0, "Error: outer\n"},
      {1, "Error: outer\n\nCaused by:\n    cause 0\n"},
      {2, "Error: outer\n\nCaused by:\n    0: cause 0\n    1: cause 1\n"},
      {11,
       "Error: outer\n\nCaused by:\n"
       "    0: cause 0\n    1: cause 1\n    2: cause 2\n    3: cause 3\n    4: cause 4\n"
       "    5: cause 5\n    6: cause 6\n    7: cause 7\n    8: cause 8\n    9: cause 9\n"
       "   10: cause 10\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_report(chain(c.causes)), c.expected) << c.causes << " causes";
  }
}

TEST(ErrorReport, LineFeedsInsideDisplayFormsAreIndented) {
  // Continuation lines align with the text of their cause: four spaces without a number, seven
  // with one. The empty line is indented too.
  Error one = Error::with_cause("outer", Error("first\nsecond\n\nfourth"));
  EXPECT_EQ(render_report(one), "Error: outer\n\nCaused by:\n    first\n    second\n    \n    fourth\n");

  Error two = Error::with_cause("outer", Error::with_cause("a\nb", Error("c\nd")));
  EXPECT_EQ(render_report(two), "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n       d\n");
}

TEST(ErrorReport, OsErrorDisplayForm) {
  const Error error = Error::os(ENOENT);
  EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(error.os_code(), ENOENT);
  EXPECT_EQ(render_report(Error::os(ENOENT).context("Cannot obtain current executable path")),
            "Error: Cannot obtain current executable path\n\nCaused by:\n"
            "    No such file or directory (os error 2)\n");
}

TEST(Backtrace, SwitchesDecideInOrder) {
  struct Case {
    const char* lib;
    const char* general;
    bool on;
  };
  // The first switch decides whenever it is set, even when empty, and only "0" turns it off. The
  // exception is "\xff", which is passed over, so the second switch decides.
  const Case cases[] = {
      {nullptr, nullptr, false}, {"1", nullptr, true},     {"0", "1", false},
      {nullptr, "1", true},      {nullptr, "0", false},    {"full", "0", true},
      {"\xff", "1", true},       {"\xff", nullptr, false}, {"", nullptr, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backtrace_switch_decides(c.lib, c.general), c.on)
        << (c.lib ? c.lib : "unset") << " / " << (c.general ? c.general : "unset");
  }
}

Expected<int> twice(Expected<int> value) {
  // On an error the macro returns from twice at once, so the multiplication is reached only with a
  // value.
  ZUV_TRY_ASSIGN(const int n, std::move(value));
  return 2 * n;
}

TEST(Results, TryAssignPassesTheValueOrReturnsTheError) {
  Expected<int> doubled = twice(21);
  ASSERT_TRUE(doubled.ok());
  EXPECT_EQ(*doubled, 42);
  Expected<int> failed = twice(Error("no value"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no value");
}

TEST(ResultsDeathTest, ReadingTheWrongStateEndsTheProcess) {
#ifdef ZUV_CHECK_STATE
  // EXPECT_DEATH runs the statement in a child process, so the test program itself survives the
  // abort.
  EXPECT_DEATH((void)Status().error(), "result read in the wrong state");
  EXPECT_DEATH((void)*Expected<int>(Error("e")), "result read in the wrong state");
  EXPECT_DEATH((void)Expected<int>(1).take_error(), "result read in the wrong state");
#else
  GTEST_SKIP() << "the state checks are compiled into Debug and sanitizer builds only";
#endif
}

}  // namespace
}  // namespace zuv
