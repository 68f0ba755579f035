// Helpers shared by the unit tests: temporary directories, files, the
// environment, descriptor counts and expected texts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zuv::testing {

// A fresh directory under /tmp, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for its lifetime, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv(ScopedEnv&&) = delete;
  ScopedEnv& operator=(ScopedEnv&&) = delete;

 private:
  const char* name_;
  std::string saved_;
  bool was_set_ = false;
};

std::string read_file(const std::string& path);
// A file under tests/testdata/, whole.
std::string testdata(const std::string& name);

// The cases of tests/testdata/usage-errors.txt: argument 0, the arguments
// after it and the whole text on standard error.
struct UsageErrorCase {
  std::string arg0 = "zuv-setup";
  std::vector<std::string> args;
  std::string text;
};
std::vector<UsageErrorCase> usage_error_cases();
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
int open_descriptor_count();
// The milliseconds since `start` on the steady clock.
long ms_since(std::chrono::steady_clock::time_point start);

}  // namespace zuv::testing
