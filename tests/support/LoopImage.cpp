#include "support/LoopImage.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "peers/PeerSupport.h"

namespace toltest {

namespace {

// Attaches `image` to a free loop device; its name, or empty.
std::string Attach(const std::string& image) {
  std::string device;
  if (RunCommand("losetup --find --show " + ShellQuote(image), &device) != 0) return std::string();
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  return device;
}

// Moves the calling thread (and what it starts from now on) into a mount
// namespace of its own whose mounts reach no other. Without it, a process
// that copies the mounts meanwhile (unshare -m) keeps an image's file
// system alive past its unmount, and mounting the image again through
// another loop device puts a second file system on the same blocks.
bool OwnMountNamespace(std::string* why) {
  thread_local bool own = false;
  if (own) return true;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("no mount namespace of its own: ") + std::strerror(errno);
    return false;
  }
  own = true;
  return true;
}

// Waits until no file system holds `device` open (an exclusive open is
// then granted): until then an unmounted file system has not ended.
bool Released(const std::string& device) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const int fd = open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

LoopImage::LoopImage(const std::string& dir, const std::string& at, int megabytes)
    : image_(dir + "/fs.img"), at_(at) {
  if (RunCommand("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0) {
    missing_ = true;
    why_ = "mkfs.ext4 (e2fsprogs) or losetup (util-linux) is not installed";
    return;
  }
  if (!OwnMountNamespace(&why_)) return;
  std::string output;
  if (RunCommand("truncate -s " + std::to_string(megabytes) + "M " + ShellQuote(image_) + " && mkfs.ext4 -q -F " +
                     ShellQuote(image_) + " 2>&1",
                 &output) != 0) {
    why_ = "no ext4 image can be made here: " + output;
    return;
  }
  const std::string device = Attach(image_);
  if (device.empty()) {
    why_ = "no loop device can be attached here";
    return;
  }
  loops_.push_back(device);
  if (RunCommand("mount " + ShellQuote(device) + " " + ShellQuote(at_) + " 2>&1", &output) != 0) {
    why_ = "the image cannot be mounted here: " + output;
    return;
  }
  mounted_ = true;
  ok_ = true;
}

LoopImage::~LoopImage() {
  // Lazily: a test that failed may still hold a file of it open.
  if (mounted_) RunCommand("umount -l " + ShellQuote(at_) + " 2>&1");
  for (const std::string& device : loops_) RunCommand("losetup -d " + ShellQuote(device) + " 2>&1");
}

bool LoopImage::Remount(bool renumber) {
  if (!ok_ || !mounted_) {
    why_ = "the image is not mounted";
    return false;
  }
  std::string output;
  if (RunCommand("umount " + ShellQuote(at_) + " 2>&1", &output) != 0) {
    why_ = "the image cannot be unmounted: " + output;
    return false;
  }
  mounted_ = false;
  // As after a reboot: the file system has ended, all it held is on the
  // image.
  if (!Released(loops_.back())) {
    why_ = "the file system of " + loops_.back() + " lives on after its unmount (held elsewhere)";
    return false;
  }
  if (renumber) {
    const std::string device = Attach(image_);
    if (device.empty()) {
      why_ = "no second loop device can be attached here";
      return false;
    }
    loops_.push_back(device);
  }
  if (RunCommand("mount " + ShellQuote(loops_.back()) + " " + ShellQuote(at_) + " 2>&1", &output) != 0) {
    why_ = "the image cannot be mounted again: " + output;
    return false;
  }
  mounted_ = true;
  return true;
}

dev_t LoopImage::device() const {
  struct stat st;
  return stat(at_.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace toltest
