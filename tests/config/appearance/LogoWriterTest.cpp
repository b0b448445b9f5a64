// Writing a logo definition back: what the file holds, that it reads back
// equal, the backup, the folder, and that a failed write keeps the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "AppearanceTestUtil.h"
#include "ostrelapi/core/CXMLWriter.h"
#include "util/FolderEntry.h"

namespace appearancetest::logowritertest {

namespace {

// A logo file as the configuration names it.
wxString Named(const std::string& path) {
  Tollomar::NoteConfiguredFile(path);
  return W(path);
}

CLogoField* NewField(const char* id) {
  auto* f = new CLogoField();
  f->setFieldID(id);
  return f;
}

// The attributes of the one "field" element that a field writes.
std::string FieldXml(CLogoField* field) {
  ostrelapi::core::CXMLWriter writer;
  field->addToXMLWriter(&writer);
  std::string xml = S(writer.getXML());
  std::smatch m;
  return std::regex_search(xml, m, std::regex("<field([^>]*)/>")) ? m[1].str() : xml;
}

TEST(LogoWriter, FieldAttributesLeaveDefaultsOut) {
  CLogoField plain;
  plain.setFieldID("a");
  EXPECT_EQ(" id=\"a\" content=\"\" width=\"0\" height=\"0\" x=\"0\" y=\"0\"", FieldXml(&plain));

  const struct {
    std::function<void(CLogoField&)> set;
    const char* extra;
  } cases[] = {
      {[](CLogoField& f) { f.setFontSize(12); }, " fontsize=\"12\""},
      {[](CLogoField& f) { f.setFontSize(8); }, ""},
      {[](CLogoField& f) { f.setOffset(1.5); }, " offset=\"1.5\""},
      {[](CLogoField& f) { f.setOffset(-2); }, " offset=\"-2.0\""},
      {[](CLogoField& f) { f.setOffset(0.01); }, ""},
      {[](CLogoField& f) {
         f.setFormatStr("HH:mm");
         f.setOffset(2);
       },
       " format=\"HH:mm\" offset=\"2.0\""},
      {[](CLogoField& f) {
         f.setAligment(2);
         f.setFontStyle(3);
         f.setFontType(1);
       },
       " aligment=\"center\" fontstyle=\"bolditalic\" fonttype=\"times-roman\""},
  };
  for (const auto& c : cases) {
    CLogoField f;
    f.setFieldID("a");
    c.set(f);
    EXPECT_EQ(std::string(" id=\"a\" content=\"\" width=\"0\" height=\"0\" x=\"0\" y=\"0\"") + c.extra,
              FieldXml(&f));
  }
  plain.addToXMLWriter(nullptr);  // nothing to write to
}

TEST(LogoWriter, SavedDefinitionReadsBackEqual) {
  toltest::TempDir dir("logow");
  CLogoConfiguration logo;
  ASSERT_TRUE(logo.loadConfig(W(Fixture("logo-good.xml"))));
  const std::string path = dir.file("a/b/look.xml");  // folders made on the way
  ASSERT_TRUE(logo.saveConfig(Named(path)));
  EXPECT_EQ(path, S(logo.getConfigFile()));
  EXPECT_FALSE(toltest::PathExists(path + "_bak"));  // nothing to back up the first time

  CLogoConfiguration back;
  ASSERT_TRUE(back.loadConfig(W(path)));
  EXPECT_EQ(Logo(logo), Logo(back));

  // Values that do not survive: sizes outside 6..72, offsets beyond one
  // digit, codes outside their tables.
  CLogoConfiguration odd;
  CLogoField* f = NewField("odd & <odd>");
  f->setFontSize(100);
  f->setOffset(0.26);
  f->setFontType(9);
  f->setContent("\"quoted\"\n");
  odd.addField(f);
  odd.addField(NewField("tiny"));
  static_cast<CLogoField*>(odd.getField(1))->setOffset(0.005);
  ASSERT_TRUE(odd.saveConfig(Named(dir.file("odd.xml"))));
  ASSERT_TRUE(back.loadConfig(W(dir.file("odd.xml"))));
  EXPECT_EQ("valid 0 0 <>[odd & <odd>|\"quoted\"\n|0|0|0|0|0|0|0|8||0.3][tiny||0|0|0|0|0|0|0|8||0.0]",
            Logo(back));
}

TEST(LogoWriter, SecondSaveKeepsABackupOfTheFirst) {
  toltest::TempDir dir("logob");
  const std::string path = dir.file("look.xml");
  Tollomar::NoteConfiguredFile(path);  // as a configuration names it
  CLogoConfiguration logo;
  logo.setWidth(10);
  ASSERT_TRUE(logo.saveConfig(Named(path)));
  const std::string first = toltest::ReadFile(path);
  logo.setWidth(20);
  ASSERT_TRUE(logo.saveConfig());
  EXPECT_EQ(first, toltest::ReadFile(path + "_bak"));
  CLogoConfiguration back;
  ASSERT_TRUE(back.loadConfig(W(path)));
  EXPECT_EQ(20, back.getWidth());
  EXPECT_TRUE(back.backupConfig());
  EXPECT_NE(first, toltest::ReadFile(path + "_bak"));
  // Written through a temporary file that was renamed: no leftovers.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ((std::set<std::string>{"look.xml", "look.xml_bak"}), names);
}

TEST(LogoWriter, FailuresAreReported) {
  toltest::TempDir dir("logof");
  toltest::WriteFile(dir.file("file"), "old");
  CLogoConfiguration logo;
  // The folder cannot be made: nothing is written, the new path stays.
  EXPECT_FALSE(logo.saveConfig(Named(dir.file("file/sub/look.xml"))));
  EXPECT_EQ(dir.file("file/sub/look.xml"), S(logo.getConfigFile()));
  EXPECT_EQ("old", toltest::ReadFile(dir.file("file")));
  // The file cannot be put in place (a folder holds its name).
  ASSERT_EQ(0, mkdir(dir.file("taken.xml").c_str(), 0700));
  toltest::WriteFile(dir.file("taken.xml/inner"), "x");
  EXPECT_FALSE(logo.saveConfig(Named(dir.file("taken.xml"))));
  EXPECT_EQ("x", toltest::ReadFile(dir.file("taken.xml/inner")));
}

TEST(LogoWriter, CheckAndCreatePath) {
  toltest::TempDir dir("logop");
  EXPECT_TRUE(CLogoConfiguration::CheckAndCreatePath(W(dir.file("x/y/z"))));
  EXPECT_TRUE(toltest::PathExists(dir.file("x/y/z")));
  EXPECT_TRUE(CLogoConfiguration::CheckAndCreatePath(W(dir.file("x/y/z"))));
  toltest::WriteFile(dir.file("file"), "");
  EXPECT_FALSE(CLogoConfiguration::CheckAndCreatePath(W(dir.file("file/sub"))));
}

}  // namespace

}  // namespace appearancetest::logowritertest
