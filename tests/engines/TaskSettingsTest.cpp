// A task's own settings on its copy of the descriptor: reason, location,
// signature-position file, sign-settings file; side files outside the
// trusted folders are refused.
#include <filesystem>

#include "EngineTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignaturePosition.h"

namespace enginetest::tasksettingstest {

using ostrelapi::core::CSignatureStatus;
using Tollomar::Configuration::CConfiguration;

namespace {

// Each row of a table changes the configuration, shapes one task and states what Sign must return,
// which event ids must come in which order, and what the signing call must have received. The test
// body applies these in that order to an engine with a scripted API, which records its calls, so
// the rows compare the arguments of a call and not a finished signature. Value 1 goes with one
// signing call; value 5 goes with a refusal before it. A side file that is missing or does not
// parse still lets the task be signed, whereas one in a forbidden place ends it.
struct SettingsRow {
  const char* name;
  std::string document;
  EngineTest::Change change;
  std::function<void(EngineTest&, CTaskDescriptor&)> setup;
  int value;
  std::vector<int> events;
  std::function<void(const ApiCall&)> check;  // the signing call; null: none may happen
};

// A path in the test data folder lies outside the trusted folders, so rows that hand it to a task
// directly expect a refusal. Rows that need the file to be read call Copy first.
std::string Data(const std::string& name) { return toltest::TestDataDir() + "/engines/" + name; }

// The input folder followed by enough ".." to reach the root, wherever the
// temporary folder lies.
std::string UpFromInput(const EngineTest& t) {
  // The canonical path is counted because ".." climbs the real directories, not the symbolic links
  // in the name. If /tmp is a link to /private/tmp, /tmp/x/in is really /private/tmp/x/in: four
  // slashes, so four steps up, where the unresolved name would give only three.
  const std::string in = std::filesystem::canonical(t.home.path() + "/in").string();
  std::string up = t.home.path() + "/in";
  for (char c : in)
    if (c == '/') up += "/..";
  return up;
}

void Copy(EngineTest& t, const std::string& name) {
  toltest::WriteFile(t.home.file(name), toltest::ReadFile(Data(name)));
}

EngineTest::Change PdfMode(int mode) {
  // The mode is captured by value because the table keeps this function long after PdfMode has
  // returned. Binary mode is fixed at 10, which the a.txt row relies on for its detached
  // signature.
  return [mode](CConfiguration& c) {
    c.GetSignatureMode()->SetPDFMode(mode);
    c.GetSignatureMode()->SetBinaryMode(10);
  };
}

const std::vector<SettingsRow>& Rows() {
  // The table is built once, on first use, so the size taken for the instantiation and the index
  // used by the test body refer to the same rows.
  static const std::vector<SettingsRow> rows = {
      {"task reason and location",
       "a.pdf",
       nullptr,
       [](EngineTest&, CTaskDescriptor& task) {
         task.setReason("R1");
         task.setLocation("L1");
       },
       1,
       {10303, 10375, 10374, 10398, 10302},
       [](const ApiCall& call) {
         EXPECT_EQ("R1", call.reason);
         EXPECT_EQ("L1", call.location);
       }},
      {"settings file over the task",
       "a.pdf",
       nullptr,
       [](EngineTest& t, CTaskDescriptor& task) {
         Copy(t, "settings.xml");
         // The task has a reason of its own so that the check can show the file's reason replacing
         // it.
         task.setReason("R1");
         task.setSettingsFilename(W(t.home.file("settings.xml")));
       },
       1,
       {10303, 10375, 11046, 11045, 10375, 10374, 11042, 11055, 10398, 10302},
       [](const ApiCall& call) {
         EXPECT_EQ("Reason from the file", call.reason);
         EXPECT_EQ("Location from the file", call.location);
         EXPECT_EQ(3, call.hashAlgo);
         EXPECT_FALSE(call.lock);
         EXPECT_TRUE(call.ignorePng);
       }},
      {"settings file that does not parse",
       "a.pdf",
       nullptr,
       [](EngineTest& t, CTaskDescriptor& task) {
         // The file lies where it may be read, but its content is unusable: the call keeps
         // hashAlgo 1, where settings.xml would have made it 3.
         toltest::WriteFile(t.home.file("bad.xml"), "<other/>");
         task.setSettingsFilename(W(t.home.file("bad.xml")));
       },
       1,
       {10303, 10398, 10302},
       [](const ApiCall& call) { EXPECT_EQ(1, call.hashAlgo); }},
      {"settings file outside the trusted folders",
       "a.pdf",
       nullptr,
       [](EngineTest&, CTaskDescriptor& task) { task.setSettingsFilename(W(Data("settings.xml"))); },
       5,
       {10303, 10138},
       nullptr},
      {"settings file reached through ..",
       "a.pdf",
       nullptr,
       [](EngineTest& t, CTaskDescriptor& task) {
         // As text the path begins in the input folder, so a plain comparison of prefixes would
         // accept it; only resolving the ".." steps shows that it ends in the test data folder.
         task.setSettingsFilename(W(UpFromInput(t) + Data("settings.xml")));
       },
       5,
       {10303, 10138},
       nullptr},
      {"settings file name with a control character",
       "a.pdf",
       nullptr,
       [](EngineTest& t, CTaskDescriptor& task) { task.setSettingsFilename(W(t.home.file("a\nb.xml"))); },
       5,
       {10303, 10138},
       nullptr},
      {"position file for a visible signature",
       "a.pdf",
       PdfMode(20),
       [](EngineTest& t, CTaskDescriptor& task) {
         Copy(t, "position.xml");
         task.setSignPosFilename(W(t.home.file("position.xml")));
       },
       1,
       {10303, 11038, 10398, 10302},
       [](const ApiCall& call) {
         EXPECT_EQ(3, call.properties);
         EXPECT_EQ(2, call.pageChoice);
         EXPECT_EQ(2, call.page);
       }},
      {"missing position file",
       "a.pdf",
       PdfMode(22),
       [](EngineTest& t, CTaskDescriptor& task) { task.setSignPosFilename(W(t.home.file("none.xml"))); },
       1,
       {10303, 10209, 10398, 10302},
       [](const ApiCall& call) { EXPECT_EQ(1, call.properties); }},
      {"position file outside the trusted folders",
       "a.pdf",
       PdfMode(20),
       [](EngineTest&, CTaskDescriptor& task) { task.setSignPosFilename(W(Data("position.xml"))); },
       5,
       {10303, 10138},
       nullptr},
      {"position file for a detached signature is not read",
       "a.txt",
       PdfMode(20),
       [](EngineTest&, CTaskDescriptor& task) { task.setSignPosFilename(W(Data("position.xml"))); },
       1,
       {10303, 10398, 10302},
       [](const ApiCall& call) { EXPECT_EQ(0, call.properties); }},
      {"the last of two default positions gives the page",
       "a.pdf",
       [](CConfiguration& c) {
         // Both positions are marked as default. The first asks for page choice 1 and page 0, the
         // second for 2 and 5; the call must carry 2 and 5, so the later one wins.
         for (int i = 0; i < 2; ++i) {
           auto* position = new Tollomar::Configuration::CSignaturePosition();
           position->setName(i == 0 ? "first" : "second");
           position->setDefault(true);
           position->setPagePosition(i == 0 ? 1 : 2);
           position->setPage(i == 0 ? 0 : 5);
           c.AddPosition(position);
         }
       },
       [](EngineTest&, CTaskDescriptor&) {},
       1,
       {10303, 10398, 10302},
       [](const ApiCall& call) {
         EXPECT_EQ(2, call.pageChoice);
         EXPECT_EQ(5, call.page);
       }},
  };
  return rows;
}

// The parameter is an index into Rows(), so test names carry only a number; the trace in the test
// body adds the row's name to a failure.
class TaskSettings : public EngineTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(TaskSettings, EventsAndTheSignedCopy) {
  const SettingsRow& row = Rows()[GetParam()];
  SCOPED_TRACE(row.name);
  ASSERT_TRUE(StartScripted(row.change));
  api->statuses = {CSignatureStatus(0, "", 0)};
  std::unique_ptr<CTaskDescriptor> task = Task(row.document);
  row.setup(*this, *task);
  SignResultDescriptor result;
  EXPECT_EQ(row.value, engine->Sign(task.get(), &result));
  EXPECT_EQ(row.events, Ids());
  // A row without a check demands that no signing call happened, not merely that its arguments go
  // unexamined.
  EXPECT_EQ(row.check ? 1 : 0, api->Count("sign"));
  // The count is tested again because EXPECT_EQ does not end the test, and back() on an empty list
  // of calls would be undefined.
  if (row.check && api->Count("sign") == 1) row.check(api->Calls().back());
  // The prepared descriptor keeps the configured values.
  EXPECT_EQ("", S(engine->Descriptors().Pdf()->getLocation()));
}

// Range leaves out its end, so the indexes run from 0 to the last row and a new row is picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Table, TaskSettings, ::testing::Range<size_t>(0, Rows().size()));

TEST_F(EngineTest, RefusedSideFileIsAnInvalidArgumentOfTheDocument) {
  ASSERT_TRUE(StartScripted());
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  // This file exists on a Linux system, so the refusal comes from where it lies and not from its
  // absence.
  task->setSettingsFilename("/etc/passwd");
  SignResultDescriptor result;
  EXPECT_EQ(5, engine->Sign(task.get(), &result));
  EXPECT_EQ(22, result.GetSigResult());
  EXPECT_EQ(-1, result.GetOstrelApiResult());
  // at(0) throws if the event was not recorded, which fails the test instead of reading past the
  // end.
  EXPECT_EQ("Invalid argument. [Errorcode: -1]", recorder.Of(10138).at(0).message);
  EXPECT_EQ(1, engine->GetTotalFailed());
}

}  // namespace enginetest::tasksettingstest
