// The process id is read without a system call, also in children of fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/ProcessId.h"

namespace {

// 0 when the child, and a child of its own, each see their own id.
int ChildSeesItsOwnId(pid_t parent, int depth) {
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    const pid_t seen = Tollomar::CurrentProcessId();
    if (seen != getpid() || seen == parent) _exit(3);
    _exit(depth > 1 ? ChildSeesItsOwnId(seen, depth - 1) : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 4;
  return WEXITSTATUS(status);
}

}  // namespace

TEST(ProcessId, IsTheCallersOwnInChildrenOfFork) {
  ASSERT_EQ(getpid(), Tollomar::CurrentProcessId());
  EXPECT_EQ(0, ChildSeesItsOwnId(getpid(), 2));
  EXPECT_EQ(getpid(), Tollomar::CurrentProcessId());
}
