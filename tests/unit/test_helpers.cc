/*
 * Gives the unit tests scratch directories, environment overrides, file access, a descriptor count
 * and a parsed table of usage errors. The two classes undo their change in the destructor, so a
 * test that returns early still cleans up. The table is read whole through testdata, then split
 * into cases line by line.
 */
#include "test_helpers.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zuv::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/zuv-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
  ::chmod(path_.c_str(), 0755);
}

namespace {
// Called by nftw for each entry; a nonzero result, as when the removal fails, ends the walk there.
int remove_entry(const char* path, const struct stat* /*info*/, int /*type*/, FTW* /*ftw*/) {
  return ::remove(path);
}
}  // namespace

TempDir::~TempDir() {
  // Depth first, without following symbolic links.
  (void)::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Keeps the name's pointer, so the name must outlive the object. The old value is copied because
// setenv may invalidate what getenv returned.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* saved = std::getenv(name)) {
    saved_ = saved;
    was_set_ = true;
  }
  ::setenv(name, value, 1);
}

ScopedEnv::~ScopedEnv() {
  if (was_set_) {
    ::setenv(name_, saved_.c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string testdata(const std::string& name) {
  return read_file(std::string(ZUV_TESTDATA) + "/" + name);
}

namespace {

// One argument as the table writes it: '' for an empty one, \xNN for a byte.
std::string table_argument(const std::string& word) {
  if (word == "''") return "";
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    // The word \x41 becomes the one byte A; an escape cut short is kept as written.
    if (word.compare(i, 2, "\\x") == 0 && i + 3 < word.size()) {
      out += static_cast<char>(std::stoi(word.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += word[i];
    }
  }
  return out;
}

}  // namespace

std::vector<UsageErrorCase> usage_error_cases() {
  std::vector<UsageErrorCase> cases;
  std::istringstream table(testdata("usage-errors.txt"));
  std::string line;
  while (std::getline(table, line)) {
    // For "tool $ a b", dollar is 5, argument 0 is "tool" and the arguments are "a" and "b". Other
    // lines, even those starting with #, join the text of the case above, or are dropped before
    // the first case.
    const size_t dollar = line.find("$ ");
    const bool starts_case =
        dollar != std::string::npos && line[0] != '#' && (dollar == 0 || line[dollar - 1] == ' ');
    if (starts_case) {
      UsageErrorCase c;
      if (dollar > 0) c.arg0 = table_argument(line.substr(0, dollar - 1));
      std::istringstream words(line.substr(dollar + 2));
      std::string word;
      while (std::getline(words, word, ' ')) c.args.push_back(table_argument(word));
      cases.push_back(c);
    } else if (!cases.empty()) {
      cases.back().text += line + "\n";
    }
  }
  return cases;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

int open_descriptor_count() {
  int count = 0;
#ifdef __APPLE__
  DIR* dir = ::opendir("/dev/fd");
#else
  DIR* dir = ::opendir("/proc/self/fd");
#endif
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  (void)::closedir(dir);
  // With 0, 1 and 2 open, the listing shows four entries and the result is 3.
  return count - 1;  // the directory's own descriptor
}

long ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

}  // namespace zuv::testing
