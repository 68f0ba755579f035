/*
 * Checks that daemon_path_beside puts zuv-vpnd in place of the last component of a path.
 */
#include "macos/daemon_path.h"

#include <gtest/gtest.h>

namespace zuv {
namespace {

TEST(DaemonPath, ReplacesTheLastComponent) {
  struct Case {
    const char* executable;
    const char* daemon;
  };
  // Inner "." components and doubled slashes disappear, but a leading "./" stays and ".." is not
  // resolved. Where nothing can be replaced, as in "/", "" and ".", the name is added instead.
  const Case cases[] = {
      {"/opt/vpn/zuv-setup", "/opt/vpn/zuv-vpnd"},
      {"/opt/vpn/./zuv-setup", "/opt/vpn/zuv-vpnd"},
      {"/opt/vpn/././zuv-setup", "/opt/vpn/zuv-vpnd"},
      {"/opt/vpn//zuv-setup", "/opt/vpn/zuv-vpnd"},
      {"/zuv-setup", "/zuv-vpnd"},
      {"./zuv-setup", "./zuv-vpnd"},
      {"zuv-setup", "zuv-vpnd"},
      {"bin/zuv-setup", "bin/zuv-vpnd"},
      {"/opt/../zuv-setup", "/opt/../zuv-vpnd"},
      {"/opt/vpn/..", "/opt/vpn/zuv-vpnd"},  // ".." is a component like any other
      {"/opt/vpn/zuv-setup/", "/opt/vpn/zuv-vpnd"},
      {"/", "/zuv-vpnd"},
      {"", "zuv-vpnd"},
      {".", "./zuv-vpnd"},
      {"/opt/v\xFF/zuv-setup", "/opt/v\xFF/zuv-vpnd"},
  };
  for (const Case& c : cases) EXPECT_EQ(daemon_path_beside(c.executable), c.daemon) << c.executable;
}

}  // namespace
}  // namespace zuv
