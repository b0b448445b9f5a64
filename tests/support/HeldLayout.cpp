/*
 * Enters the given folders in a FolderLayout, whole ones before document ones, and holds it under
 * this object's address until the destructor forgets it.
 */
#include "support/HeldLayout.h"

#include <gtest/gtest.h>

#include "core/FolderLayout.h"
#include "util/FileIdentity.h"
#include "util/FolderEntry.h"

namespace toltest {

HeldLayout::HeldLayout(const std::vector<std::string>& whole, const std::vector<std::string>& documents) {
  Tollomar::FolderLayout layout;
  for (const std::string& folder : whole) layout.AddOwn("test", PathText(folder), Tollomar::FolderLayout::Reach::Whole);
  for (const std::string& folder : documents)
    layout.AddDocuments("test", PathText(folder), Tollomar::FolderLayout::Role::Read);
  layout.NoteDocumentFolders(this);
  // ADD_FAILURE records each fault and carries on, so the constructor still completes.
  for (const Tollomar::FolderLayout::Fault& fault : layout.Hold(this)) ADD_FAILURE() << fault.text;
}

HeldLayout::~HeldLayout() { Tollomar::FolderLayout::Forget(this); }

}  // namespace toltest
