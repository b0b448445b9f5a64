// How the parser reads elements by its state values rather than by their
// place: context-dependent names, replaced and added objects, stray
// elements, letter case and the root attributes; and the notices of values
// it could not take as written.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ConfigSnapshot.h"
#include "config/reader/ConfigurationParser.h"
#include "support/TestSupport.h"

using namespace configtest;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::CConfigurationParser;

namespace {

// Writes small XML files, reads them with CConfigurationParser into a CConfiguration and checks
// the outcome through TakeSnapshot and the reading notices. The main table shows that the parser
// goes by the state it is in and not by strict nesting, so one element name can fill different
// objects. Two further tests check which values are noted because they could not be taken as
// written. The last one uses the same parser twice, to see that a read leaves nothing behind for
// the next.
struct Case {
  // Printed with every failure of the row, since all rows run inside one test.
  const char* what;
  // A whole document with its root element, because some rows test the attributes of the root.
  const char* xml;
  std::vector<std::pair<const char*, const char*>> expected;  // snapshot key, value
};

// A row lists only the keys it is about; others are not compared. Many expected values are
// defaults, and these show that an element did not arrive or that a fresh object took over: 7880
// is the port of a new remote connector, 25 that of a new e-mail account. In the row of stray
// elements the port is first 7001, then the connector in the second core replaces the first, and
// 7880 is left. Setters also play a part: a batch size of -3 or an empty one is stored as 500.
const Case kCases[] = {
    {"each port by the state of its context",
     "<configuration><core>"
     "<remoteconnector><port>7001</port></remoteconnector>"
     "<logging><emailsettings><port>2525</port></emailsettings></logging>"
     "<signature><remotesignature><serviceendpoint><port>1300</port></serviceendpoint></remotesignature>"
     "</signature></core><proxy><port>8080</port></proxy></configuration>",
     {{"remoteconn.port", "7001"},
      {"email.port", "2525"},
      {"remotesign.port", "1300"},
      {"proxy", "false|BOTH||8080||"}}},
    {"a remote connector inside e-mail settings gives its port to the e-mail account",
     "<configuration><core><logging><emailsettings>"
     "<remoteconnector><port>99</port></remoteconnector><logging/>"
     "</emailsettings></logging></core></configuration>",
     {{"email.port", "99"}, {"remoteconn.port", "7880"}, {"remoteconn.activated", "false"}}},
    {"users equal in name and password ignoring case are one user",
     "<configuration><core><remoteconnector><users>"
     "<user-account><name>anna</name><password>Secret</password></user-account>"
     "<user-account><name>ANNA</name><password>sECRET</password></user-account>"
     "<user-account><name>anna</name><password>other</password></user-account>"
     "</users></remoteconnector></core></configuration>",
     {{"remoteconn.users", "anna|Secret;anna|other;"}}},
    {"a second remote connector replaces the first with its own users",
     "<configuration><core>"
     "<remoteconnector><user-account><name>a</name><password>1</password></user-account></remoteconnector>"
     "<remoteconnector><activated>true</activated>"
     "<user-account><name>b</name><password>2</password></user-account></remoteconnector>"
     "</core></configuration>",
     {{"remoteconn.users", "b|2;"}, {"remoteconn.activated", "true"}, {"remoteconn.port", "7880"}}},
    {"without a default position the first one becomes the default",
     "<configuration><core><signature><properties><pdfsignature>"
     "<signaturefield><name>A</name></signaturefield>"
     "<appearances><signaturefield><name>B</name><anchor>ABS_TOP_LEFT</anchor></signaturefield></appearances>"
     "</pdfsignature></properties></signature></core></configuration>",
     {{"positions", "A||0|0|1|0|0|true;B||2|0|1|0|0|false;"}}},
    {"several default positions all stay default",
     "<configuration><core><signature><pdfsignature>"
     "<signaturefield><name>A</name><default>true</default></signaturefield>"
     "<signaturefield><name>B</name><default>TRUE</default></signaturefield>"
     "</pdfsignature></signature></core></configuration>",
     {{"positions", "A||0|0|1|0|0|true;B||0|0|1|0|0|true;"}}},
    {"an empty leaf replaces the value with its decoded empty text",
     "<configuration><core>"
     "<cspmode>PKCS#12</cspmode><cspmode/>"
     "<signcertinfofile>x</signcertinfofile><signcertinfofile></signcertinfofile>"
     "<showsplash/></core>"
     "<filestoreengine><folders><in/></folders><batchsize></batchsize></filestoreengine></configuration>",
     {{"cspmode", "1"},
      {"signcertinfofile", ""},
      {"showsplash", "false"},
      {"fs.in", ""},
      {"fs.batchsize", "500"}}},
    {"stray elements find no open object",
     "<configuration>"
     "<core><remoteconnector><port>7001</port></remoteconnector><port>5</port>"
     "<user-account><name>x</name><password>y</password></user-account></core>"
     "<kofax><review><doctypes/></review></kofax><filetype><name>stray</name><extension>st</extension></"
     "filetype>"
     "<kofax_xml><review><doctypes/></review></kofax_xml><filetype><name>lost</name></filetype>"
     "<core><remoteconnector><remoteconnector/></remoteconnector>"
     "<signature><signature/><pdfsignature/></signature>"
     "<logging><logger/><emailsettings/></logging></core>"
     "</configuration>",
     {{"remoteconn.port", "7880"},
      {"remoteconn.users", ""},
      {"kofax.doctypes", ""},
      {"kx.doctypes", ""},
      {"signature.checksignatures", "true"},
      {"pdf.reason", ""},
      {"email.port", "25"},
      {"logdsn.dsn", ""}}},
    {"words and element names in any letter case; root attributes",
     "<CONFIGURATION storecomments=\"TRUE\" passwordencoding=\"None\"><Core>"
     "<OperationMode>tolpro</OperationMode><LANGUAGE>polish</LANGUAGE>"
     "<Logging><Threshold><EventView>critical</EventView><EMAIL>fatal</EMAIL></Threshold></Logging>"
     "</Core></CONFIGURATION>",
     {{"storecomments", "true"},
      {"passwordencoding", "0"},
      {"operationmode", "4"},
      {"language", "2"},
      {"threshold.eventview", "2"},
      {"threshold.email", "4"}}},
    {"attribute names are exact: absent attributes give comments and appkey",
     "<configuration StoreComments=\"false\" PasswordEncoding=\"none\"/>",
     {{"storecomments", "true"}, {"passwordencoding", "2"}, {"operationmode", "0"}}},
    {"storecomments other than true is false; an unknown encoding gives appkey",
     "<configuration storecomments=\"1\" passwordencoding=\"rot13\"/>",
     {{"storecomments", "false"}, {"passwordencoding", "2"}}},
    {"a nested configuration element sets the root values again",
     "<configuration storecomments=\"false\" passwordencoding=\"base64\"><core><configuration/></core>"
     "</configuration>",
     {{"storecomments", "true"}, {"passwordencoding", "2"}}},
    {"the misspelled time-stamp switch is read, the later of both wins",
     "<configuration><core><certificateselection>"
     "<enabletimestampfunction>true</enabletimestampfunction>"
     "<enbaletimestampfunction>false</enbaletimestampfunction>"
     "<displayqualifiedcertsonly>true</displayqualifiedcertsonly>"
     "</certificateselection></core></configuration>",
     {{"cert.enabletimestampfunction", "false"}, {"cert.displayqualifiedcertsonly", "true"}}},
    {"the e-mail sender follows replyto; authentication follows user and password",
     "<configuration><core><logging><emailsettings>"
     "<senderaddr>s@x</senderaddr><replyto>r@x</replyto><authrequired>true</authrequired><user>u</user>"
     "</emailsettings></logging></core></configuration>",
     {{"email.sendermail", "r@x"}, {"email.replyto", "r@x"}, {"email.authentication", "false"}}},
    {"after the logger ends nothing else of its logging element is read",
     "<configuration><core><logging><logger><type>EMAIL</type></logger>"
     "<threshold><eventview>FATAL</eventview></threshold></logging></core></configuration>",
     {{"logger.type", "2"}, {"threshold.eventview", "0"}}},
    {"core leaves count only once core has started",
     "<configuration><language>ENGLISH</language><core/><digestalgo>SHA-384</digestalgo></configuration>",
     {{"language", "0"}, {"digestalgo", "2"}}},
    {"an engine section starts from fresh values; setters correct priority and batch size",
     "<configuration><filestoreengine><folders><in>/x</in><priority>0</priority></folders>"
     "<batchsize>-3</batchsize></filestoreengine>"
     "<soapengine><priority>99</priority></soapengine>"
     "<kodak><behaviour><priority>99</priority><backupidx>true</backupidx></behaviour>"
     "<index><in>/ignored</in></index></kodak></configuration>",
     {{"fs.in", "/x"},
      {"fs.priority", "1"},
      {"fs.batchsize", "500"},
      {"fs.smime-detached", "p7s"},
      {"fs.metafiles.extension", "task"},
      {"fs.metafiles.format", "1"},
      {"fs.doctypes", ""},
      {"soap", "-1|||60"},
      {"kodak.priority", "99"},
      {"kodak.documents", "|||"}}},
    {"document types keep file order and duplicates; an unknown mode disables",
     "<configuration><filestoreengine><review><doctypes>"
     "<filetype><name>a</name><extension>x</extension></filetype>"
     "<filetype><name>b</name><extension>x</extension><mode>weird</mode></filetype>"
     "<filetype><name>c</name><extension>y</extension><mode>open</mode></filetype>"
     "</doctypes></review></filestoreengine></configuration>",
     {{"fs.doctypes", "a|x|2;b|x|2;c|y|1;"}}},
    {"integers outside the int range are clamped",
     "<configuration><core><session><constraint><limit>99999999999</limit></constraint></session></core>"
     "<tollomarpro><site-id>-99999999999</site-id><node-id> +12abc</node-id></tollomarpro></configuration>",
     {{"constraint.limit", "2147483647"}, {"tolpro", "-2147483648|12||"}}},
    {"reader leaves need the reader element; a proxy inside the card section stops its hand-over",
     "<configuration><smartcardsupport><id>7</id><reader><name>r</name></reader></smartcardsupport>"
     "<smartcardsupport><reader><name>second</name></reader><proxy><host>h</host></proxy></smartcardsupport>"
     "<pkcs12settings><filename>a.p12</filename></pkcs12settings>"
     "<pkcs12settings><password>pw</password></pkcs12settings></configuration>",
     {{"card", "0|r|0|0|0||0"},
      {"proxy", "false|BOTH|h|0||"},
      {"pkcs12.filename", ""},
      {"pkcs12.password", "pw"}}},
    {"comments and CDATA inside a leaf do not blank its value",
     "<configuration><core><signature><pdfsignature>"
     "<reason><![CDATA[a<b]]></reason><contact><!-- who -->desk</contact>"
     "</pdfsignature></signature></core></configuration>",
     {{"pdf.reason", "a<b"}, {"pdf.contact", "desk"}}},
    {"a root without children",
     "<configuration/>",
     {{"storecomments", "true"}, {"passwordencoding", "2"}, {"positions", ""}}},
};

TEST(ConfigurationParserQuirks, Table) {
  toltest::TempDir dir("cfgq");
  const std::string path = dir.file("config.xml");
  for (const Case& c : kCases) {
    // The same file is overwritten for each row, so the parser must have finished with it before
    // the next turn.
    toltest::WriteFile(path, c.xml);
    // The cast gives the null a pointer type and so selects the constructor that copies from a
    // pointer. A null there means that there is nothing to copy. Target and parser are made anew
    // for each row, which keeps values and states of one row out of the next.
    CConfiguration target(static_cast<const CConfiguration*>(nullptr));
    CConfigurationParser parser;
    wxString message;
    // ASSERT leaves the test function, so a failed read also skips the rows after it.
    ASSERT_TRUE(ReadWith(parser, path, &target, message)) << c.what;
    // Odd input is no error: stray or unknown elements still have to end with the normal message.
    EXPECT_EQ("Initialization OK", S(message)) << c.what;
    const Snapshot got = TakeSnapshot(target);
    for (const auto& [key, value] : c.expected) {
      // The lookup uses find because the map is const and because a missing key has to be told
      // from an empty value. A missing key means that the configuration does not hold that
      // descriptor.
      auto found = got.find(key);
      ASSERT_NE(got.end(), found) << c.what << ": " << key << " is missing";
      // EXPECT lets the other keys of the row be checked after a mismatch.
      EXPECT_EQ(value, found->second) << c.what << ": " << key;
    }
  }
}

TEST(ConfigurationParserQuirks, ValuesNotTakenAsWrittenAreNoted) {
  using Notice = CConfiguration::ReadingNotice;
  struct NoticeCase {
    // Only the inside of the root element; the loop puts the configuration element around it.
    const char* xml;
    // The operation mode expected after the read, which is 0 for rows that do not set one.
    int mode;
    // kind, element, text, used; "" when the value reads as written
    std::vector<std::string> notice;
  };
  // The notice of an unknown mode must list the accepted words in exactly this form. Counted from
  // 0, the order agrees with the numbers used in these tests: TOLPRO is 4 and NETWORK is 5.
  const char kKnown[] = "FILESTORE, KOFAX, SOAP, SMTP, TOLPRO, NETWORK, KODAK, KOFAX_XML";
  // A number is noted when text is left over or when it does not fit an int: "78x0" is used as 78,
  // and 99999999999 as 2147483647. Blanks and a line break around -12 leave no notice. For "abc"
  // the notice gives 0, the number that was read, whatever the setter then makes of it.
  const NoticeCase cases[] = {
      {"<core><remoteconnector><port>78x0</port></remoteconnector></core>", 0,
       {"number", "port", "78x0", "78"}},
      {"<filestoreengine><batchsize>abc</batchsize></filestoreengine>", 0, {"number", "batchsize", "abc", "0"}},
      {"<core><session><constraint><limit>99999999999</limit></constraint></session></core>", 0,
       {"number", "limit", "99999999999", "2147483647"}},
      {"<tollomarpro><node-id> -12\n</node-id></tollomarpro>", 0, {}},
      {"<core><operationmode>BOGUS</operationmode></core>", CConfiguration::kOperationModeUnknown,
       {"mode", "operationmode", "BOGUS", kKnown}},
      {"<core><operationmode>network</operationmode></core>", 5, {}},
  };
  toltest::TempDir dir("cfgq");
  const std::string path = dir.file("config.xml");
  for (const NoticeCase& c : cases) {
    // The checks below carry no message of their own, so the trace names the row that failed.
    SCOPED_TRACE(c.xml);
    toltest::WriteFile(path, std::string("<configuration>") + c.xml + "</configuration>");
    CConfiguration target(static_cast<const CConfiguration*>(nullptr));
    CConfigurationParser parser;
    wxString message;
    ASSERT_TRUE(ReadWith(parser, path, &target, message));
    EXPECT_EQ(c.mode, target.GetOperationMode());
    // Stays empty when there is no notice, which matches the rows that expect none.
    std::vector<std::string> got;
    // Each notice overwrites the one before, so only the last is compared. The check that there is
    // at most one makes sure that no earlier notice goes unseen.
    for (const Notice& n : target.GetReadingNotices())
      got = {n.kind == Notice::NUMBER_WITH_TEXT ? "number" : "mode", S(n.element), S(n.text), S(n.used)};
    EXPECT_EQ(c.notice, got);
    EXPECT_LE(target.GetReadingNotices().size(), 1u);
    // A copy carries the values, not the notices of the read.
    EXPECT_TRUE(CConfiguration(&target).GetReadingNotices().empty());
  }
}

// The review switch as operators write it: blanks around the word, its
// letter case and the usual words for on and off; anything else is off,
// noted with the element and the text.
TEST(ConfigurationParserQuirks, ReviewSwitchReadsTheFormsAnOperatorWrites) {
  using Notice = CConfiguration::ReadingNotice;
  // The two results are separate because "false" and "maybe" both switch the review off, but only
  // the second is noted.
  struct SwitchCase {
    const char* text;
    bool on;
    bool noted;
  };
  // Blanks are dropped only around the word: " true " is on, while "tru e" is off and noted. Of
  // the digits only 1 and 0 are words for on and off, so 2 is noted as well.
  const SwitchCase cases[] = {
      {"true", true, false},  {" true ", true, false}, {"\n\tTRUE\n", true, false}, {"1", true, false},
      {"yes", true, false},   {"On", true, false},     {"false", false, false},     {" 0 ", false, false},
      {"No", false, false},   {"off", false, false},   {"maybe", false, true},      {"2", false, true},
      {"tru e", false, true},
  };
  toltest::TempDir dir("cfgq");
  const std::string path = dir.file("config.xml");
  for (const SwitchCase& c : cases) {
    // The hot folder's and a capture engine's section read it alike.
    for (const char* section : {"filestoreengine", "kodak"}) {
      // The section is part of the trace, since every text is tried in two sections and the text
      // alone would not show which one failed.
      SCOPED_TRACE(std::string(section) + " \"" + c.text + "\"");
      // The text goes in unchanged, so that its blanks, tabs and line breaks reach the parser.
      toltest::WriteFile(path, std::string("<configuration><") + section + "><review><reviewdocuments>" +
                                   c.text + "</reviewdocuments></review></" + section + "></configuration>");
      CConfiguration target(static_cast<const CConfiguration*>(nullptr));
      CConfigurationParser parser;
      wxString message;
      ASSERT_TRUE(ReadWith(parser, path, &target, message));
      const Snapshot got = TakeSnapshot(target);
      const std::string on = c.on ? "true" : "false";
      // The capture engine's review values are joined into one text with the switch in front.
      // Cutting it to the length of the expected word leaves just the switch: with "true"
      // expected, "true|false" and so on is cut after four characters. The hot folder has a key
      // for the switch alone.
      if (std::string(section) == "kodak")
        EXPECT_EQ(on, got.at("kodak.review").substr(0, on.size()));
      else
        EXPECT_EQ(on, got.at("fs.reviewdocuments"));
      std::vector<std::string> noted;
      for (const Notice& n : target.GetReadingNotices())
        if (n.kind == Notice::SWITCH_NOT_READ) noted = {S(n.element), S(n.text), S(n.used)};
      // A noted row gives the element, the text as written and the value used, which is "false"
      // for every text that is not understood.
      const std::vector<std::string> expected =
          c.noted ? std::vector<std::string>{"reviewdocuments", c.text, "false"} : std::vector<std::string>();
      EXPECT_EQ(expected, noted);
    }
  }
}

// A parser is used for one file after another; nothing of the first read
// (states, an object left open) leaks into the second.
TEST(ConfigurationParserQuirks, SecondReadStartsClean) {
  toltest::TempDir dir("cfgq");
  const std::string first = dir.file("first.xml");
  const std::string second = dir.file("second.xml");
  // The e-mail account is never handed over: its end finds the session state.
  toltest::WriteFile(first,
                     "<configuration><core><logging><emailsettings><session/></emailsettings>"
                     "</logging></core></configuration>");
  // An e-mail account left open by the first read would take "leak" from the stray server element,
  // and the end of emailsettings could then hand it over. The file has no core or logging element
  // around these, so a clean parser finds no account to fill.
  toltest::WriteFile(second,
                     "<configuration><server>leak</server><emailsettings><logging/></emailsettings>"
                     "</configuration>");
  // One parser and one target serve both reads on purpose; a new parser for the second file would
  // hide anything left over from the first.
  CConfigurationParser parser;
  CConfiguration target(static_cast<const CConfiguration*>(nullptr));
  wxString message;
  ASSERT_TRUE(ReadWith(parser, first, &target, message));
  // The second read also has to succeed, although its elements stand outside their usual place.
  ASSERT_TRUE(ReadWith(parser, second, &target, message));
  // The [] operator gives an empty text for a missing key, so the check holds both without an
  // e-mail account and with one whose server is empty. Only a server that leaked in makes it fail.
  EXPECT_EQ("", TakeSnapshot(target)["email.server"]);
}

}  // namespace
