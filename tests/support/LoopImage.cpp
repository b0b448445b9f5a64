#include "support/LoopImage.h"

#include <sys/stat.h>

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

}  // namespace

LoopImage::LoopImage(const std::string& dir, const std::string& at, int megabytes)
    : image_(dir + "/fs.img"), at_(at) {
  if (RunCommand("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0) {
    missing_ = true;
    why_ = "mkfs.ext4 (e2fsprogs) or losetup (util-linux) is not installed";
    return;
  }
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
  if (!ok_ || !mounted_) return false;
  if (RunCommand("umount " + ShellQuote(at_) + " 2>&1") != 0) return false;
  mounted_ = false;
  if (renumber) {
    const std::string device = Attach(image_);
    if (device.empty()) return false;
    loops_.push_back(device);
  }
  if (RunCommand("mount " + ShellQuote(loops_.back()) + " " + ShellQuote(at_) + " 2>&1") != 0) return false;
  mounted_ = true;
  return true;
}

dev_t LoopImage::device() const {
  struct stat st;
  return stat(at_.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace toltest
