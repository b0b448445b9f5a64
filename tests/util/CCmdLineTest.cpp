/*
 * Checks how a command line of "/NAME=value" tokens is split, looked up and given defaults. Each
 * case builds a CCmdLine from one string and a fallback application id, then reads it through the
 * named getters or getValue(). S() turns the wxString results into UTF-8 for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"
#include "util/CCmdLine.h"

namespace {

using Tollomar::Cmdline::CCmdLine;

std::string S(const wxString& s) { return std::string(s.utf8_str()); }

TEST(CCmdLine, KnownParameters) {
  // Set up before cmd, so that what is logged during its construction is captured.
  toltest::LogCapture log;
  CCmdLine cmd("/CONFIGFILE=config.xml /READERS=\"r.xml\" /PROFILES=p.xml /ID=node2 /LOGGING=TRUE",
               "default");
  EXPECT_EQ("config.xml", S(cmd.getConfigFilename()));
  EXPECT_EQ("r.xml", S(cmd.getReaderList()));
  EXPECT_EQ("p.xml", S(cmd.GetProfile()));
  EXPECT_EQ("node2", S(cmd.GetAppId()));
  EXPECT_TRUE(cmd.IsExtendedLogging());
  EXPECT_TRUE(log.contains("creating Cmdline object, data = /CONFIGFILE", "INFO"));
  EXPECT_TRUE(log.contains("config- file = config.xml", "DEBUG"));
  EXPECT_TRUE(log.contains("creating a new CCmdLineElement(param=ID, value=node2)", "DEBUG"));
  bool named = false;
  for (const auto& e : log.entries()) named = named || e.logger == "Tollomar.CCmdline";
  EXPECT_TRUE(named);
}

TEST(CCmdLine, Lookups) {
  struct {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"/configfile=c.xml", "CONFIGFILE", "c.xml"},
      {"/A=\"q", "A", "\"q"},
      {"/A=\"\"", "A", ""},
      {"/A=\"", "A", ""},
      {"/A =1", "A", ""},
      {"/A =1", "A ", "1"},
      {"/A= 1", "A", " 1"},
      {"no slash A=1", "A", ""},
      {"/A=1/", "A", "1"},
      {"//A=1", "A", "1"},
      {"//A=1", "/A", "1"},
      {"/A=1 /A=2", "A", "1"},
      {"/A=x=y", "A", "x=y"},
      {"/NOEQUALS /B=2", "NOEQUALS", ""},
      {"/A=x/y", "A", "x"},  // every "/" starts a token
  };
  // The first "=" splits name from value: "/A=x=y" gives "x=y". A blank before it belongs to the
  // name, one after it to the value. Names match in either case, the first of two equal names
  // wins, and an unknown name gives an empty value. A lone opening quote stays when text follows
  // it.
  for (const auto& c : cases) {
    CCmdLine cmd(c.text, "app");
    EXPECT_EQ(c.value, S(cmd.getValue(c.name))) << c.text << " [" << c.name << "]";
  }
}

TEST(CCmdLine, DefaultsAndLoggingFlag) {
  CCmdLine none("", "app");
  EXPECT_EQ("app", S(none.GetAppId()));
  EXPECT_EQ("", S(none.getConfigFilename()));
  EXPECT_FALSE(none.IsExtendedLogging());
  // An ID that is present but empty falls back to the default, just like a missing one.
  CCmdLine emptyId("/ID= /LOGGING=tRuE", "app");
  EXPECT_EQ("app", S(emptyId.GetAppId()));
  EXPECT_TRUE(emptyId.IsExtendedLogging());
  // Only the word "true", in any case, switches logging on; a trailing blank does no harm.
  for (const char* text : {"/LOGGING=1", "/LOGGING=yes", "/LOGGING=true "}) {
    CCmdLine cmd(text, "app");
    EXPECT_EQ(std::string(text) == "/LOGGING=true ", cmd.IsExtendedLogging()) << text;
  }
}

}  // namespace
