// The task record: its start state, copies (deep, independent of the
// source), the remote-signing predicates by action, the digest identifier
// by name and the signature type by descriptor kind.
#include <gtest/gtest.h>

#include <memory>

#include "RecordTestUtil.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "support/TestSupport.h"

namespace recordtest::ctaskdescriptortest {

namespace {

// Every readable field of a task, its document record included.
Fields TaskFields(const CTaskDescriptor& t) {
  // The flags become words, returned as std::string so that they fit the pairs below.
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  Fields f = {{"sigtype", std::to_string(t.getSignatureType())},
              {"converted", b(t.isConvertedDocument())},
              {"detached", b(t.getDetached())},
              {"reason", S(t.getReason())},
              {"location", S(t.getLocation())},
              {"signpos", S(t.getSignPosFilename())},
              {"remotefile", S(t.getRemoteFilename())},
              {"login", S(t.getRemoteSignLogin())},
              {"pwdata", S(t.getRemoteSignPWData())},
              {"pwsalt", S(t.getRemoteSignPWSalt())},
              {"action", std::to_string(t.getRemoteSignAction())},
              {"tan", S(t.getRemoteSignTAN())},
              {"tansalt", S(t.getRemoteSignTANSalt())},
              {"processid", S(t.getRemoteSignProcessID())},
              {"processmode", std::to_string(t.getRemoteSignProcessMode())},
              {"tanreceived", b(t.isRemoteSignTANRecieved())},
              {"sessionsalt", S(t.getRemoteSignUserSessionSalt())},
              {"sessioncontent", S(t.getRemoteSignUserSessionContent())},
              {"email", S(t.getRemoteSignEMail())},
              {"digest", S(t.getDigestAlgorithm())},
              {"settings", S(t.getSettingsFilename())},
              {"token", S(t.getTaskToken())}};
  // The document's fields go behind the 22 task fields. The start state test counts on this, as it
  // walks indexes 3 to 21. The document record is dereferenced unchecked, so the task must own
  // one.
  for (const auto& field : DocumentFields(*t.getDocumentDescriptor())) f.push_back(field);
  return f;
}

// Fills a task and its document record with values that differ from a new record's, so that a copy
// which drops one of them no longer compares equal.
void FillAll(CTaskDescriptor& t) {
  t.setSignatureType(4);
  t.setConvertedDocument(true);
  t.setReason(wxString::FromUTF8("Prüfung"));
  t.setLocation("Hamburg");
  t.setSignPosFilename("/cfg/pos.xml");
  t.setRemoteFilename("Vertrag.pdf");
  t.setRemoteSignLogin("alice");
  t.setRemoteSignPWData("pw-data");
  t.setRemoteSignPWSalt("pw-salt");
  t.setRemoteSignAction(7);
  t.setRemoteSignTAN("123456");
  t.setRemoteSignTANSalt("tan-salt");
  t.setRemoteSignProcessID("proc-42");
  t.setRemoteSignProcessMode(2);
  t.setRemoteSignTANRecieved(true);
  t.setRemoteSignUserSessionSalt("us-salt");
  t.setRemoteSignUserSessionContent("us-content");
  t.setRemoteSignEMail("alice@example.org");
  t.setDigestAlgorithm("SHA-512");
  t.setSettingsFilename("/cfg/settings.xml");
  t.setTaskToken("token-9");
  TaskDocumentDescriptor* d = t.getDocumentDescriptor();
  d->setSourcedir("/in");
  d->setDestdir("/out");
  d->setBackupdir("/bak");
  d->setErrordir("/err");
  // Differs from the default ending "tsr", so a copy that fell back to the defaults would be
  // noticed.
  d->setTimestampExt("ts");
  // Has to come after the folders, because the target paths are composed during this call: "/in"
  // is taken off the path, and "/out" before "/sub/a.pdf" gives "/out/sub/a.pdf".
  t.processFile("/in/sub/a.pdf");
}

TEST(CTaskDescriptorTest, NewRecordStartsUndecidedAndEmpty) {
  CTaskDescriptor t;
  // The start value 1 is neither 3 (detached) nor 5 (time stamp), which is why both predicates
  // below answer false.
  EXPECT_EQ(t.getSignatureType(), 1);
  EXPECT_FALSE(t.isDetachedSignature());
  EXPECT_FALSE(t.isTimestamp());
  EXPECT_FALSE(t.isConvertedDocument());
  EXPECT_FALSE(t.getDetached());
  EXPECT_FALSE(t.isRemoteSignTANRecieved());
  EXPECT_EQ(t.getRemoteSignAction(), 0);
  EXPECT_EQ(t.getRemoteSignProcessMode(), 0);
  // An ASSERT, because the lines below dereference the pointer.
  ASSERT_NE(t.getDocumentDescriptor(), nullptr);
  // The document part is measured against a separately built record, so its defaults are spelled
  // out only in the document record's own test.
  TaskDocumentDescriptor fresh;
  EXPECT_EQ(DocumentFields(*t.getDocumentDescriptor()), DocumentFields(fresh));
  const Fields all = TaskFields(t);
  // Indexes 3 to 21 are the task fields from "reason" to "token". Those before are checked above,
  // and from 22 on the document's fields follow. A field added to TaskFields ahead of the document
  // moves these limits.
  for (size_t i = 3; i < 22; ++i) {
    // These three read "0", "0" and "false" instead of an empty text and are checked above.
    if (all[i].first == "action" || all[i].first == "processmode" || all[i].first == "tanreceived") continue;
    EXPECT_EQ(all[i].second, "") << all[i].first;
  }
}

TEST(CTaskDescriptorTest, CopyOfNullEqualsANewRecordWithoutTheConstructorTrace) {
  // Built before the capture starts; otherwise its own constructor trace would be captured and
  // fail the last check.
  CTaskDescriptor fresh;
  toltest::LogCapture log;
  CTaskDescriptor copy(nullptr);
  EXPECT_EQ(TaskFields(copy), TaskFields(fresh));
  // A null source leads through init() but not through the default constructor, so only the first
  // of the two traces appears.
  EXPECT_TRUE(log.contains("entering CTaskDescriptor::init()", "DEBUG"));
  EXPECT_FALSE(log.contains("entering CTaskDescriptor::ctor()"));
}

TEST(CTaskDescriptorTest, CopyHoldsEveryFieldAndOutlivesItsSource) {
  auto source = std::make_unique<CTaskDescriptor>();
  FillAll(*source);
  const Fields expected = TaskFields(*source);
  // Starts after the source is built and filled, so that whatever it holds was written by the
  // copying.
  toltest::LogCapture log;
  auto copy = std::make_unique<CTaskDescriptor>(source.get());
  EXPECT_FALSE(log.contains("CTaskDescriptor"));
  // Equal fields alone would also hold if both tasks pointed to one document record. Different
  // addresses rule that out.
  EXPECT_NE(copy->getDocumentDescriptor(), source->getDocumentDescriptor());
  EXPECT_EQ(TaskFields(*copy), expected);

  // Changing the copy's document leaves the source's alone.
  copy->processFile("/in/other.xml");
  // A text of the task itself is changed too, so the comparison covers both the task and its
  // document.
  copy->setReason("changed");
  EXPECT_EQ(TaskFields(*source), expected);

  // With the source gone (ASan catches shared storage) a fresh copy still
  // holds the source's paths.
  auto second = std::make_unique<CTaskDescriptor>(source.get());
  source.reset();
  EXPECT_EQ(TaskFields(*second), expected);
  // The snapshot only proves that copy and source agree. These literals also pin the composed
  // paths, "/out" and "/err" before "/sub/a.pdf".
  EXPECT_EQ(S(second->getDocumentDescriptor()->getDestfile()), "/out/sub/a.pdf");
  EXPECT_EQ(S(second->getDocumentDescriptor()->getErrorfile()), "/err/sub/a.pdf");
}

// Actions outside the remote ones, such as 0, 10 or -1, count as local signing: a document is
// required and the task signs. Among the remote actions only 1 needs a document, and 1, 6 and 7
// sign. In this table a TAN belongs exactly to the rows that are both remote and signing.
TEST(CTaskDescriptorTest, RemotePredicatesByAction) {
  const struct {
    int action;
    bool remote, documentRequired, remoteSign, withTAN;
  } cases[] = {
      {0, false, true, true, false},  {10, false, true, true, false}, {11, false, true, true, false},
      {-1, false, true, true, false}, {12, false, true, true, false}, {1, true, true, true, true},
      {2, true, false, false, false}, {5, true, false, false, false}, {6, true, false, true, true},
      {7, true, false, true, true},   {8, true, false, false, false}, {9, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    CTaskDescriptor t;
    t.setRemoteSignAction(c.action);
    EXPECT_EQ(t.isRemoteSignature(), c.remote);
    EXPECT_EQ(t.isDocumentRequired(), c.documentRequired);
    EXPECT_EQ(t.isRemoteSignSignature(), c.remoteSign);
    EXPECT_EQ(t.isRemoteSignWithTAN(), c.withTAN);
  }
}

// Letter case is ignored, but the rest must match exactly: "sha-256" gives 1, while "SHA256"
// without the hyphen or " SHA-1" with a blank gives -1. An empty name gives -1 as well.
TEST(CTaskDescriptorTest, DigestIdentifierByName) {
  const struct {
    const char* name;
    int id;
  } cases[] = {
      {"SHA-1", 0},   {"sha-256", 1},  {"Sha-384", 2}, {"SHA-512", 3}, {"RipeMD-160", 4},
      {"SHA256", -1}, {"SHA-224", -1}, {" SHA-1", -1}, {"SHA-1 ", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTaskDescriptor t;
    t.setDigestAlgorithm(c.name);
    EXPECT_EQ(t.getDigestAlgorithmID(), c.id);
  }
}

// The rows fix an order of precedence. Ignore gives 0 whatever else is set; a time stamp gives 5
// only if the signature is not embedded, otherwise 2. Then come embedded 2, TIFF-embedded 6 and
// enveloping 4. What remains is detached, 3, digest signatures included.
TEST(CTaskDescriptorTest, SignatureTypeAndItsPredicates) {
  const struct {
    const char* what;
    // The braces fill the members by position: ignore, timestamped, embedded, tiffEmbedded,
    // enveloped, digest. Reordering FakeDescriptor would change the meaning of each row.
    FakeDescriptor descriptor;
    int type;
  } cases[] = {
      {"ignore wins", {true, true, true, true, true, true}, 0},
      {"separate time stamp", {false, true, false, true, true, false}, 5},
      {"embedded with time stamp", {false, true, true, false, false, false}, 2},
      {"embedded", {false, false, true, true, true, false}, 2},
      {"TIFF-embedded", {false, false, false, true, true, false}, 6},
      {"enveloping", {false, false, false, false, true, false}, 4},
      {"detached", {false, false, false, false, false, false}, 3},
      {"digest is detached", {false, false, false, false, false, true}, 3},
  };
  // Taken by value, because the table is const and the fake's queries are not const member
  // functions.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CTaskDescriptor::signatureTypeOf(&c.descriptor), c.type);
    CTaskDescriptor t;
    t.setSignatureType(c.type);
    EXPECT_EQ(t.isDetachedSignature(), c.type == 3);
    EXPECT_EQ(t.isTimestamp(), c.type == 5);
  }
}

TEST(CTaskDescriptorTest, ConvertedImageIsDescribedAsItsPdf) {
  CTaskDescriptor t;
  TaskDocumentDescriptor* d = t.getDocumentDescriptor();
  d->setSourcedir("/in");
  d->setDestdir("/out");
  d->setBackupdir("/bak");
  d->setErrordir("/err");
  t.processFile("/in/sub/scan.tif");
  // Makes sure the image was first recognised as type 4, so the 2 below shows that the type was
  // derived again.
  ASSERT_EQ(d->getFiletype(), 4);
  t.setConvertedDocument(true);
  // Keeps the path of the image. processFile does not touch it, as the check of the origin file
  // below shows.
  d->setOriginfile("/in/sub/scan.tif");
  // Only the last extension decides the type: "scan.tif.pdf" ends in "pdf" and becomes type 2.
  t.processFile("/in/sub/scan.tif.pdf");
  // The document record is reused in place, so a pointer fetched before the conversion stays
  // usable.
  EXPECT_EQ(t.getDocumentDescriptor(), d);
  EXPECT_EQ(d->getFiletype(), 2);
  EXPECT_EQ(S(d->getSourcefile()), "/in/sub/scan.tif.pdf");
  EXPECT_EQ(S(d->getDestfile()), "/out/sub/scan.tif.pdf");
  EXPECT_EQ(S(d->getBackupfile()), "/bak/sub/scan.tif.pdf");
  EXPECT_EQ(S(d->getErrorfile()), "/err/sub/scan.tif.pdf");
  EXPECT_EQ(S(d->getOriginfile()), "/in/sub/scan.tif");
  EXPECT_TRUE(t.isConvertedDocument());
}

}  // namespace

}  // namespace recordtest::ctaskdescriptortest
