// The reader-list parser on the XML reading base: why a file did not read.
#include <gtest/gtest.h>

#include "../ConfigTestUtil.h"
#include "config/reader/ReaderConfigParser.h"
#include "support/TestSupport.h"

using configtest::S;
using Tollomar::Configuration::ReaderConfigParser;

namespace {

// Runs every row through one path, so the rows depend on their order. The row without content must
// come first, since no row removes the file and a later one would find what the row before it had
// written.
TEST(ReaderListParserErrors, ReasonOfAFailedRead) {
  toltest::TempDir dir("rdre");
  const std::string path = dir.file("readers.xml");
  // The last row has a capital R and still succeeds, which pins a root name matched without regard
  // to case.
  const struct {
    const char* content;  // null: no file
    bool success;
    const char* reason;
  } cases[] = {
      {nullptr, false, "File does not exist"},
      {"<readers><reader>", false, "XML parse error"},
      {"", false, "XML parse error"},
      {"<configuration><reader><id>1</id></reader></configuration>", false, "root element is not readers"},
      {"<Readers/>", true, ""},
  };
  for (const auto& c : cases) {
    if (c.content != nullptr) toltest::WriteFile(path, c.content);
    ReaderConfigParser parser(wxString::FromUTF8(path.c_str()));
    EXPECT_EQ(c.success, parser.WasSuccesful()) << (c.content ? c.content : "(none)");
    EXPECT_EQ(c.reason, S(parser.GetErrorText())) << (c.content ? c.content : "(none)");
  }
}

}  // namespace
