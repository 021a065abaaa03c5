#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/FileDescriptor.h"

namespace marlowick::platform {
namespace {

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A number closed twice may by then belong to someone else's open: each case
// lets a stranger take the freed number and checks that it survives.
TEST(FileDescriptor, ClosesEachNumberOnceWhicheverWayOwnershipMoves) {
  FileDescriptor kept(openNull());
  int first = kept.get();
  int stranger = -1;
  {
    FileDescriptor other(openNull());
    int second = other.get();
    kept = std::move(other);
    EXPECT_FALSE(isOpen(first)) << "the number replaced by a move is closed";
    EXPECT_EQ(kept.get(), second);
    EXPECT_FALSE(other.valid());
    stranger = openNull();
    ASSERT_EQ(stranger, first);
  }
  EXPECT_TRUE(isOpen(stranger)) << "a moved-from descriptor closes nothing";

  FileDescriptor moved(std::move(kept));
  auto& alias = moved;
  moved = std::move(alias);
  moved.reset(moved.get());
  EXPECT_TRUE(isOpen(moved.get())) << "taking its own number again keeps it open";

  int released = moved.release();
  EXPECT_FALSE(moved);
  moved.reset();
  EXPECT_TRUE(isOpen(released));
  moved.reset(released);
  EXPECT_TRUE(isOpen(stranger));
  ::close(stranger);
}

TEST(FileDescriptor, ClosingLeavesErrnoToTheFailureBeingReported) {
  FileDescriptor file(openNull());
  int number = file.get();
  errno = ENOSPC;
  file.reset();
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(isOpen(number));

  // A close that fails says why, and the number is let go all the same.
  FileDescriptor gone(openNull());
  ASSERT_EQ(::close(gone.get()), 0);
  EXPECT_EQ(gone.close(), EBADF);
  EXPECT_FALSE(gone.valid());
  EXPECT_EQ(FileDescriptor(openNull()).close(), 0);
}

}  // namespace
}  // namespace marlowick::platform
