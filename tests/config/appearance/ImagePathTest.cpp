// Where the background image of a per-document position may come from: a
// bare name beside the position file (not a link out of it); a path with a
// folder part only inside the position file's folder, the appearance folder
// or the service home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppearanceTestUtil.h"

using namespace appearancetest;
using Tollomar::Configuration::CFileSignPositionConfig;

namespace {

TEST(PositionImagePath, OnlyTrustedFoldersAfterResolvingLinks) {
  toltest::TempDir dir("img");
  const std::string d = dir.path();
  for (const char* folder : {"pos", "appearance", "home", "home2", "outside"})
    ASSERT_EQ(0, mkdir((d + "/" + folder).c_str(), 0700));
  for (const char* file : {"pos/stamp.png", "appearance/a.png", "home/h.png", "home2/x.png", "outside/o.png"})
    toltest::WriteFile(d + "/" + file, "png");
  ASSERT_EQ(0, symlink("../outside", (d + "/pos/evil").c_str()));
  ASSERT_EQ(0, symlink((d + "/outside/o.png").c_str(), (d + "/home/link.png").c_str()));
  ASSERT_EQ(0, symlink((d + "/outside/o.png").c_str(), (d + "/pos/alias.png").c_str()));
  const std::string positionFile = d + "/pos/p.xml";
  toltest::WriteFile(positionFile, "<signatureposition><signatureappearance/></signatureposition>");

  const struct {
    std::string image;
    std::string used;  // "" when there is no background
  } cases[] = {
      {"stamp.png", d + "/pos/stamp.png"},
      {"missing.png", ""},
      {"alias.png", ""},
      {"", ""},
      {d + "/pos/stamp.png", d + "/pos/stamp.png"},
      {d + "/appearance/a.png", d + "/appearance/a.png"},
      {d + "/home/h.png", d + "/home/h.png"},
      {d + "/home/../pos/stamp.png", d + "/home/../pos/stamp.png"},
      {d + "/outside/o.png", ""},
      {d + "/pos/../outside/o.png", ""},
      {d + "/pos/evil/o.png", ""},
      {d + "/home/link.png", ""},
      {d + "/home2/x.png", ""},
      {d + "/pos/none.png", ""},
  };
  for (const auto& c : cases) {
    CFileSignPositionConfig position;
    position.setTrustedImageFolders(W(d + "/appearance/"), W(d + "/home"));
    ASSERT_TRUE(position.loadConfig(W(positionFile)));
    position.setImageFile(W(c.image));
    EXPECT_EQ(c.used, S(position.resolveImageFile())) << c.image;
    // Only a bare name found beside the file replaces the stored path.
    EXPECT_EQ(c.image == "stamp.png" ? c.used : c.image, S(position.getImageFile())) << c.image;
  }

  // Without trusted folders only the position file's own folder counts.
  CFileSignPositionConfig position;
  ASSERT_TRUE(position.loadConfig(W(positionFile)));
  position.setImageFile(W(d + "/home/h.png"));
  EXPECT_EQ("", S(position.resolveImageFile()));
  position.setImageFile(W(d + "/pos/stamp.png"));
  EXPECT_EQ(d + "/pos/stamp.png", S(position.resolveImageFile()));
}

}  // namespace
