// The checks after signing, with scripted verification results.
#include "EngineTestSupport.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CDetachedVerificationResult.h"
#include "ostrelapi/core/CVerificationResult.h"
#include "peers/TestPki.h"

namespace enginetest::verifytest {

using ostrelapi::core::CCertRaw;
using ostrelapi::core::CDetachedVerificationResult;
using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CVerificationResult;
using ostrelapi::core::CVerificationResultItem;

namespace {

// Each call reads the DER file and allocates a new certificate. The caller owns it, as the last
// test shows by putting one in a unique_ptr.
CCertRaw* Signer() {
  const std::string der = toltest::ReadFile(toltest::TestPki::Get().emailSigner().der);
  return new CCertRaw(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
}

// A result with one item per entry of `failed` (true: that signature failed).
std::function<CVerificationResult*()> Embedded(bool valid, std::vector<bool> failed) {
  // Captures by value, since the function runs long after Embedded has returned and its arguments
  // are gone. Each run builds a new result.
  return [valid, failed] {
    auto* result = new CVerificationResult();
    result->setValid(valid);
    // The overall verdict is set apart from the items, so a row can script contradictions such as
    // an invalid result without any item.
    if (!valid) result->setError(-1019, "not all signatures are valid");
    for (size_t i = 0; i < failed.size(); ++i) {
      auto* item = new CVerificationResultItem();
      // The index counts from 0 while the event texts count from 1: item 1 is reported as "the 2.
      // signature".
      item->setSignaturIndex(static_cast<int>(i));
      item->setResult(failed[i] ? CVerificationResultItem::RESULT_FAILED
                                : CVerificationResultItem::RESULT_VALID);
      // Set on valid items too; the last test expects the text only in the message of the failed
      // signature.
      item->setDescription("digest mismatch");
      item->setCertificate(Signer());
      result->addResult(item);
    }
    return result;
  };
}

// Rows are filled by position, so a new or moved field means changing each row of the table.
struct VerifyRow {
  const char* name;
  int properties;  // of the descriptor checked
  // Run after StartScripted, as the scripted API it fills exists only from then on.
  std::function<void(ScriptedApi&)> script;
  bool workFile;  // the work file exists
  bool source;    // the task holds the document (its content)
  bool accepted;
  // For embedded checks (PDF, TIFF) the flag ends at 1 only where an item failed; for detached and
  // time stamp checks it ends at 1 whether or not the signature is accepted.
  int out;  // -1: left alone
  // The complete list in order, so a missing, extra or swapped event fails the row.
  std::vector<int> events;
};

const std::vector<VerifyRow>& Rows() {
  auto none = [](ScriptedApi&) {};
  // Without a work file the flag stays untouched. Where the work file exists but no document is
  // held, the event is the same 10214, yet the flag is written.
  static const std::vector<VerifyRow> rows = {
      {"work file missing", 1, none, false, true, false, -1, {10214}},
      {"three valid PDF signatures",
       1,
       [](ScriptedApi& a) {
         a.embeddedResult = Embedded(true, {false, false, false});
       },
       true,
       true,
       true,
       0,
       {10221, 10407, 10407, 10407}},
      {"second of three failing",
       1,
       [](ScriptedApi& a) {
         // A failure does not end the examination: the third signature still gets its 10407 after
         // the second one's 10406.
         a.embeddedResult = Embedded(false, {false, true, false});
       },
       true,
       true,
       false,
       1,
       {10221, 10407, 10406, 10407}},
      {"invalid without items",
       1,
       [](ScriptedApi& a) { a.embeddedResult = Embedded(false, {}); },
       true,
       true,
       false,
       0,
       {10221, 10300}},
      {"valid but no signature examined",
       1,
       [](ScriptedApi& a) { a.embeddedResult = Embedded(true, {}); },
       true,
       true,
       false,
       0,
       {10221, 10299}},
      {"no result",
       1,
       [](ScriptedApi& a) { a.embeddedResult = [] { return nullptr; }; },
       true,
       true,
       false,
       0,
       {10221, 10299}},
      {"embedded, no document held", 1, none, true, false, false, 0, {10214}},
      {"TIFF valid without items",
       64,
       [](ScriptedApi& a) { a.tiffResult = Embedded(true, {}); },
       true,
       true,
       false,
       0,
       {10221}},
      {"TIFF with time stamp is a TIFF check",
       68,
       [](ScriptedApi& a) { a.tiffResult = Embedded(true, {false}); },
       true,
       true,
       true,
       0,
       {10221, 10301}},
      {"detached valid",
       0,
       [](ScriptedApi& a) {
         a.detachedResult = [] {
           auto* result = new CDetachedVerificationResult();
           result->setResult(0, "");
           result->setCertificate(Signer());
           return result;
         };
       },
       true,
       true,
       true,
       1,
       {10221, 10301}},
      {"detached invalid",
       0,
       [](ScriptedApi& a) {
         // Refused with 10300, the same event as for an invalid PDF result without items.
         a.detachedResult = [] {
           auto* result = new CDetachedVerificationResult();
           result->setResult(-82, "signature invalid");
           return result;
         };
       },
       true,
       true,
       false,
       1,
       {10221, 10300}},
      {"detached, no document held", 0, none, true, false, false, 1, {10214}},
      {"time stamp only",
       4,
       [](ScriptedApi& a) {
         // Unlike the detached row, no certificate is set, and the result is accepted all the
         // same.
         a.detachedResult = [] {
           auto* result = new CDetachedVerificationResult();
           result->setResult(0, "");
           return result;
         };
       },
       true,
       true,
       true,
       1,
       {10221, 10301}},
      {"digest signature is announced only", 128, none, true, true, true, -1, {10405}},
  };
  return rows;
}

// The parameter is an index into Rows(), not the row itself.
class Verify : public EngineTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(Verify, AcceptanceOutFlagAndEvents) {
  const VerifyRow& row = Rows()[GetParam()];
  // Test names carry only the index, so the trace tells which row failed.
  SCOPED_TRACE(row.name);
  ASSERT_TRUE(StartScripted());
  row.script(*api);
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  // An empty HeldFile takes the place of the document that the task was made with.
  if (!row.source) task->getDocumentDescriptor()->setContent(Tollomar::HeldFile());
  // Read back through the engine's held work folder.
  const std::string work = S(engine->GetWorkDirectory(false)) + "/a.pdf.x.processing";
  // The verdict is scripted, so the bytes need not be a real signed document.
  if (row.workFile) toltest::WriteFile(work, "signed");
  CSignatureDescriptor descriptor;
  descriptor.setProperties(row.properties);
  bool out = false;
  // Starts at the opposite of the expected value, so that a match proves the flag was written: for
  // 1 it starts false, for 0 true. For -1 it starts true and must still be true afterwards.
  const bool initial = row.out == -1 ? true : !row.out;
  out = initial;
  EXPECT_EQ(row.accepted, engine->doCheckSignature(&descriptor, task.get(), W(work), &out));
  EXPECT_EQ(row.out == -1 ? initial : row.out == 1, out);
  EXPECT_EQ(row.events, Ids());
  for (const Event& e : recorder.All()) EXPECT_EQ(e.id == 10383 ? 1 : 3, e.module) << e.message;
}

// The range excludes its end, so a row added to the table becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Table, Verify, ::testing::Range<size_t>(0, Rows().size()));

// Checks the wording of the events, which the table leaves out: one valid and one failing
// signature give an opening event and one message for each signature.
TEST_F(EngineTest, VerificationEventsNameSignerAndSignatureNumbers) {
  ASSERT_TRUE(StartScripted());
  api->embeddedResult = Embedded(false, {false, true});
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  const std::string work = S(engine->GetWorkDirectory(false)) + "/w.processing";
  toltest::WriteFile(work, "signed");
  CSignatureDescriptor descriptor;
  descriptor.setProperties(1);
  // The out flag is optional: a null pointer is accepted, here even with a failing signature.
  EXPECT_FALSE(engine->doCheckSignature(&descriptor, task.get(), W(work), nullptr));
  const std::vector<Event> events = recorder.All();
  // Fatal on a mismatch, as the checks below index up to events[2].
  ASSERT_EQ(3u, events.size());
  // A second copy of the certificate the items carry, so the expected names follow the test PKI
  // instead of being fixed here.
  std::unique_ptr<CCertRaw> signer(Signer());
  EXPECT_EQ(S(wxString::Format(
                "The examination of the 1. signature was successful.  Certificate %s(serial number %s) "
                "was published by  %s.",
                signer->getSignerCN(), signer->getSerialNum(), signer->getIssuerCN())),
            events[1].message);
  EXPECT_EQ("The examination of the 2. signature failed. Reason: digest mismatch.", events[2].message);
  // The work file is called w.processing, so the name a.pdf can only come from the task.
  EXPECT_EQ(In("a.pdf"), events[2].file);
  EXPECT_EQ(1, api->lastObject);
}

}  // namespace enginetest::verifytest
