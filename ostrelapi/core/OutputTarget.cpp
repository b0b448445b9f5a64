/*
 * Builds output targets; the path constructors all end in the std::string one, which uses the path
 * both as name and as message text.
 */
#include "ostrelapi/core/OutputTarget.h"

#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

OutputTarget::OutputTarget(const std::string& path) : name_(path), shown_(path) {}

OutputTarget::OutputTarget(const char* path) : OutputTarget(std::string(path != nullptr ? path : "")) {}

OutputTarget::OutputTarget(const wxString& path) : OutputTarget(ossl::ToPath(path)) {}

OutputTarget OutputTarget::InFolder(int folderFd, const std::string& name, const std::string& shown) {
  OutputTarget target;
  // A "/" or ".." could lead out of the held folder.
  if (folderFd < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return target;
  target.folder_ = folderFd;
  target.name_ = name;
  target.shown_ = shown;
  return target;
}

OutputTarget OutputTarget::WithSuffix(const std::string& suffix) const {
  OutputTarget other = *this;
  // Without this, the suffix alone would become a file name in the working folder.
  if (empty()) return other;
  other.name_ += suffix;
  other.shown_ += suffix;
  return other;
}

}  // namespace core
}  // namespace ostrelapi
