// The record of a document that waits for the trust service: what it
// keeps across a restart, and which files are no record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/HeldLayout.h"
#include "engines/Filestore/PendingDocument.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/TestSupport.h"
#include "util/FolderEntry.h"

namespace pendingdocumenttest {

namespace {

using ostrelapi::core::CXMLPasswordCoder;

// FromUTF8 returns an empty string for bytes that are not valid UTF-8, so a literal passed here
// has to be UTF-8, as \xC3\xBC in the source path below is.
wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// The installation key lives in the test's folder.
class PendingDocumentTest : public ::testing::Test {
 protected:
  // The key path is static and so shared by the whole process; it has to be set before the first
  // Save or Load of a test.
  void SetUp() override { CXMLPasswordCoder::SetKeyFilePath(W(dir.file("app.key"))); }
  // Runs while the folder still exists, so no later test is left with a key path into a deleted
  // folder.
  void TearDown() override { CXMLPasswordCoder::SetKeyFilePath(wxString()); }
  toltest::TempDir dir{"tol-pending"};
  // Built from dir.path(), so it must stay declared after dir: members are initialised in the
  // order of their declaration.
  const toltest::HeldLayout held{{dir.path()}};
};

}  // namespace

// One file and one reading object serve all steps in turn: save, look at the raw text, load, then
// load again after the identity line was rewritten in older forms. The later steps rely on what
// the earlier ones left in both.
TEST_F(PendingDocumentTest, KeepsEveryFieldPrivately) {
  PendingDocument record;
  // A percent sign, a two-byte letter and a line break: in a record of one line per field, the
  // break would end the line early if it were written as it is.
  record.source = W("/in/sub/100% \xC3\xBC\nx.pdf");
  record.device = 2049;
  record.inode = 123456789;
  record.size = 4242;
  record.modified = 1700000000123456789LL;
  record.changed = 1700000001987654321LL;
  record.processId = "S17";
  record.processMode = 2;
  record.sessionSalt = "userUse2FA";
  record.sessionContent = "content with\ttab";
  record.hashAlgo = "SHA-256";
  record.hashHex = "ABCDEF";
  record.started = 1700000000;
  record.connectorType = 1;
  const std::string work = dir.file("a.pdf.0011223344556677.processing");
  const Tollomar::OwnFolder folder = Tollomar::OwnFolder::Of(dir.path());
  ASSERT_TRUE(record.Save(folder.folder(), Tollomar::EntryName::Of("a.pdf.0011223344556677.processing.pending")));
  const std::string path = work + ".pending";
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask 07777 keeps the set-id and sticky bits in the comparison, so these must be clear too.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  const std::string text = toltest::ReadFile(path);
  EXPECT_EQ(std::string::npos, text.find("\t")) << "control characters are escaped";
  EXPECT_EQ(std::string::npos, text.find("content with")) << "the session is no clear text";
  EXPECT_EQ(std::string::npos, text.find("userUse2FA"));
  EXPECT_EQ(W(work), PendingDocument::WorkFileOf(W(path)));
  // A name that is nothing but the suffix leaves no work file, and a path without the suffix
  // belongs to no record; both give an empty string.
  EXPECT_EQ("", PendingDocument::WorkFileOf(".pending"));
  EXPECT_EQ("", PendingDocument::WorkFileOf(W(work)));

  PendingDocument read;
  ASSERT_TRUE(read.Load(W(path)));
  EXPECT_EQ(record.source, read.source);
  EXPECT_EQ(record.device, read.device);
  EXPECT_EQ(record.inode, read.inode);
  EXPECT_EQ(record.size, read.size);
  EXPECT_EQ(record.modified, read.modified);
  EXPECT_EQ(record.changed, read.changed);
  EXPECT_EQ("S17", read.processId);
  EXPECT_EQ(2, read.processMode);
  EXPECT_EQ("userUse2FA", read.sessionSalt);
  EXPECT_EQ(record.sessionContent, read.sessionContent);
  EXPECT_EQ("ABCDEF", read.hashHex);
  EXPECT_EQ(record.started, read.started);
  EXPECT_EQ(1, read.connectorType);

  // The identity is one line in the one form of file identities.
  const std::string current = toltest::ReadFile(path);
  EXPECT_NE(std::string::npos, current.find("\nidentity " + read.SourceIdentity().ToRecord() + "\n"));
  // Records of earlier versions, a line for each number, with or without
  // the change time, still are records: without it the source compares
  // without it.
  const size_t line = current.find("identity ");
  // The head ends right before the identity line and the tail starts after its line break, so the
  // number lines put between them replace exactly that line.
  const std::string head = current.substr(0, line), tail = current.substr(current.find('\n', line) + 1);
  const std::string numbers = "device 2049\ninode 123456789\nsize 4242\nmodified 1700000000123456789\n";
  toltest::WriteFile(path, head + numbers + "changed 1700000001987654321\n" + tail);
  ASSERT_TRUE(read.Load(W(path)));
  EXPECT_EQ(record.changed, read.changed);
  EXPECT_EQ(record.inode, read.inode);
  toltest::WriteFile(path, head + numbers + tail);
  ASSERT_TRUE(read.Load(W(path)));
  // The object still held 1700000001987654321 from the load before, so a field the file lacks has
  // to be reset, not left over.
  EXPECT_EQ(0, read.changed);
  EXPECT_EQ(record.modified, read.modified);

  // Under another installation key the session cannot be read: no record.
  CXMLPasswordCoder::SetKeyFilePath(W(dir.file("other.key")));
  ASSERT_TRUE(record.Save(folder.folder(), Tollomar::EntryName::Of("w2.pending")));
  CXMLPasswordCoder::SetKeyFilePath(W(dir.file("app.key")));
  EXPECT_FALSE(read.Load(W(dir.file("w2.pending"))));
}

TEST_F(PendingDocumentTest, WhatIsNoRecord) {
  PendingDocument record;
  record.source = "/in/a.pdf";
  const Tollomar::OwnFolder folder = Tollomar::OwnFolder::Of(dir.path());
  ASSERT_TRUE(record.Save(folder.folder(), Tollomar::EntryName::Of("w.pending")));
  // The rows below are cut from this text at its field names and rely on their order: identity,
  // then processid, then processmode. If a name used as the start of a tail is no longer found,
  // substr throws instead of the row failing its check.
  const std::string good = toltest::ReadFile(dir.file("w.pending"));
  const struct {
    const char* what;
    std::string text;
  } rows[] = {
      {"empty", ""},
      {"another first line", "tollomar-pending 2\n" + good.substr(good.find('\n') + 1)},
      {"a field missing", good.substr(0, good.find("hash "))},
      {"a number that is none", good.substr(0, good.find("identity ")) + "identity 1,0,1,2,12x,3,4\n" + good.substr(good.find("processid "))},
      {"an identity of no file", good.substr(0, good.find("identity ")) + "identity -\n" + good.substr(good.find("processid "))},
      {"a broken escape", good.substr(0, good.find("processid ")) + "processid %G1\n" + good.substr(good.find("processmode "))},
      {"a line without a value", good + "junk\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    toltest::WriteFile(dir.file("bad.pending"), row.text);
    PendingDocument read;
    // A marker for a failed load leaving the object as it was. In the last row the bad line
    // follows all the fields, so a Load that assigned values while still reading would have
    // overwritten it by then.
    read.processId = "kept";
    EXPECT_FALSE(read.Load(W(dir.file("bad.pending"))));
    EXPECT_EQ("kept", read.processId);
  }
  PendingDocument missing;
  EXPECT_FALSE(missing.Load(W(dir.file("none.pending"))));
}

}  // namespace pendingdocumenttest
