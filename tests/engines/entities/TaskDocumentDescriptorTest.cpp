// The document record: derivation of names and paths from a document path
// and the engine's folders, file types, signature-file names, copies and
// the refusal of paths that would lead out of the engine's folders.
#include <gtest/gtest.h>

#include <memory>

#include "RecordTestUtil.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "support/TestSupport.h"

namespace recordtest::taskdocumentdescriptortest {

namespace {

// The four folders are filled by position in the tables below, so the order of the members
// matters.
struct Folders {
  const char* source;
  const char* dest;
  const char* backup;
  const char* error;
};

// Has to run before processFilename, which composes the target paths from the folders set at that
// moment.
void SetFolders(TaskDocumentDescriptor& d, const Folders& f) {
  d.setSourcedir(f.source);
  d.setDestdir(f.dest);
  d.setBackupdir(f.backup);
  d.setErrordir(f.error);
}

// Without a closing slash the offset begins with one: "/in/sub/a.PDF" less "/in" leaves "/sub/".
const Folders kPlain = {"/in", "/out", "/bak", "/err"};
// Here the slash belongs to the folder, so the offset is "sub/" and the composed paths come out
// the same.
const Folders kSlashed = {"/in/", "/out/", "/bak/", "/err/"};
// An empty source folder takes nothing off, so the whole folder of the path becomes the offset,
// "/in/" for "/in/a.pdf".
const Folders kNone = {"", "", "", ""};
// The source folder takes the slash away and the destination does not put it back: "/out" and
// "sub/" and "a.pdf" give "/outsub/a.pdf".
const Folders kMixed = {"/in/", "/out", "", ""};
// As long as the "/xyz" of its case but different in text. Four characters are cut off either way,
// which leaves "/sub/".
const Folders kSameLength = {"/abc", "/out", "/bak", "/err"};
// Longer than the "/x/" of its case, so nothing is left for the offset, and "/out" and "a.pdf"
// join to "/outa.pdf".
const Folders kLong = {"/a/very/long/input", "/out", "/bak", "/err"};

// One path with all that is derived from it. Each target is folder, offset and name joined without
// any added separator: "/bak", "/sub/" and "a.PDF" give "/bak/sub/a.PDF".
struct DeriveCase {
  const char* what;
  Folders folders;
  const char* path;
  const char* docdir;
  const char* name;
  const char* ext;
  const char* offset;
  const char* dest;
  const char* backup;
  const char* error;
  int type;
};

const DeriveCase kDeriveCases[] = {
    {"folders without slash", kPlain, "/in/sub/a.PDF", "/in/sub", "a.PDF", "PDF", "/sub/", "/out/sub/a.PDF",
     "/bak/sub/a.PDF", "/err/sub/a.PDF", 2},
    {"folders with slash", kSlashed, "/in/sub/a.PDF", "/in/sub", "a.PDF", "PDF", "sub/", "/out/sub/a.PDF",
     "/bak/sub/a.PDF", "/err/sub/a.PDF", 2},
    {"mixed slashes add no separator", kMixed, "/in/sub/a.pdf", "/in/sub", "a.pdf", "pdf", "sub/",
     "/outsub/a.pdf", "sub/a.pdf", "sub/a.pdf", 2},
    {"directly in the source folder", kPlain, "/in/a.pdf", "/in", "a.pdf", "pdf", "/", "/out/a.pdf",
     "/bak/a.pdf", "/err/a.pdf", 2},
    {"directly in the slashed source folder", kSlashed, "/in/a.pdf", "/in", "a.pdf", "pdf", "", "/out/a.pdf",
     "/bak/a.pdf", "/err/a.pdf", 2},
    {"no folders", kNone, "/in/a.pdf", "/in", "a.pdf", "pdf", "/in/", "/in/a.pdf", "/in/a.pdf", "/in/a.pdf",
     2},
    {"bare name", kNone, "a.pdf", "", "a.pdf", "pdf", "", "a.pdf", "a.pdf", "a.pdf", 2},
    {"name below the root", kNone, "/a.pdf", "", "a.pdf", "pdf", "/", "/a.pdf", "/a.pdf", "/a.pdf", 2},
    {"only the source folder's length counts", kSameLength, "/xyz/sub/a.pdf", "/xyz/sub", "a.pdf", "pdf",
     "/sub/", "/out/sub/a.pdf", "/bak/sub/a.pdf", "/err/sub/a.pdf", 2},
    {"path ending in a slash", kPlain, "/in/sub/", "/in/sub", "", "", "/sub/", "/out/sub/", "/bak/sub/",
     "/err/sub/", 3},
    {"source folder longer than the path's folder", kLong, "/x/a.pdf", "/x", "a.pdf", "pdf", "", "/outa.pdf",
     "/baka.pdf", "/erra.pdf", 2},
    {"backslashes are name characters", kNone, "C:\\in\\a.pdf", "", "C:\\in\\a.pdf", "pdf", "",
     "C:\\in\\a.pdf", "C:\\in\\a.pdf", "C:\\in\\a.pdf", 2},
    {"two dots inside a name are no climb", kPlain, "/in/a..b.pdf", "/in", "a..b.pdf", "pdf", "/",
     "/out/a..b.pdf", "/bak/a..b.pdf", "/err/a..b.pdf", 2},
    {"a folder named ..x is no climb", kPlain, "/in/..x/./a.pdf", "/in/..x/.", "a.pdf", "pdf", "/..x/./",
     "/out/..x/./a.pdf", "/bak/..x/./a.pdf", "/err/..x/./a.pdf", 2},
};

TEST(TaskDocumentDescriptorTest, DerivesNamesAndPathsFromThePath) {
  for (const DeriveCase& c : kDeriveCases) {
    SCOPED_TRACE(c.what);
    // A new record for each case, so that no value of the case before can hide a missing
    // derivation.
    TaskDocumentDescriptor d;
    SetFolders(d, c.folders);
    d.processFilename(wxString(c.path));
    EXPECT_EQ(S(d.getSourcefile()), c.path);
    EXPECT_EQ(S(d.getDocumentdir()), c.docdir);
    EXPECT_EQ(S(d.getFilename()), c.name);
    EXPECT_EQ(S(d.getExtension()), c.ext);
    EXPECT_EQ(S(d.getPathoffset()), c.offset);
    EXPECT_EQ(S(d.getDestfile()), c.dest);
    EXPECT_EQ(S(d.getBackupfile()), c.backup);
    EXPECT_EQ(S(d.getErrorfile()), c.error);
    EXPECT_EQ(d.getFiletype(), c.type);
    // Also holds for "a..b.pdf" and the folder "..x": two dots count as a climb only when they are
    // the whole part between slashes.
    EXPECT_FALSE(d.isPathRefused());
  }
}

// The whole extension is compared without regard to case, so "TiFf" gives 4 but "pdfx" and "pd"
// give 3, as does a missing extension. A name that begins with a dot is type 1 whatever follows,
// as ".a.pdf" shows. The extension itself keeps the case of the name.
TEST(TaskDocumentDescriptorTest, FileTypeFromTheName) {
  const struct {
    const char* name;
    const char* ext;
    int type;
  } cases[] = {
      {"archive.tar.gz", "gz", 3},  {"a.", "", 3},       {".profile", "", 1},
      {".a.pdf", "pdf", 1},         {"README", "", 3},   {"scan.TiFf", "TiFf", 4},
      {"photo.jpeg", "jpeg", 4},    {"x.JPG", "JPG", 4}, {"x.tif", "tif", 4},
      {"data.DIGEST", "DIGEST", 8}, {"x.dig", "dig", 8}, {"doc.xml", "xml", 6},
      {"x.pdfx", "pdfx", 3},        {"x.pd", "pd", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskDocumentDescriptor d;
    SetFolders(d, kPlain);
    d.processFilename(wxString("/in/") + c.name);
    EXPECT_EQ(S(d.getExtension()), c.ext);
    EXPECT_EQ(d.getFiletype(), c.type);
  }
}

TEST(TaskDocumentDescriptorTest, NewRecordHoldsDefaultsAndTraces) {
  toltest::LogCapture log;
  TaskDocumentDescriptor d;
  EXPECT_TRUE(log.contains("entering TaskDocumentDescriptor::ctor()", "DEBUG"));
  // Only the four signature-file endings have a text at the start. The type begins at 1, and no
  // path counts as refused.
  const Fields expected = {{"source", ""},  {"docdir", ""}, {"offset", ""}, {"name", ""},
                           {"ext", ""},     {"p7s", "p7s"}, {"p7m", "p7m"}, {"tsr", "tsr"},
                           {"sig", "sig"},  {"dest", ""},   {"backup", ""}, {"error", ""},
                           {"destdir", ""}, {"origin", ""}, {"type", "1"},  {"refused", "false"}};
  EXPECT_EQ(DocumentFields(d), expected);
}

TEST(TaskDocumentDescriptorTest, EachPathIsDerivedAfresh) {
  TaskDocumentDescriptor d;
  SetFolders(d, kPlain);
  // Set once before two derivations, to show that neither of them clears it.
  d.setOriginfile("/in/scan.tif");
  d.processFilename(wxString("/in/a.pdf"));
  d.processFilename(wxString("/in/README"));
  // The path before had "pdf". A name without a dot must clear that, or the old extension would
  // remain.
  EXPECT_EQ(S(d.getExtension()), "");
  EXPECT_EQ(d.getFiletype(), 3);
  EXPECT_EQ(S(d.getDestfile()), "/out/README");
  EXPECT_EQ(S(d.getOriginfile()), "/in/scan.tif");

  // A folder or destination set later counts only from the next path on.
  d.setDestdir("/other");
  d.setDestfile("/elsewhere/x");
  // A destination file set by hand shows at once, but the next derivation replaces it with a path
  // composed from the folder "/other".
  EXPECT_EQ(S(d.getDestfile()), "/elsewhere/x");
  d.processFilename(wxString("/in/b.xml"));
  EXPECT_EQ(S(d.getDestfile()), "/other/b.xml");
  EXPECT_EQ(S(d.getDestDir()), "/other");
}

// The name is the file name, a dot and an ending chosen by kind. The time stamp is asked first,
// then enveloping, then digest; anything else gets the detached ending, embedded kinds included.
// No folders are needed, since only the name "a.pdf" goes in.
TEST(TaskDocumentDescriptorTest, SignatureFileNameByDescriptorKind) {
  TaskDocumentDescriptor d;
  d.processFilename(wxString("/in/a.pdf"));
  const struct {
    const char* what;
    FakeDescriptor descriptor;
    const char* name;
  } cases[] = {
      {"time stamp wins over the rest", {false, true, true, true, true, true}, "a.pdf.tsr"},
      {"enveloping", {false, false, false, false, true, false}, "a.pdf.p7m"},
      {"enveloping wins over digest", {false, false, false, false, true, true}, "a.pdf.p7m"},
      {"digest", {false, false, false, false, false, true}, "a.pdf.sig"},
      {"none of the three", {false, false, true, true, false, false}, "a.pdf.p7s"},
  };
  // A copy again, since the fake's queries cannot be called on the const table.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(S(d.getSignatureFilename(&c.descriptor)), c.name);
  }
  // Without a descriptor both calls fall back to the detached ending.
  EXPECT_EQ(S(d.getSignatureFilename(nullptr)), "a.pdf.p7s");
  EXPECT_EQ(S(d.getSignatureFileExt(static_cast<FakeDescriptor*>(nullptr))), "p7s");

  d.setDetachedSigfileExt("pkcs7");
  EXPECT_EQ(S(d.getSignatureFilename(nullptr)), "a.pdf.pkcs7");
  d.setDetachedSigfileExt("");
  // An empty ending still leaves the dot, so the name becomes "a.pdf." and differs from that of
  // the document.
  EXPECT_EQ(S(d.getSignatureFilename(false, false, false)), "a.pdf.");
  d.setTimestampExt("ts");
  // The first of the three flags selects the time stamp, here with its ending changed to "ts".
  EXPECT_EQ(S(d.getSignatureFilename(true, false, false)), "a.pdf.ts");
}

// Unlike a new record, a copy of null has no signature-file endings, so p7s, p7m, tsr and sig are
// empty. The type is 1 in both.
TEST(TaskDocumentDescriptorTest, CopyFromNullHasEmptyExtensions) {
  TaskDocumentDescriptor d(nullptr);
  const Fields expected = {{"source", ""},  {"docdir", ""}, {"offset", ""}, {"name", ""},
                           {"ext", ""},     {"p7s", ""},    {"p7m", ""},    {"tsr", ""},
                           {"sig", ""},     {"dest", ""},   {"backup", ""}, {"error", ""},
                           {"destdir", ""}, {"origin", ""}, {"type", "1"},  {"refused", "false"}};
  EXPECT_EQ(DocumentFields(d), expected);
}

TEST(TaskDocumentDescriptorTest, CopySharesNothingWithItsSource) {
  auto source = std::make_unique<TaskDocumentDescriptor>();
  SetFolders(*source, kPlain);
  // The four endings differ from the defaults, so a copy that started from the defaults would not
  // compare equal.
  source->setDetachedSigfileExt("d");
  source->setEnvelopedSigfileExt("e");
  source->setTimestampExt("t");
  source->setDigestSigfileExt("g");
  source->setOriginfile("/in/sub/scan.tif");
  source->processFilename(wxString("/in/sub/scan.tif"));
  ASSERT_EQ(source->getFiletype(), 4);
  // Taken before the first copy, it serves twice: to measure the copies and to show that the
  // source stays unchanged.
  const Fields before = DocumentFields(*source);

  auto copy = std::make_unique<TaskDocumentDescriptor>(source.get());
  EXPECT_EQ(DocumentFields(*copy), before);

  // The copy derives from the source's folders, and leaves the source alone.
  copy->processFilename(wxString("/in/b.pdf"));
  // DocumentFields does not show the backup folder, so it is checked through a derivation: "/in"
  // is cut off and "/bak" put before "/b.pdf".
  EXPECT_EQ(S(copy->getBackupfile()), "/bak/b.pdf");
  EXPECT_EQ(DocumentFields(*source), before);

  // The source's storage is gone; ASan reports any text still shared.
  auto again = std::make_unique<TaskDocumentDescriptor>(source.get());
  source.reset();
  EXPECT_EQ(DocumentFields(*again), before);
}

// Paths from outside are canonicalised by the callers; the record still
// never composes a path that climbs out of a folder or holds control
// characters.
TEST(TaskDocumentDescriptorTest, RefusesPathsThatLeaveTheFolders) {
  // Put together in pieces, because a NUL inside a plain literal would end the text at that point.
  const wxString nul = wxString("/in/a", 5) + wxUniChar(0) + wxString("b.pdf");
  const struct {
    const char* what;
    wxString path;
    // Null where the name is not compared: S goes through a C string, which would stop at the NUL.
    const char* name;
  } cases[] = {
      {"climb in the offset", "/in/../etc/passwd", "passwd"},
      {"climb as the name", "/in/sub/..", ".."},
      {"climb right after the folder", "/in/..", ".."},
      {"line feed", "/in/a\nb.pdf", "a\nb.pdf"},
      {"carriage return in a folder", "/in/x\r/a.pdf", "a.pdf"},
      {"tab", "/in/a\tb.pdf", "a\tb.pdf"},
      {"escape", "/in/a\x1b.pdf", "a\x1b.pdf"},
      {"delete", "/in/a\x7f.pdf", "a\x7f.pdf"},
      {"C1 control", wxString::FromUTF8("/in/a\xc2\x85.pdf"), "a\xc2\x85.pdf"},
      {"NUL", nul, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TaskDocumentDescriptor d;
    SetFolders(d, kPlain);
    // A target left from earlier work. The refusal has to clear it, or a caller could go on using
    // "/out/previous.pdf" for the refused path.
    d.setDestfile("/out/previous.pdf");
    d.processFilename(c.path);
    EXPECT_TRUE(d.isPathRefused());
    // Compared as wxString and not through S, so that the text behind the NUL counts too. The
    // refused path itself is kept and can be reported.
    EXPECT_EQ(d.getSourcefile(), c.path);
    if (c.name != nullptr) {
      EXPECT_EQ(S(d.getFilename()), c.name);
    }
    // The name is still derived, but all targets are empty, so a refused path leaves nothing to
    // write to.
    EXPECT_EQ(S(d.getDestfile()), "");
    EXPECT_EQ(S(d.getBackupfile()), "");
    EXPECT_EQ(S(d.getErrorfile()), "");
    // Empty although the file name is known. Without this rule "/in/sub/.." would yield a
    // signature name built from "..".
    EXPECT_EQ(S(d.getSignatureFilename(nullptr)), "");
  }
}

TEST(TaskDocumentDescriptorTest, RefusalIsLoggedEscapedAndEndsWithTheNextPath) {
  TaskDocumentDescriptor d;
  SetFolders(d, kPlain);
  {
    // The inner block ends the capture before the next path is processed.
    toltest::LogCapture log;
    d.processFilename(wxString("/in/../x\n.pdf"));
    // The literal holds a backslash and an "n": the line feed is written as two characters, so a
    // path cannot start a new line in the log.
    EXPECT_TRUE(log.contains("/in/../x\\n.pdf", "WARN"));
  }
  // If the first path had not been refused, the checks below would prove nothing about the end of
  // a refusal.
  ASSERT_TRUE(d.isPathRefused());
  d.processFilename(wxString("/in/x.pdf"));
  // The refusal belongs to the last path and not to the record. The folders set at the start are
  // still in use, and "/in/x.pdf" gets its targets as usual.
  EXPECT_FALSE(d.isPathRefused());
  EXPECT_EQ(S(d.getDestfile()), "/out/x.pdf");
  EXPECT_EQ(S(d.getSignatureFilename(nullptr)), "x.pdf.p7s");
}

}  // namespace

}  // namespace recordtest::taskdocumentdescriptortest
