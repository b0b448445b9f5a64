// The smart-card reader-list writer: what the file holds, where it goes and
// that a failure leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "WriterTestUtil.h"
#include "config/entities/ReaderEntry.h"
#include "config/reader/ReaderConfigParser.h"
#include "config/writer/ReaderConfigWriter.h"
#include "util/FolderEntry.h"

using namespace writertest;
using namespace Tollomar::Configuration;
using configtest::I;
using configtest::S;
namespace fs = std::filesystem;

namespace {

int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// "id|alias|name;" per entry as the reader-list parser reads the file.
std::string ReadBack(const std::string& path) {
  ReaderConfigParser parser(W(path));
  if (!parser.WasSuccesful()) return "unreadable";
  wxList* list = parser.GetReaders();
  std::string out;
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext()) {
    auto* e = static_cast<ReaderEntry*>(n->GetData());
    out += I(e->getId()) + "|" + S(e->getAlias()) + "|" + S(e->getName()) + ";";
    delete e;
  }
  delete list;
  return out;
}

class ReaderListFile : public ::testing::Test {
 protected:
  ~ReaderListFile() override {
    for (wxList::compatibility_iterator n = list_.GetFirst(); n; n = n->GetNext())
      delete static_cast<ReaderEntry*>(n->GetData());
  }
  void Add(int id, const char* alias, const char* name) {
    auto* e = new ReaderEntry();
    if (id >= 0) e->setId(id);  // a negative id: never given one
    e->setAlias(alias);
    e->setName(name);
    list_.Append(e);
  }

  // The file as the application context names it.
  static wxString Named(const std::string& path) {
    Tollomar::NoteConfiguredFile(path);
    return W(path);
  }

  toltest::TempDir dir_{"rdlw"};
  wxList list_;
};

TEST_F(ReaderListFile, EntriesInListOrder) {
  const std::string path = dir_.file("readers.xml");
  ReaderConfigWriter writer(Named(path));
  ASSERT_TRUE(writer.Store(&list_));
  EXPECT_EQ("", ReadBack(path));
  EXPECT_EQ(std::string::npos, toltest::ReadFile(path).find("<reader>"));

  Add(0, "card", "Reader Zero");
  Add(1, "second", "Reader One");
  Add(-1, "", "unnamed");
  ASSERT_TRUE(writer.Store(&list_));
  EXPECT_EQ("0|card|Reader Zero;1|second|Reader One;-1||unnamed;", ReadBack(path));
  const std::string xml = toltest::ReadFile(path);
  EXPECT_NE(std::string::npos, xml.find("<id>1</id>"));
  EXPECT_NE(std::string::npos, xml.find("<id>-1</id>"));
  EXPECT_EQ(std::string::npos, xml.find("<!--"));
  EXPECT_EQ(0600, Mode(path));
}

TEST_F(ReaderListFile, FoldersAreMadeAsNeeded) {
  Add(0, "card", "Reader Zero");
  const mode_t saved = ::umask(0);
  ReaderConfigWriter deep(Named(dir_.file("x/y/readers.xml")));
  const bool deepWritten = deep.Store(&list_);
  ::umask(saved);
  ASSERT_TRUE(deepWritten);
  EXPECT_EQ(0750, Mode(dir_.file("x")));
  EXPECT_EQ(0750, Mode(dir_.file("x/y")));
  EXPECT_EQ("0|card|Reader Zero;", ReadBack(dir_.file("x/y/readers.xml")));

  // An existing folder is used as it is; a bare name goes to the working
  // folder.
  ::chmod(dir_.file("x").c_str(), 0755);
  ReaderConfigWriter again(Named(dir_.file("x/readers.xml")));
  EXPECT_TRUE(again.Store(&list_));
  EXPECT_EQ(0755, Mode(dir_.file("x")));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  ReaderConfigWriter bare(Named("bare-readers.xml"));
  const bool bareWritten = bare.Store(&list_);
  fs::current_path(cwd);
  EXPECT_TRUE(bareWritten);
  EXPECT_EQ("0|card|Reader Zero;", ReadBack(dir_.file("bare-readers.xml")));
}

TEST_F(ReaderListFile, AFolderThatCannotBeMadeWritesNothing) {
  toltest::WriteFile(dir_.file("plain"), "x");
  ReaderConfigWriter writer(Named(dir_.file("plain/sub/readers.xml")));
  EXPECT_FALSE(writer.Store(&list_));
  EXPECT_EQ("x", toltest::ReadFile(dir_.file("plain")));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
}

// The configuration, reader-list and logo writers write only a file the
// application context names: any other path is refused and left as it is.
TEST_F(ReaderListFile, AFileNoContextNamesIsNeverWritten) {
  Add(0, "card", "Reader Zero");
  toltest::WriteFile(dir_.file("victim.xml"), "kept");
  // Neither the file nor, for one in a missing folder, its folders.
  for (const std::string& path : {dir_.file("victim.xml"), dir_.file("made/readers.xml")}) {
    SCOPED_TRACE(path);
    ReaderConfigWriter writer(W(path));
#ifdef NDEBUG
    EXPECT_FALSE(writer.Store(&list_));
#else
    EXPECT_DEATH(writer.Store(&list_), "refused");
#endif
  }
  EXPECT_EQ("kept", toltest::ReadFile(dir_.file("victim.xml")));
  EXPECT_FALSE(toltest::PathExists(dir_.file("made")));
}

}  // namespace
