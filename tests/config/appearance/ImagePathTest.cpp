// Where the background image of a per-document position may come from: a
// bare name beside the position file (not a link out of it); a path with a
// folder part only inside the position file's folder, the appearance folder
// or the service home; and how it is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppearanceTestUtil.h"
#include "util/ServiceFiles.h"

namespace appearancetest::imagepathtest {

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
    ASSERT_TRUE(LoadPosition(position, positionFile));
    position.setImageFile(W(c.image));
    EXPECT_EQ(c.used, S(position.resolveImageFile())) << c.image;
    // Only a bare name found beside the file replaces the stored path.
    EXPECT_EQ(c.image == "stamp.png" ? c.used : c.image, S(position.getImageFile())) << c.image;
  }

  // Without trusted folders only the position file's own folder counts.
  CFileSignPositionConfig position;
  ASSERT_TRUE(LoadPosition(position, positionFile));
  position.setImageFile(W(d + "/home/h.png"));
  EXPECT_EQ("", S(position.resolveImageFile()));
  position.setImageFile(W(d + "/pos/stamp.png"));
  EXPECT_EQ(d + "/pos/stamp.png", S(position.resolveImageFile()));
}

// The image is opened only below the folder that holds it, without a link,
// through the one opener with the engine's set: never one of the service's
// files, whatever name reaches it; what cannot be used says why.
TEST(PositionImagePath, OpenedOnlyThroughTheOneOpener) {
  toltest::TempDir dir("imgopen");
  const std::string d = dir.path();
  for (const char* folder : {"pos", "home", "home/state", "outside"})
    ASSERT_EQ(0, mkdir((d + "/" + folder).c_str(), 0700));
  for (const char* file : {"pos/stamp.png", "home/h.png", "home/state/x.png", "home/config.xml", "outside/o.png"})
    toltest::WriteFile(d + "/" + file, "png");
  ASSERT_EQ(0, link((d + "/home/config.xml").c_str(), (d + "/pos/config.png").c_str()));
  ASSERT_EQ(0, symlink((d + "/pos/stamp.png").c_str(), (d + "/pos/alias.png").c_str()));
  ASSERT_EQ(0, symlink((d + "/home/state").c_str(), (d + "/home/to-state").c_str()));
  const std::string positionFile = d + "/pos/p.xml";
  toltest::WriteFile(positionFile, "<signatureposition><signatureappearance/></signatureposition>");
  Tollomar::ServiceFiles own;
  own.AddFile(W(d + "/home/config.xml"));
  own.AddFolder(W(d + "/home/state"));

  using ImageOpen = CFileSignPositionConfig::ImageOpen;
  const struct {
    std::string image;
    ImageOpen result;
    const char* why;
  } cases[] = {
      {"", ImageOpen::None, ""},
      {"stamp.png", ImageOpen::Opened, ""},
      {"missing.png", ImageOpen::Missing, ""},
      {"alias.png", ImageOpen::Refused, "it is a link or no regular file"},
      {"config.png", ImageOpen::Refused, "it is one of the service's own files"},
      {d + "/home/h.png", ImageOpen::Opened, ""},
      {d + "/home/config.xml", ImageOpen::Refused, "it is one of the service's own files"},
      {d + "/home/state/x.png", ImageOpen::Refused, "it is one of the service's own files"},
      {d + "/home/to-state/x.png", ImageOpen::Refused, "it is one of the service's own files"},
      {d + "/pos/../home/state/x.png", ImageOpen::Refused, "it is one of the service's own files"},
      {d + "/outside/o.png", ImageOpen::Refused, "it lies outside the allowed folders"},
      {d + "/home/none.png", ImageOpen::Missing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    CFileSignPositionConfig position;
    position.setTrustedImageFolders(wxString(), W(d + "/home"));
    ASSERT_TRUE(LoadPosition(position, positionFile));
    position.setImageFile(W(c.image));
    ImageOpen result = ImageOpen::None;
    wxString why;
    const Tollomar::UniqueFd image = position.openImageFile(own, &result, &why);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.why, S(why));
    EXPECT_EQ(c.result == ImageOpen::Opened, image.ok());
    if (image.ok()) {
      char bytes[4] = {};
      EXPECT_EQ(3, pread(image.get(), bytes, sizeof bytes, 0));
    }
  }
}

}  // namespace

}  // namespace appearancetest::imagepathtest
