// The own folders of a layout held while a test runs without a started
// core: what lies in them may be written by path (OwnFolder::Of,
// FolderEntry::Of), nothing else.
#ifndef TOL_TESTS_SUPPORT_HELDLAYOUT_H
#define TOL_TESTS_SUPPORT_HELDLAYOUT_H

#include <string>
#include <vector>

namespace toltest {

class HeldLayout {
 public:
  // `whole`: folders the service owns whole; `documents`: document folders
  // (read from). Fails the test when a folder cannot be held.
  explicit HeldLayout(const std::vector<std::string>& whole, const std::vector<std::string>& documents = {});
  ~HeldLayout();
  HeldLayout(const HeldLayout&) = delete;
  HeldLayout& operator=(const HeldLayout&) = delete;
};

}  // namespace toltest

#endif
