// The road of one document: which documents a review viewer may open, what
// is left for later, and a result that a restart finds already in place.
#include <thread>

#include "HotFolderTestSupport.h"
#include "config/entities/CDocTypeDscr.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "core/TollomarCore.h"
#include "util/FileIdentity.h"

using namespace hotfolder;
using Tollomar::Configuration::CConfiguration;

namespace {

void AddType(CFilestoreProperties& properties, const char* extension, int openMode) {
  auto* type = new CDocTypeDscr();
  type->SetExtension(extension);
  type->SetOpenMode(openMode);
  properties.AddDoctype(type);
}

class DocumentRoad : public HotFolderTest {};

}  // namespace

TEST(ReviewOpenFlags, OnlyViewableDocumentsOfTypesConfiguredToOpen) {
  CFilestoreProperties properties;
  AddType(properties, "pdf", 1);
  AddType(properties, "txt", 2);
  AddType(properties, "exe", 1);
  AddType(properties, "html", 1);
  const struct {
    const char* document;
    bool automatic;
    bool mayOpen;
    bool openNow;
  } cases[] = {
      {"/in/scan.pdf", true, true, true},          {"/in/scan.pdf", false, true, false},
      {"/in/SCAN.PDF", true, true, true},          {"/in/note.txt", true, false, false},
      {"/in/tool.exe", true, false, false},        {"/in/page.html", true, false, false},
      {"/in/data.bin", true, false, false},        {"/in.pdf/README", true, false, false},
      {"/in/archive.pdf.exe", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    properties.SetOpenDocuments(c.automatic);
    bool mayOpen = !c.mayOpen;
    bool openNow = !c.openNow;
    FilestoreEngine::ReviewOpenFlags(&properties, c.document, &mayOpen, &openNow);
    EXPECT_EQ(c.mayOpen, mayOpen);
    EXPECT_EQ(c.openNow, openNow);
  }
}

TEST_F(DocumentRoad, DocumentsLeftForLater) {
  ASSERT_TRUE(Start([](CConfiguration&, CFilestoreProperties& p) { p.SetUseMetafile(true); }));
  int calls = 0;
  engine->script = [&](CTaskDescriptor* task, SignResultDescriptor* result) {
    ++calls;
    return Road(Outcome::Detached)(task, result);
  };
  int signingResult = 0;
  // Gone since the listing.
  EXPECT_EQ(1, engine->Handle(In("gone.txt"), &signingResult));
  EXPECT_EQ(21, signingResult);
  EXPECT_EQ(1, events.Count(10166));
  // A metafile reaching the road.
  Put(In("x.TASK"), "Approved|Berlin\n");
  EXPECT_EQ(1, engine->Handle(In("x.TASK"), &signingResult));
  EXPECT_EQ(21, signingResult);
  // A name that cannot be used below the other roots: left in place and
  // not offered again.
  const std::string bad = In("bad\nname.txt");
  Put(bad, "text\n");
  EXPECT_EQ(22, engine->Handle(bad, &signingResult));
  EXPECT_EQ(1, events.Count(NAME_REFUSED));
  EXPECT_TRUE(toltest::PathExists(bad));
  EXPECT_TRUE(engine->IsKeptOut(W(bad), FileIdentity::Of(W(bad))));
  EXPECT_EQ(0, calls);
  EXPECT_FALSE(toltest::PathExists(In(".running.in")));
}

// A restart after the result was placed but before the source was removed
// finds the result and does not sign again.
TEST_F(DocumentRoad, ResultStoredBeforeIsNotSignedAgain) {
  ASSERT_TRUE(Start([](CConfiguration& c, CFilestoreProperties&) {
    c.GetSignatureMode()->SetPDFMode(20);
    c.GetSignatureMode()->SetBinaryMode(10);
  }));
  Put(In("sub/note.txt"), "line one\nline two\n");
  enginetest::WritePdf(In("sub/inv.pdf"));
  const std::string pdf = toltest::ReadFile(In("sub/inv.pdf"));
  int signingResult = 0;
  ASSERT_EQ(1, engine->Handle(In("sub/note.txt"), &signingResult));
  EXPECT_EQ(13, signingResult);
  ASSERT_EQ(1, engine->Handle(In("sub/inv.pdf"), &signingResult));
  EXPECT_EQ(12, signingResult);
  const std::string signature = toltest::ReadFile(Out("sub/note.txt.p7s"));
  const std::string signedPdf = toltest::ReadFile(Out("sub/inv.pdf"));
  ASSERT_EQ(2, events.Count(10302));

  // The sources are back, as a crash between placing and removing leaves
  // them.
  Put(In("sub/note.txt"), "line one\nline two\n");
  Put(In("sub/inv.pdf"), pdf);
  events.Clear();
  EXPECT_EQ(1, engine->Handle(In("sub/note.txt"), &signingResult));
  EXPECT_EQ(13, signingResult);
  EXPECT_EQ(1, engine->Handle(In("sub/inv.pdf"), &signingResult));
  EXPECT_EQ(12, signingResult);
  EXPECT_EQ(2, events.Count(ALREADY_STORED));
  EXPECT_EQ(0, events.Count(10302));
  EXPECT_EQ(std::vector<std::string>{}, Files("in"));
  EXPECT_EQ(signature, toltest::ReadFile(Out("sub/note.txt.p7s")));
  EXPECT_EQ(signedPdf, toltest::ReadFile(Out("sub/inv.pdf")));

  // Another document of the same name is signed, and its result replaces
  // the earlier one.
  Put(In("sub/note.txt"), "a different text\n");
  events.Clear();
  EXPECT_EQ(1, engine->Handle(In("sub/note.txt"), &signingResult));
  EXPECT_EQ(1, events.Count(10302));
  EXPECT_EQ(0, events.Count(ALREADY_STORED));
  std::string output;
  EXPECT_TRUE(CmsValid(Out("sub/note.txt.p7s"), Out("sub/note.txt"), &output)) << output;
  EXPECT_EQ("a different text\n", toltest::ReadFile(Out("sub/note.txt")));
}
