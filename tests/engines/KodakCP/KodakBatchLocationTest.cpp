// Where a batch may lie: strictly below the input folder, by canonical
// path components.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "KodakTestSupport.h"
#include "engines/KodakCP/KodakBatchLocation.h"
#include "support/TestSupport.h"

namespace {

TEST(KodakBatchLocationTest, OnlyFoldersStrictlyBelowTheInputFolderPass) {
  toltest::TempDir home("tol-kodak-location");
  const std::string h = home.path();
  kodaktest::MakeFiles(h + "/in/B7/Images", {"a.pdf"});
  kodaktest::MakeFiles(h + "/in/B8", {});
  kodaktest::MakeFiles(h + "/inbox/B7", {"a.pdf"});
  kodaktest::MakeFiles(h + "/other", {"sentinel"});
  ASSERT_EQ(symlink((h + "/other").c_str(), (h + "/in/escape").c_str()), 0);
  ASSERT_EQ(symlink((h + "/in/B7").c_str(), (h + "/alias").c_str()), 0);
  ASSERT_EQ(symlink((h + "/in").c_str(), (h + "/inlink").c_str()), 0);

  struct Case {
    std::string input;
    std::string location;
    bool below;
  };
  const Case cases[] = {
      {h + "/in", h + "/in/B7", true},
      {h + "/in", h + "/in/B7/Images", true},
      {h + "/in/", h + "/in/B7", true},
      {h + "/in", h + "/in/B7/../B8", true},
      {h + "/inlink", h + "/in/B7", true},
      // A link is followed to where it leads.
      {h + "/in", h + "/alias", true},
      {h + "/in", h + "/in/escape", false},
      // The input folder itself holds the index files and every batch.
      {h + "/in", h + "/in", false},
      {h + "/in", h + "/in/.", false},
      {h + "/in", h + "/in/B7/..", false},
      // A text prefix is no folder prefix.
      {h + "/in", h + "/inbox/B7", false},
      {h + "/in", h + "/in/../other", false},
      {h + "/in", h + "/in/B7/../../other", false},
      {h + "/in", h + "/IN/B7", false},
      {h + "/in", h + "/in/missing", false},
      {h + "/in", h + "/in/B7/Images/a.pdf", false},
      {"", h + "/in/B7", false},
      {h + "/missing", h + "/missing/B7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " | " + c.location);
    EXPECT_EQ(KodakBatchLocation::LiesBelowInputFolder(wxString::FromUTF8(c.input.c_str()),
                                                       wxString::FromUTF8(c.location.c_str())),
              c.below);
  }
}

}  // namespace
