// The command line of tollomard: defaults from the working directory,
// options by argument, the "=" split and the service-home rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CmdLineParser.h"

namespace {

// Runs a table of argument lists through CmdLineParser and compares the results of five getters
// with the expected text. Each row gets its own argv and its own parser, so no row depends on an
// earlier one. The expected home, configuration and resource path go through Expand first, while
// the id and the logging file are compared as written. Expand asks for the working directory at
// the moment of comparison, so it has to be the one the parser saw; nothing here changes it.
std::string Cwd() {
  char buffer[4096];
  // A working directory that does not fit the buffer gives an empty string, and "@/xml" would then
  // expand to "/xml".
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// "@" in an expected value stands for the working directory.
std::string Expand(const std::string& value) {
  std::string out;
  // With the working directory /w, "@/xml" becomes "/w/xml". There is no escape, so a row cannot
  // expect a literal "@". The one-character string gives both branches the same type.
  for (char c : value) out += c == '@' ? Cwd() : std::string(1, c);
  return out;
}

// One row of the table, filled by position, so the order of the fields matters. args leaves out
// the program name.
struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* home;
  const char* id;
  const char* logging;
  const char* config;
  const char* resources;
};

// The file defaults follow the working directory and not the given home: "--svchome=/h" still
// expects "@/config.xml". An argument that begins no option continues the value before it after
// one blank, so "--logging=/a" and "b/l.p" give "/a b/l.p".
const Case kCases[] = {
    {"no arguments", {}, "@", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"all five",
     {"--svchome=/srv/tol", "--svcid=NODE1", "--logging=/etc/tol/log.properties", "--config=/etc/tol/c.xml",
      "--resourcepath=/usr/share/tol"},
     "/srv/tol",
     "NODE1",
     "/etc/tol/log.properties",
     "/etc/tol/c.xml",
     "/usr/share/tol"},
    {"key case ignored, value case kept",
     {"--SVCID=MixedCase"},
     "@",
     "MixedCase",
     "",
     "@/config.xml",
     "@/xml"},
    {"value keeps later =", {"--svcid=a=b="}, "@", "a=b=", "", "@/config.xml", "@/xml"},
    {"last occurrence wins", {"--svcid=one", "--svcid=two"}, "@", "two", "", "@/config.xml", "@/xml"},
    // A value is never cut inside: only an argument begins an option.
    {"-- inside a value is part of it", {"--config=/a--b/c.xml"}, "@", "TOLNEXO", "", "/a--b/c.xml", "@/xml"},
    {"-- inside a value starts no option", {"--config=/x--svcid=Z"}, "@", "TOLNEXO", "", "/x--svcid=Z", "@/xml"},
    {"svchome with --", {"--svchome=/srv/a--b/"}, "/srv/a--b", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"blank and -- inside one argument",
     {"--logging=/a --svcid=Z", "--svcid=Y"},
     "@",
     "Y",
     "/a --svcid=Z",
     "@/config.xml",
     "@/xml"},
    {"argument with -- not at its start ignored", {"x--svcid=B"}, "@", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"blank before = is part of the key", {"--svchome", "=/h"}, "@", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"text before the first -- ignored", {"svcid=A", "--svcid=B"}, "@", "B", "", "@/config.xml", "@/xml"},
    {"token without = and unknown option ignored",
     {"--svcid", "--unknown=1"},
     "@",
     "TOLNEXO",
     "",
     "@/config.xml",
     "@/xml"},
    {"empty values", {"--logging=", "--svcid="}, "@", "", "", "@/config.xml", "@/xml"},
    {"svchome alone keeps the other defaults",
     {"--svchome=/h"},
     "/h",
     "TOLNEXO",
     "",
     "@/config.xml",
     "@/xml"},
    {"svchome loses one slash", {"--svchome=/h/"}, "/h", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"svchome with two slashes keeps one", {"--svchome=/h//"}, "/h/", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"svchome / alone gives empty", {"--svchome=/"}, "", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"svchome empty", {"--svchome="}, "", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"svchome closing quote dropped", {"--svchome=/h\""}, "/h", "TOLNEXO", "", "@/config.xml", "@/xml"},
    {"svchome fully quoted ignored",
     {"--svchome=/a", "--svchome=\"/h\""},
     "/a",
     "TOLNEXO",
     "",
     "@/config.xml",
     "@/xml"},
    {"svchome quoted with slash keeps quotes",
     {"--svchome=\"/h/\""},
     "\"/h\"",
     "TOLNEXO",
     "",
     "@/config.xml",
     "@/xml"},
    {"trailing white space removed", {"--svcid=X \t "}, "@", "X", "", "@/config.xml", "@/xml"},
    {"blank inside a value, one argument",
     {"--logging=/a b/l.p"},
     "@",
     "TOLNEXO",
     "/a b/l.p",
     "@/config.xml",
     "@/xml"},
    {"blank inside a value, two arguments",
     {"--logging=/a", "b/l.p"},
     "@",
     "TOLNEXO",
     "/a b/l.p",
     "@/config.xml",
     "@/xml"},
    {"per cent kept", {"--config=/a%s%d.xml"}, "@", "TOLNEXO", "", "/a%s%d.xml", "@/xml"},
    {"UTF-8 path in the C locale",
     {"--svchome=/srv/\xc3\xbc"},
     "/srv/\xc3\xbc",
     "TOLNEXO",
     "",
     "@/config.xml",
     "@/xml"},
};

}  // namespace

TEST(CmdLineParserTest, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> storage{"tollomard"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of storage, which therefore has to be complete here: a
    // later insertion could move the strings and leave argv dangling.
    for (std::string& arg : storage) argv.push_back(&arg[0]);
    // Ends the array as main's argv ends. The count passed on is that of storage, so this entry is
    // not part of it.
    argv.push_back(nullptr);

    CmdLineParser parser(static_cast<int>(storage.size()), argv.data());
    // The copy into a std::string makes this a comparison of contents, made before the temporary
    // from utf8_str() is gone.
    EXPECT_EQ(Expand(c.home), std::string(parser.GetServiceHome().utf8_str()));
    EXPECT_EQ(c.id, std::string(parser.GetServiceId().utf8_str()));
    EXPECT_EQ(c.logging, std::string(parser.GetLoggingCfg().utf8_str()));
    EXPECT_EQ(Expand(c.config), std::string(parser.GetConfig().utf8_str()));
    EXPECT_EQ(Expand(c.resources), std::string(parser.GetResourcePath().utf8_str()));
  }
}
