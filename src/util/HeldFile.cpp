#include "util/HeldFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "util/FileSystem.h"

namespace Tollomar {

namespace {

std::atomic<int> g_heldNamesForTest{-1};

std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

HeldFile::HeldFile(UniqueFd fd) {
  if (fd.ok()) fd_ = std::make_shared<const UniqueFd>(std::move(fd));
}

HeldFile HeldFile::Of(int fd) {
  if (fd < 0) return HeldFile();
  return HeldFile(UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)));
}

HeldFile HeldFile::ReadOnlyOf(int fd) {
  if (fd < 0 || !NamesAvailable()) return HeldFile();
  return HeldFile(UniqueFd(CurrentFileSystem()->OpenForReading(DescriptorName(fd).c_str(), ReadOpen::NoTty)));
}

std::string HeldFile::Name() const {
  if (!fd_ || !NamesAvailable()) return std::string();
  return DescriptorName(fd_->get());
}

wxString HeldFile::NameText() const {
  const std::string name = Name();
  return wxString(name.c_str(), wxConvFile);
}

UniqueFd HeldFile::OpenAnew() const {
  const std::string name = Name();
  if (name.empty()) return UniqueFd();
  return UniqueFd(CurrentFileSystem()->OpenForReading(name.c_str(), ReadOpen::NoTty));
}

bool HeldFile::NamesAvailable() {
  const int forTest = g_heldNamesForTest.load();
  if (forTest >= 0) return forTest == 1;
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc;
}

void HeldFile::SetNamesAvailableForTest(int available) {
  g_heldNamesForTest = available < 0 ? -1 : available != 0;
}

}  // namespace Tollomar
