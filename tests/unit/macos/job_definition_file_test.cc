/*
 * Writes job definitions into a temporary directory and compares them byte for byte with expected
 * documents. Most tests also pass the file to expect_read_back, which checks it against the
 * configuration it came from, so both the layout and the meaning are covered. The remaining tests
 * look at the file itself: what is kept when an existing one is overwritten, and the mode of a new
 * one.
 */
#include "macos/job_definition_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_helpers.h"

namespace zuv {
namespace {

using testing::TempDir;

// Spelled out here and not taken from the writer, so a change to the writer's header makes the
// comparisons fail.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The daemon's file for `escaped_path`, with `environment` (the lines of an
// EnvironmentVariables entry) after the program arguments.
std::string daemon_document(const std::string& escaped_path, const std::string& environment = "") {
  // The fixed text comes to 671 bytes when no environment is given, a number the size checks below
  // rely on. Any change to these lines changes it too.
  return std::string(kHeader) +
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>net.talvane.vpn.daemon</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>" +
         escaped_path +
         "</string>\n"
         "\t\t<string>-v</string>\n"
         "\t\t<string>run-as-service</string>\n"
         "\t</array>\n" +
         environment +
         "\t<key>UserName</key>\n"
         "\t<string>root</string>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "\t<key>KeepAlive</key>\n"
         "\t<true/>\n"
         "\t<key>SoftResourceLimits</key>\n"
         "\t<dict>\n"
         "\t\t<key>NumberOfFiles</key>\n"
         "\t\t<integer>1024</integer>\n"
         "\t</dict>\n"
         "\t<key>AssociatedBundleIdentifiers</key>\n"
         "\t<array>\n"
         "\t\t<string>net.talvane.vpn</string>\n"
         "\t</array>\n"
         "</dict>\n"
         "</plist>";
}

void expect_read_back(const std::string& path, const LaunchDaemonConfig& config) {
  const int result = testing::read_back(path, config);
  // The skip returns from this helper only; the calling test goes on with its next statement and
  // is reported as skipped. Comparisons made before or after still count.
  if (result == 77) GTEST_SKIP() << "property-list readers or the DTD are missing: read-back not checked";
  EXPECT_EQ(result, 0) << "read back " << path;
}

TEST(JobDefinitionFile, MatchesTheGoldenFile) {
  TempDir dir;
  const std::string path = dir.file("job.plist");
  const LaunchDaemonConfig config = daemon_config("/opt/vpn/zuv-vpnd");
  ASSERT_TRUE(write_job_definition(path, config).ok());
  const std::string written = testing::read_file(path);
  EXPECT_EQ(written, testing::read_file(ZUV_TESTDATA "/daemon-opt-vpn.plist"));
  // 671 bytes of fixed text plus 17 for "/opt/vpn/zuv-vpnd".
  EXPECT_EQ(written.size(), 671U + 17U);
  EXPECT_EQ(written.back(), '>');
  expect_read_back(path, config);
}

TEST(JobDefinitionFile, DaemonPathEscapingAndRawBytes) {
  struct Case {
    std::string path;
    std::string escaped;
    // One "&" becomes the five bytes "&amp;", a growth of 4. "<&>" grows by 3 + 4 + 3 = 10, and
    // bytes that are copied unchanged add 0.
    int growth;  // bytes beyond the path's own length
  };
  const Case cases[] = {
      {"/opt/a&b/zuv-vpnd", "/opt/a&amp;b/zuv-vpnd", 4},
      {"/opt/a<b/zuv-vpnd", "/opt/a&lt;b/zuv-vpnd", 3},
      {"/opt/a>b/zuv-vpnd", "/opt/a&gt;b/zuv-vpnd", 3},
      {"/opt/a\"b/zuv-vpnd", "/opt/a&quot;b/zuv-vpnd", 5},
      {"/opt/a'b/zuv-vpnd", "/opt/a&apos;b/zuv-vpnd", 5},
      {"/opt/<&>/zuv-vpnd", "/opt/&lt;&amp;&gt;/zuv-vpnd", 10},
      {"/opt/Caf\xC3\xA9 \xE2\x80\x8B/zuv-vpnd", "/opt/Caf\xC3\xA9 \xE2\x80\x8B/zuv-vpnd", 0},
      {"/opt/a\tb/zuv-vpnd", "/opt/a\tb/zuv-vpnd", 0},
      {"/opt/a\rb/zuv-vpnd", "/opt/a\rb/zuv-vpnd", 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The same file is used for each case, so a shorter document must also clear what a longer one
    // left behind.
    const std::string path = dir.file("job.plist");
    const LaunchDaemonConfig config = daemon_config(c.path);
    ASSERT_TRUE(write_job_definition(path, config).ok());
    const std::string written = testing::read_file(path);
    EXPECT_EQ(written, daemon_document(c.escaped));
    EXPECT_EQ(written.size(), 671 + c.path.size() + static_cast<size_t>(c.growth));
    // A carriage return would be read back as a line feed by any XML reader.
    if (c.path.find('\r') == std::string::npos) expect_read_back(path, config);
  }
}

TEST(JobDefinitionFile, ElementFormsAndOmissions) {
  LaunchDaemonConfig bare;  // empty texts and lists, false flags, no limits
  LaunchDaemonConfig zero_limit;
  // A limit that is present with the value 0 must still be written. ResourceLimits{} below has no
  // file limit, which leaves an empty dict, and the bare configuration has no limits entry at all.
  zero_limit.soft_resource_limits = ResourceLimits{0};
  LaunchDaemonConfig limits_without_files;
  limits_without_files.soft_resource_limits = ResourceLimits{};
  LaunchDaemonConfig with_environment = daemon_config("/d");
  with_environment.environment_variables = {{"A&B", "x<y"}};

  // Label, UserName and the two lists appear even when empty, and both flags even when false; only
  // the environment and the limits are left out. The text is split in two because the limits go
  // between the halves.
  const std::string empty_start = std::string(kHeader) +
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
  const std::string empty_end =
      "\t<key>AssociatedBundleIdentifiers</key>\n"
      "\t<array/>\n"
      "</dict>\n"
      "</plist>";
  struct Case {
    const char* name;
    // A reference, so the configurations above must outlive the table.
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
    expect_read_back(path, c.config);
  }
}

TEST(JobDefinitionFile, EnvironmentEntriesInMapOrderAtLevelTwo) {
  LaunchDaemonConfig config = daemon_config("/d");
  config.environment_variables = {{"ONE", "1"}, {"TWO", "2"}, {"THREE", "3"}};
  TempDir dir;
  const std::string path = dir.file("job.plist");
  ASSERT_TRUE(write_job_definition(path, config).ok());
  std::string entries;
  // Walks the container itself, so the expected order is whatever order it keeps, not necessarily
  // the one in which the entries were listed.
  for (const auto& [name, value] : config.environment_variables) {
    entries.append("\t\t<key>")
        .append(name)
        .append("</key>\n\t\t<string>")
        .append(value)
        .append("</string>\n");
  }
  const std::string written = testing::read_file(path);
  // The neighbouring elements are part of the search text, which pins the entry between the
  // program arguments and the user name.
  EXPECT_NE(written.find("\t</array>\n\t<key>EnvironmentVariables</key>\n\t<dict>\n" + entries +
                         "\t</dict>\n\t<key>UserName</key>\n"),
            std::string::npos)
      << written;
  expect_read_back(path, config);
}

TEST(JobDefinitionFile, ReplacesALongerFileInPlace) {
  TempDir dir;
  const std::string path = dir.file("job.plist");
  // Far longer than the new document, so any bytes left over from the old file would show in the
  // comparison.
  testing::write_file(path, std::string(5000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Giving a file to another user needs root. Without it the owner checks below still run, but
  // only on the current user's own file.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  ASSERT_TRUE(write_job_definition(path, daemon_config("/opt/vpn/zuv-vpnd")).ok());
  EXPECT_EQ(testing::read_file(path), daemon_document("/opt/vpn/zuv-vpnd"));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // An equal inode number rules out writing a second file and renaming it over the first.
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place, not replaced";
  // The mask drops the file type bits. 0600 differs from the 0644 that a new file gets under a
  // common umask, so this shows that the old mode was kept.
  EXPECT_EQ(after.st_mode & 07777, 0600U);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST(JobDefinitionFile, NewFileModeIsOwnerWritableOnly) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // The file is requested with 0644 and the umask takes bits away: 022 removes nothing from it,
  // and 077 leaves 0600. The row with 000 shows that group and others get no write permission even
  // when the umask would allow it.
  for (const Case c : {Case{022, 0644}, Case{000, 0644}, Case{077, 0600}}) {
    // A new directory for each case, since the umask matters only when the file is created.
    TempDir dir;
    const std::string path = dir.file("job.plist");
    const mode_t previous = ::umask(c.umask);
    // The status is kept and checked only after the umask is restored: the umask applies to the
    // whole process, and a failing ASSERT returns at once.
    const Status status = write_job_definition(path, daemon_config("/d"));
    ::umask(previous);
    ASSERT_TRUE(status.ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
  }
}

}  // namespace
}  // namespace zuv
