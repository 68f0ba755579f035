#include "io/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "io/unique_fd.h"
#include "test_helpers.h"

namespace zuv {
namespace {

// The fake poll is a plain function, as the seam takes a function pointer.
int polls = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// poll as macOS answers it for a terminal: POLLNVAL at once.
int poll_that_cannot_tell(pollfd* fds, nfds_t count, int /*timeout*/) {
  ++polls;
  for (nfds_t k = 0; k < count; ++k) fds[k].revents = POLLNVAL;
  return static_cast<int>(count);
}

TEST(WriteAll, WaitsForAFullDescriptorWherePollCannotTell) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, O_NONBLOCK), 0);
  // Full, as a terminal that its user has stopped.
  const std::string block(4096, 'x');
  while (::write(write_end.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);

  // The reader comes back after 200 ms and reads to the end.
  size_t read_bytes = 0;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) read_bytes += static_cast<size_t>(n);
  });
  polls = 0;
  const auto start = std::chrono::steady_clock::now();
  const Status written = write_all(::write, write_end.get(), std::string(100000, 'y'), poll_that_cannot_tell);
  const long took = testing::ms_since(start);
  write_end.reset();
  reader.join();
  ASSERT_TRUE(written.ok()) << written.error().message();
  // It waited instead of spinning: a spin asks poll thousands of times in
  // the 200 ms that the reader is away.
  EXPECT_LE(polls, 30) << "after " << took << " ms";
  EXPECT_GE(took, 150);
}

}  // namespace
}  // namespace zuv
