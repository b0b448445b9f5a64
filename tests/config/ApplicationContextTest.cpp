// The application context's default locations and path joining.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ConfigTestUtil.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"

using configtest::S;

namespace {

// Sets the edition number for one test and puts the old one back.
class Edition {
 public:
  // The edition number is global to the process, so the destructor puts it back even when a failed
  // assertion leaves the test early. previous_ is filled before the body overwrites the number.
  explicit Edition(int mode) : previous_(CSetup::APPLICATION_MODE) { CSetup::APPLICATION_MODE = mode; }
  ~Edition() { CSetup::APPLICATION_MODE = previous_; }

 private:
  int previous_;
};

TEST(ApplicationContext, DefaultLocationsFromTheHome) {
  // Must stand before the first context: the constructor works out the locations, and the edition
  // picks the file name (config3.xml here, config2.xml under edition 1).
  Edition edition(4);
  // The rows fix how a home is joined: a trailing or doubled slash collapses, "/" gains no second
  // slash, an empty home gives relative names, and ".." stays as written.
  const struct {
    const char *home, *config, *readers, *resources;
  } cases[] = {{"/srv/sign", "/srv/sign/config3.xml", "/srv/sign/readers.xml", "/srv/sign/xml/"},
               {"/srv/sign/", "/srv/sign/config3.xml", "/srv/sign/readers.xml", "/srv/sign/xml/"},
               {"/srv//sign", "/srv/sign/config3.xml", "/srv/sign/readers.xml", "/srv/sign/xml/"},
               {"/", "/config3.xml", "/readers.xml", "/xml/"},
               {"", "config3.xml", "readers.xml", "xml/"},
               {"inst/a", "inst/a/config3.xml", "inst/a/readers.xml", "inst/a/xml/"},
               {"/srv/../sign", "/srv/../sign/config3.xml", "/srv/../sign/readers.xml", "/srv/../sign/xml/"}};
  for (const auto& c : cases) {
    ApplicationContext context("Tollomar", "2.4.0.0", c.home);
    EXPECT_EQ(c.config, S(context.GetConfigfile())) << c.home;
    EXPECT_EQ(c.readers, S(context.GetReaderConfigLocation())) << c.home;
    EXPECT_EQ(c.resources, S(context.GetRessourcePath())) << c.home;
  }
  ApplicationContext context("Tollomar", "2.4.0.0", "/srv/sign");
  EXPECT_EQ("DE", S(context.GetLanguage()));
  EXPECT_EQ("AlgorithmSuitabilityPolicy.xml", S(context.GetAlgorithmSuitability()));
  EXPECT_EQ("Tollomar", S(context.GetAppname()));
  EXPECT_EQ(S(context.GetApplicationName()), S(context.GetAppname()));
  EXPECT_EQ("2.4.0.0", S(context.GetVersion()));
  EXPECT_TRUE(context.GetInstanceId().empty());

  // Without a home the location is the bare file name, as in the row with the empty home.
  ApplicationContext nameOnly("Tollomar");
  EXPECT_EQ("config3.xml", S(nameOnly.GetConfigfile()));
}

TEST(ApplicationContext, EditionOneAndSeparateHomes) {
  Edition edition(1);
  // The fourth argument is the settings home: the configuration and reader files follow it, while
  // the resources stay under the application home.
  ApplicationContext context("Tollomar", "2.4.0.0", "/opt/tol", "/etc/tol");
  EXPECT_EQ("/etc/tol/config2.xml", S(context.GetConfigfile()));
  EXPECT_EQ("/etc/tol/readers.xml", S(context.GetReaderConfigLocation()));
  EXPECT_EQ("/opt/tol/xml/", S(context.GetRessourcePath()));

  // Changing a home moves nothing until the locations are recomputed.
  context.SetSettingsHome("/etc/other");
  EXPECT_EQ("/etc/tol/config2.xml", S(context.GetConfigfile()));
  context.SetDefaultLocations();
  EXPECT_EQ("/etc/other/config2.xml", S(context.GetConfigfile()));
}

TEST(ApplicationContext, PathHelpers) {
  ApplicationContext context("Tollomar");
  // With a first part given, the second does not show up in the result; it is used only when the
  // first is empty, as in the "xml" case below.
  EXPECT_EQ("/srv/sign/", S(context.AppendDir("/srv/sign", "")));
  EXPECT_EQ("/srv/sign/", S(context.AppendDir("/srv/sign", "a/b")));
  EXPECT_EQ("xml/", S(context.AppendDir("", "xml")));
  // Only the last component of the second argument is kept, so "sub/" is dropped.
  EXPECT_EQ("/srv/sign/readers.xml", S(context.BuildFullPath("/srv/sign", "sub/readers.xml")));
  EXPECT_EQ("/srv/sign/", S(context.BuildFullPath("/srv/sign", "")));
}

TEST(ApplicationContext, TwoArgumentFormUsesAppData) {
  const char* saved = std::getenv("APPDATA");
  // Copied before setenv, because changing the environment may invalidate the pointer that getenv
  // returned.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("APPDATA", "/home/u/.data", 1);
  // Neither argument ends up in the context: the home comes from APPDATA plus a fixed tail, and
  // the application name stays empty.
  ApplicationContext withAppData("ignored", "ignored");
  EXPECT_EQ("/home/u/.data/halvorn/tollomar", S(withAppData.GetApplicationHome()));
  EXPECT_TRUE(withAppData.GetApplicationName().empty());
  unsetenv("APPDATA");
  ApplicationContext without("ignored", "ignored");
  EXPECT_EQ("halvorn/tollomar", S(without.GetSettingsHome()));
  // When the variable was not set at the start, the unsetenv above has already restored that
  // state.
  if (saved != nullptr) setenv("APPDATA", previous.c_str(), 1);
}

}  // namespace
