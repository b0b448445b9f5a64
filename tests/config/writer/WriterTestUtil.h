// Helpers of the configuration-writer tests: a private password key file,
// sample configurations, the written document with its varying parts
// normalised, and the model's fields as text for comparisons.
#ifndef TOL_TESTS_CONFIG_WRITER_WRITERTESTUTIL_H
#define TOL_TESTS_CONFIG_WRITER_WRITERTESTUTIL_H

#include <gtest/gtest.h>
#include <wx/string.h>

#include <memory>
#include <string>

#include "../ConfigTestUtil.h"
#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/TestSupport.h"

namespace writertest {

using configtest::Fields;
using Tollomar::Configuration::CConfiguration;

inline wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Every test gets its own folder and its own password key file, so that no
// key is created in the home folder and tests can run side by side.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TOLLOMAR_DEFAULT_ADMIN_PASSWORD");
    ostrelapi::core::CXMLPasswordCoder::SetKeyFilePath(W(dir_.file("app.key")));
  }
  void TearDown() override { ostrelapi::core::CXMLPasswordCoder::SetKeyFilePath(wxString()); }

  toltest::TempDir dir_{"cfgw"};
};

// The context the sample configurations name: fixed identity and home, so
// that the written file does not depend on the machine.
ApplicationContext* SampleContext();

// The factory defaults of a configuration in SampleContext().
std::unique_ptr<CConfiguration> FactoryDefaults();

// Every field that the file carries at a value other than its constructor
// and factory default. `loggerType` 1 (rolling file) or 3 (database)
// decides which logger rows the file holds.
std::unique_ptr<CConfiguration> EveryFieldChanged(int loggerType);

// The written document with the timestamp replaced by "*" and each
// non-empty coded password replaced by "{clear text}" (decoded with the
// current key). Fails the test when a password does not decode.
std::string Normalise(const std::string& xml);

// The fields that a store and a read carry, in a fixed order. Fields the
// file does not hold (engine id, advanced mode, application name, e-mail
// sender name and digest settings, command-interface event settings, the
// network engine's extension, the Kodak TIFF check, the hot folder's
// check-every-batch flag) and the password encoding (always "appkey" when
// written) are left out; of the logger, only the rows its type writes.
Fields Snapshot(const CConfiguration& config);

// Field-by-field comparison with the field's name in the message.
void ExpectSameFields(const Fields& expected, const Fields& actual);

}  // namespace writertest

#endif
