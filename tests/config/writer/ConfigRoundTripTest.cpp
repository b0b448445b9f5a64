// What the writer stores, the configuration reader reads back into the same
// model, field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "WriterTestUtil.h"
#include "config/reader/ConfigReaderFactory.h"
#include "config/reader/IConfigReader.h"
#include "config/writer/XMLConfigWriter.h"
#include "util/FolderEntry.h"

namespace writertest::configroundtriptest {

using namespace Tollomar::Configuration;

namespace {

// The bool parameter says whether the source asks for comments in its XML, so each TEST_P runs
// once with them and once without.
class RoundTrip : public WriterTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    reader_.reset(ConfigReaderFactory::GetConfigReader(1));
    // A fatal failure in SetUp makes googletest skip the test body, so WriteAndRead can
    // dereference reader_ unchecked.
    ASSERT_NE(nullptr, reader_) << "no configuration reader";
  }

  // Writes `source`, reads the file into a configuration with constructor
  // values, and returns that configuration.
  std::unique_ptr<CConfiguration> WriteAndRead(const CConfiguration& source) {
    XMLConfigWriter writer;
    // Has to come before Serialize: the writer refuses a path that no application context has
    // named.
    Tollomar::NoteConfiguredFile(file_);  // as the application context names it
    writer.Initialize(W(file_));
    // ASSERT_TRUE cannot stand here, because it returns void from a function that returns a value.
    // After a failed write the read still runs.
    EXPECT_TRUE(writer.Serialize(&source));
    // The typed null selects the constructor taking a CConfiguration. A bare nullptr would fit the
    // one taking an ApplicationContext as well.
    auto read = std::make_unique<CConfiguration>(static_cast<const CConfiguration*>(nullptr));
    wxString message;
    EXPECT_TRUE(configtest::ReadWith(*reader_, file_, read.get(), message)) << configtest::S(message);
    return read;
  }

  std::unique_ptr<IConfigReader> reader_;
  std::string file_ = dir_.file("config.xml");
};

TEST_P(RoundTrip, FactoryDefaults) {
  auto source = FactoryDefaults();
  source->SetStoreXMLComments(GetParam());
  auto read = WriteAndRead(*source);
  ExpectSameFields(Snapshot(*source), Snapshot(*read));
  EXPECT_EQ(PasswordEncoding::kAppKey, read->GetPasswordEncoding());
}

TEST_P(RoundTrip, EveryFieldChanged) {
  // Both types are needed: Snapshot records the log file settings only for type 1 and the log data
  // source only for type 3.
  for (int loggerType : {1, 3}) {
    SCOPED_TRACE(loggerType);
    auto source = EveryFieldChanged(loggerType);
    // Overrides the false set by EveryFieldChanged. Snapshot contains this flag, so it is compared
    // as well.
    source->SetStoreXMLComments(GetParam());
    auto read = WriteAndRead(*source);
    ExpectSameFields(Snapshot(*source), Snapshot(*read));
    // Read with "base64", written and read back as "appkey".
    EXPECT_EQ(PasswordEncoding::kBase64, source->GetPasswordEncoding());
    EXPECT_EQ(PasswordEncoding::kAppKey, read->GetPasswordEncoding());
  }
}

INSTANTIATE_TEST_SUITE_P(Comments, RoundTrip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithComments" : "WithoutComments";
                         });

TEST_F(WriterTest, RootReadsBackTheFileItStored) {
  std::unique_ptr<IConfigReader> probe(ConfigReaderFactory::GetConfigReader(1));
  // The probe reads nothing. It ends the test early with a clear message if the factory has no
  // reader, as the configurations below are not given one here.
  ASSERT_NE(nullptr, probe) << "no configuration reader";
  ApplicationContext context("Tollomar", "2.4.0.0", W(dir_.path()));
  context.SetConfigfile(W(dir_.file("config.xml")));
  CConfiguration first(&context);  // no file: factory defaults, stored
  first.SetLanguage(1);
  ASSERT_TRUE(first.Store());
  // Built only after Store has succeeded, so that it finds the file of the first one through the
  // same context.
  CConfiguration second(&context);
  ExpectSameFields(Snapshot(first), Snapshot(second));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".broken-")) << entry.path();
}

}  // namespace

}  // namespace writertest::configroundtriptest
