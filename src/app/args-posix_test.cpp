#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/args.h"

namespace stridemark {
namespace {

// A host may start the program with SIGCHLD ignored; after the start the
// program can still learn how a child of its own ended.
TEST(CommandLineArguments, ChildrenCanBeWaitedForAfterStart) {
  struct sigaction before {};
  sigaction(SIGCHLD, nullptr, &before);
  signal(SIGCHLD, SIG_IGN);

  std::string program = "stridemark", mode = "setup";
  char* argv[] = {program.data(), mode.data(), nullptr};
  EXPECT_EQ(commandLineArguments(2, argv), (std::vector<std::string>{"stridemark", "setup"}));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(7);
  int status = 0;
  pid_t waited = waitpid(child, &status, 0);
  sigaction(SIGCHLD, &before, nullptr);
  ASSERT_EQ(waited, child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace
}  // namespace stridemark
