/*
 * Checks that write_job_definition turns a LaunchDaemonConfig into exact property-list bytes, and
 * how it treats the file it writes to. The expected text comes from a hand-written document, which
 * daemon_document edits for another path or an environment block, or is spelled out where a record
 * has empty fields. The last test compares meaning instead of bytes: config_json puts each record
 * as JSON beside its plist, and read_back runs a Python script over the directory holding both.
 * Each test writes into temporary directories of its own, so the tests need no order among
 * themselves.
 */
#include "macos/job_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "test_helpers.h"

namespace zuv {
namespace {

using testing::TempDir;

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that UTF-8 bytes such as 0xC3 pass through unchanged. As a
  // signed char that byte would be negative, pass the test for control characters and index hex
  // out of its range.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json_string(items[i]);
  return out + "]";
}

// The values of `c` as JSON, as a property-list reader should find them.
std::string config_json(const LaunchDaemonConfig& c) {
  std::string out =
      "{\"Label\":" + json_string(c.label) + ",\"ProgramArguments\":" + json_list(c.program_arguments);
  // An empty map adds no key at all, since the writer leaves EnvironmentVariables out in that case
  // too.
  if (!c.environment_variables.empty()) {
    out += ",\"EnvironmentVariables\":{";
    bool first = true;
    for (const auto& [name, value] : c.environment_variables) {
      out += (first ? "" : ",") + json_string(name) + ":" + json_string(value);
      first = false;
    }
    out += "}";
  }
  out += ",\"UserName\":" + json_string(c.user_name);
  out += std::string(",\"RunAtLoad\":") + (c.run_at_load ? "true" : "false");
  out += std::string(",\"KeepAlive\":") + (c.keep_alive ? "true" : "false");
  if (c.soft_resource_limits) {
    out += ",\"SoftResourceLimits\":{";
    // This asks whether a number is present, not whether it is non-zero: a limit of 0 gives
    // {"NumberOfFiles":0}, while limits without a number give {}.
    if (c.soft_resource_limits->number_of_files) {
      out += "\"NumberOfFiles\":" + std::to_string(*c.soft_resource_limits->number_of_files);
    }
    out += "}";
  }
  out += ",\"AssociatedBundleIdentifiers\":" + json_list(c.associated_bundle_identifiers) + "}";
  return out;
}

// What tests/plist_readback.py said of the cases in a directory (NAME.plist
// with NAME.json): its exit status (0, 1, or 77 when a reader is missing)
// and its report.
struct ReadBack {
  int status;
  std::string report;
};

// Runs the script in a child process whose standard output goes to report.txt inside the case
// directory, then returns its exit status with that text. Standard error is not redirected and
// stays with the test run's own.
ReadBack read_back(const std::string& case_dir) {
  const std::string report_path = case_dir + "/report.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int report = ::open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves by _exit, so it neither runs the test program's exit handlers nor flushes
    // output buffers copied by the fork. The 127 reaches the caller as a failure, being neither 0
    // nor 77.
    if (report < 0 || ::dup2(report, 1) < 0) ::_exit(127);
    ::execl(ZUV_PYTHON, ZUV_PYTHON, ZUV_READBACK_SCRIPT, ZUV_TESTDATA "/PropertyList-1.0.dtd",
            case_dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and counts as 1, a plain failure. If the report
  // was never created, its text is empty.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1,
          testing::file_exists(report_path) ? testing::read_file(report_path) : ""};
}

const char HEADER[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The daemon's file (tests/testdata/daemon-opt-vpn.plist, written by hand)
// with `escaped_path` for its daemon, and `environment` (the lines of an
// EnvironmentVariables entry) after the program arguments.
std::string daemon_document(const std::string& escaped_path, const std::string& environment = "") {
  std::string document = testing::testdata("daemon-opt-vpn.plist");
  const std::string daemon = "<string>/opt/vpn/zuv-vpnd</string>";
  // The path is inserted as given, so callers pass it already escaped.
  document.replace(document.find(daemon), daemon.size(), "<string>" + escaped_path + "</string>");
  const std::string after_arguments = "\t</array>\n\t<key>UserName</key>";
  // The 10 is the length of "\t</array>\n", which puts the new lines between the end of the
  // arguments and the UserName key. Searching for both lines together picks out the array that
  // stands right before UserName.
  document.insert(document.find(after_arguments) + 10, environment);
  return document;
}

TEST(JobFile, MatchesTheGoldenFile) {
  TempDir dir;
  const std::string path = dir.file("job.plist");
  const LaunchDaemonConfig config = daemon_config("/opt/vpn/zuv-vpnd");
  ASSERT_TRUE(write_job_definition(path, config).ok());
  const std::string written = testing::read_file(path);
  EXPECT_EQ(written, testing::testdata("daemon-opt-vpn.plist"));
}

TEST(JobFile, DaemonPathEscapingAndRawBytes) {
  struct Case {
    std::string path;
    std::string escaped;
  };
  // The five characters that XML reserves are written as entities; UTF-8 sequences, a tab and a
  // carriage return are expected as raw bytes.
  const Case cases[] = {
      {"/opt/a&b/zuv-vpnd", "/opt/a&amp;b/zuv-vpnd"},
      {"/opt/a<b/zuv-vpnd", "/opt/a&lt;b/zuv-vpnd"},
      {"/opt/a>b/zuv-vpnd", "/opt/a&gt;b/zuv-vpnd"},
      {"/opt/a\"b/zuv-vpnd", "/opt/a&quot;b/zuv-vpnd"},
      {"/opt/a'b/zuv-vpnd", "/opt/a&apos;b/zuv-vpnd"},
      {"/opt/<&>/zuv-vpnd", "/opt/&lt;&amp;&gt;/zuv-vpnd"},
      {"/opt/Caf\xC3\xA9 \xE2\x80\x8B/zuv-vpnd", "/opt/Caf\xC3\xA9 \xE2\x80\x8B/zuv-vpnd"},
      {"/opt/a\tb/zuv-vpnd", "/opt/a\tb/zuv-vpnd"},
      {"/opt/a\rb/zuv-vpnd", "/opt/a\rb/zuv-vpnd"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The rounds share one path, so later ones write over an existing file. Some documents are
    // shorter than the one before, as &lt; is after &amp;, and leftover bytes would show in the
    // comparison.
    const std::string path = dir.file("job.plist");
    const LaunchDaemonConfig config = daemon_config(c.path);
    ASSERT_TRUE(write_job_definition(path, config).ok());
    const std::string written = testing::read_file(path);
    EXPECT_EQ(written, daemon_document(c.escaped));
  }
}

// The records that the element-form and read-back tables share: the
// defaults (empty texts and lists, false flags, no limits), a limit of zero
// files, limits without a number of files.
struct EdgeConfigs {
  LaunchDaemonConfig bare;
  LaunchDaemonConfig zero_limit;
  LaunchDaemonConfig limits_without_files;
  EdgeConfigs() {
    // The braces matter: ResourceLimits{0} holds the number zero, whereas ResourceLimits{} below
    // holds no number.
    zero_limit.soft_resource_limits = ResourceLimits{0};
    limits_without_files.soft_resource_limits = ResourceLimits{};
  }
};

TEST(JobFile, ElementFormsAndOmissions) {
  const EdgeConfigs edge;
  const LaunchDaemonConfig& bare = edge.bare;
  const LaunchDaemonConfig& zero_limit = edge.zero_limit;
  const LaunchDaemonConfig& limits_without_files = edge.limits_without_files;
  LaunchDaemonConfig with_environment = daemon_config("/d");
  // A single entry keeps the expected text independent of the map's order, and needs escaping in
  // both its name and its value.
  with_environment.environment_variables = {{"A&B", "x<y"}};

  // Empty texts keep an opening and a closing tag, while empty lists collapse to <array/>. No
  // EnvironmentVariables key appears, not even with an empty dictionary.
  const std::string empty_start = std::string(HEADER) +
                                  "<dict>\n"
                                  "\t<key>Label</key>\n"
                                  "\t<string></string>\n"
                                  "\t<key>ProgramArguments</key>\n"
                                  "\t<array/>\n"
                                  "\t<key>UserName</key>\n"
                                  "\t<string></string>\n"
                                  "\t<key>RunAtLoad</key>\n"
                                  "\t<false/>\n"
                                  "\t<key>KeepAlive</key>\n"
                                  "\t<false/>\n";
  // The document ends right after </plist>, without a line feed.
  const std::string empty_end =
      "\t<key>AssociatedBundleIdentifiers</key>\n"
      "\t<array/>\n"
      "</dict>\n"
      "</plist>";
  struct Case {
    const char* name;
    // A reference, so the records above must outlive the table.
    const LaunchDaemonConfig& config;
    std::string expected;
  };
  const Case cases[] = {
      {"no limits", bare, empty_start + empty_end},
      {"limit 0", zero_limit,
       empty_start +
           "\t<key>SoftResourceLimits</key>\n\t<dict>\n\t\t<key>NumberOfFiles</key>\n"
           "\t\t<integer>0</integer>\n\t</dict>\n" +
           empty_end},
      {"limits without files", limits_without_files,
       empty_start + "\t<key>SoftResourceLimits</key>\n\t<dict/>\n" + empty_end},
      {"environment", with_environment,
       daemon_document("/d",
                       "\t<key>EnvironmentVariables</key>\n"
                       "\t<dict>\n"
                       "\t\t<key>A&amp;B</key>\n"
                       "\t\t<string>x&lt;y</string>\n"
                       "\t</dict>\n")},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("job.plist");
    ASSERT_TRUE(write_job_definition(path, c.config).ok());
    EXPECT_EQ(testing::read_file(path), c.expected);
  }
}

TEST(JobFile, EnvironmentEntriesInMapOrderAtLevelTwo) {
  LaunchDaemonConfig config = daemon_config("/d");
  config.environment_variables = {{"ONE", "1"}, {"TWO", "2"}, {"THREE", "3"}};
  TempDir dir;
  const std::string path = dir.file("job.plist");
  ASSERT_TRUE(write_job_definition(path, config).ok());
  const std::string written = testing::read_file(path);

  // The map's own order is not fixed: its six lines are read back as pairs,
  // the rest of the document is compared as it stands.
  const std::string before = "\t</array>\n\t<key>EnvironmentVariables</key>\n\t<dict>\n";
  // Including the UserName key ties the match to the end of the environment dictionary, as
  // SoftResourceLimits can hold a dictionary at the same level.
  const std::string after = "\t</dict>\n\t<key>UserName</key>\n";
  const size_t start = written.find(before);
  ASSERT_NE(start, std::string::npos) << written;
  const size_t end = written.find(after, start);
  ASSERT_NE(end, std::string::npos) << written;
  std::vector<std::pair<std::string, std::string>> entries;
  size_t at = start + before.size();
  // Each round takes one entry of two lines and moves to the next. The numbers are lengths: 7 for
  // "\t\t<key>", 17 for "</key>\n\t\t<string>" and 10 for "</string>\n". For ONE with value 1,
  // counted from the entry's start, key_end is 10, the value begins at 27, value_end is 28 and the
  // next entry starts at 38.
  while (at < end) {
    const size_t key_end = written.find("</key>\n\t\t<string>", at);
    const size_t value_end = written.find("</string>\n", key_end);
    ASSERT_EQ(written.compare(at, 7, "\t\t<key>"), 0) << written.substr(at);
    entries.emplace_back(written.substr(at + 7, key_end - at - 7),
                         written.substr(key_end + 17, value_end - key_end - 17));
    at = value_end + 10;
  }
  // Sorting removes the map's order from the comparison, which is why THREE precedes TWO in the
  // expected list.
  std::sort(entries.begin(), entries.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ONE", "1"}, {"THREE", "3"}, {"TWO", "2"}};
  EXPECT_EQ(entries, expected);
  std::string rest = written;
  // Cutting the entries out leaves an open and a close tag with nothing between them. The writer
  // does not produce that form for an empty map; it serves only this comparison.
  rest.erase(start + before.size(), end - start - before.size());
  EXPECT_EQ(rest, daemon_document("/d", "\t<key>EnvironmentVariables</key>\n\t<dict>\n\t</dict>\n"));
}

TEST(JobFile, ReplacesALongerFileInPlace) {
  TempDir dir;
  const std::string path = dir.file("job.plist");
  // If the old content were not cut off, the remaining x bytes would follow the new document.
  testing::write_file(path, std::string(5000, 'x'));
  // 0600 differs from the 0644 that a new file gets under the usual umask, so a mode that was
  // reset would be noticed.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Giving a file to another owner generally takes root. Without it, the later checks compare
  // against the owner and group the file already had.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  }
  // Taken after the chmod and chown, so it holds the state that the write must preserve.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  ASSERT_TRUE(write_job_definition(path, daemon_config("/opt/vpn/zuv-vpnd")).ok());
  EXPECT_EQ(testing::read_file(path), daemon_document("/opt/vpn/zuv-vpnd"));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place, not replaced";
  EXPECT_EQ(after.st_mode & 07777, 0600U);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST(JobFile, NewFileModeIsOwnerWritableOnly) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // The expected mode is 0644 with the umask's bits removed: 077 leaves 0600. The 000 row shows
  // that group and others get no write permission even when the umask would allow it.
  for (const Case c : {Case{022, 0644}, Case{000, 0644}, Case{077, 0600}}) {
    // A fresh directory for each round, because a file that already exists keeps its mode whatever
    // the umask is.
    TempDir dir;
    const std::string path = dir.file("job.plist");
    const mode_t previous = ::umask(c.umask);
    // The umask belongs to the whole process, so the status is kept and asserted only once the old
    // mask is back; a failed assertion returns from the test at once.
    const Status status = write_job_definition(path, daemon_config("/d"));
    ::umask(previous);
    ASSERT_TRUE(status.ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
  }
}

TEST(JobFileReadBack, OtherReadersFindTheValuesWritten) {
  // plistlib, libplist and xmllint against the property-list grammar read
  // each file as the values it was written from. A carriage return is left
  // out: XML readers turn it into a line feed.
  struct Case {
    const char* name = nullptr;
    LaunchDaemonConfig config;
  };
  const EdgeConfigs edge;
  LaunchDaemonConfig environment = daemon_config("/d");
  environment.environment_variables = {{"ONE", "1"}, {"A&B", "x<y"}, {"Q'\"", "caf\xC3\xA9\t>"}};
  const Case cases[] = {
      {"daemon", daemon_config("/opt/vpn/zuv-vpnd")},
      {"escapes", daemon_config("/opt/<&>\"'/zuv-vpnd")},
      {"raw-bytes", daemon_config("/opt/Caf\xC3\xA9 \xE2\x80\x8B\tb/zuv-vpnd")},
      {"bare", edge.bare},
      {"zero-limit", edge.zero_limit},
      {"limits-without-files", edge.limits_without_files},
      {"environment", environment},
  };
  TempDir dir;
  // The shared base name pairs each plist with the JSON of the same record.
  for (const Case& c : cases) {
    ASSERT_TRUE(write_job_definition(dir.file(std::string(c.name) + ".plist"), c.config).ok()) << c.name;
    testing::write_file(dir.file(std::string(c.name) + ".json"), config_json(c.config));
  }
  const ReadBack result = read_back(dir.path());
  // A missing reader skips the test instead of failing it.
  if (result.status == 77) GTEST_SKIP() << result.report;
  EXPECT_EQ(result.status, 0) << result.report;
  // The count equals the number of rows in the table and must change with it; it also catches a
  // run that passed over some of the files.
  EXPECT_EQ(result.report, "7 files read back\n");
}

}  // namespace
}  // namespace zuv
