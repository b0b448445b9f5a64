// A complete configuration file, nested as the service writes it, loaded
// through the reader factory and the configuration root; deep copies of it;
// files the root cannot read.
#include <gtest/gtest.h>

#include <filesystem>

#include "ConfigSnapshot.h"
#include "config/reader/ConfigReaderFactory.h"
#include "config/reader/ConfigurationParser.h"
#include "core/ApplicationContext.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/TestSupport.h"

namespace configtest::fullconfigurationtest {

using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::CConfigurationParser;
using Tollomar::Configuration::CSignaturePosition;
namespace fs = std::filesystem;

namespace {

// Takes the bytes as UTF-8, as paths and expected values in these tests are written.
wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// The tests read the files here but write only to their own temporary directory, so the shared
// fixture stays unchanged between runs.
std::string FixtureDir() { return toltest::TestDataDir() + "/config/reader"; }

// Every value of tests/data/config/reader/full.xml.
const Snapshot& FixtureValues() {
  // Built on the first call and kept for the rest of the process, so callers may hold the
  // reference. Lists are flattened into one string: fields are separated by "|" and each entry
  // ends with ";", so the two positions appear as "Stamp|...;Footer|...;". Word values appear as
  // their decoded numbers, for example "7" for the operation mode KOFAX_XML. A new setting needs
  // an entry here as well as in the XML file, or the size check in ExpectSnapshot fails.
  static const Snapshot values = {
      {"storecomments", "true"},
      {"passwordencoding", "1"},
      {"operationmode", "7"},
      {"cspmode", "2"},
      {"digestalgo", "3"},
      {"language", "2"},
      {"minimizetotray", "true"},
      {"showsplash", "false"},
      {"showtoolbar", "false"},
      {"showstatusbar", "false"},
      {"showlogwindow", "true"},
      {"signcertinfofile", "/var/lib/tollomar/signcert.info"},
      {"threshold.eventview", "1"},
      {"threshold.email", "4"},
      {"logger.type", "3"},
      {"logger.location", "/var/log/tollomar"},
      {"logger.withoutts", "true"},
      {"logger.cleanupdeadlinedays", "14"},
      {"autostart.active", "true"},
      {"autostart.hint", "true"},
      {"autostart.certificate", "0A1B2C"},
      {"autostart.searchstrategy", "6"},
      {"cert.displayqualifiedcertsonly", "true"},
      {"cert.enabletimestampfunction", "true"},
      {"cert.autoselectsinglecert", "true"},
      {"positions", "Stamp|xml/stamp.xml|2|3|2|120|640|false;Footer|xml/footer.xml|3|0|0|-15|30|true;"},
      {"remoteconn.activated", "true"},
      {"remoteconn.port", "7999"},
      {"remoteconn.interfacetype", "1"},
      {"remoteconn.evtthreshold", "0"},  // no element
      {"remoteconn.users", "admin|Adm1n!pw;operator|op3rator;"},
      {"email.sendername", ""},  // written, never read
      {"email.sendermail", "noreply@example.org"},
      {"email.recipient", "ops@example.org"},
      {"email.replyto", "noreply@example.org"},
      {"email.server", "mail.example.org"},
      {"email.port", "587"},
      {"email.authentication", "true"},
      {"email.user", "mailer"},
      {"email.passwd", "smtp-secret"},
      {"logdsn.dsn", "TollomarEvents"},
      {"logdsn.user", "eventwriter"},
      {"logdsn.password", "db-log-pw"},
      {"constraint.mode", "2"},
      {"constraint.limit", "250"},
      {"signature.checksignatures", "false"},
      {"signature.checkonlylastsignature", "true"},
      {"signature.addcertchain", "true"},
      {"signature.sslcapath", "/etc/ssl/certs"},
      {"mapping.pdf", "23"},
      {"mapping.image", "71"},
      {"mapping.xml", "32"},
      {"mapping.binary", "50"},
      {"mapping.digest", "80"},
      {"pdf.reason", "Approved"},
      {"pdf.location", "K\xc3\xb6ln"},  // ISO-8859-1 in the file
      {"pdf.contact", "signing@example.org"},
      {"pdf.tsa", "http://tsa.example.org/tsr"},
      {"pdf.adddssinfos", "true"},
      {"pdf.addcacertdssinfos", "3"},
      {"pdf.lockaftersigning", "true"},
      {"pdf.ignorepngtransparency", "true"},
      {"remotesign.activated", "true"},
      {"remotesign.connector", "1"},
      {"remotesign.signtype", "3"},
      {"remotesign.nocertselection", "true"},
      {"remotesign.host", "gateway.example.org"},
      {"remotesign.port", "1199"},
      {"remotesign.username", "signer"},
      {"remotesign.useremail", "signer@example.org"},
      {"remotesign.password", "remote-pw"},
      {"remotesign.showlogindialog", "true"},
      {"fs.in", "/data/in"},
      {"fs.out", "/data/out"},
      {"fs.backup", "/data/backup"},
      {"fs.error", "/data/error"},
      {"fs.smime-detached", "p7x"},
      {"fs.smime-embedded", "p7z"},
      {"fs.smime-timestamp", "tst"},
      {"fs.digest-signature", "sgn"},
      {"fs.createbackup", "true"},
      {"fs.scansubfolders", "true"},
      {"fs.reviewdocuments", "true"},
      {"fs.opendocuments", "true"},
      {"fs.probability", "15"},
      {"fs.doctypes", "PDF Documents|pdf|1;Images|tif|2;"},
      {"fs.priority", "7"},
      {"fs.batchsize", "40"},
      {"fs.metafiles.enabled", "true"},
      {"fs.metafiles.extension", "meta"},
      {"fs.metafiles.format", "0"},
      {"fs.metafiles.outdir", "/data/meta"},
      {"fs.metafiles.mailer", "true"},
      {"kofax.index", "/kofax/idx/in|/kofax/idx/out|/kofax/idx/error|/kofax/idx/spool|/kofax/idx/backup"},
      {"kofax.documents", "/kofax/doc/in|/kofax/doc/out|/kofax/doc/error|/kofax/doc/backup"},
      {"kofax.errorstrategy", "1"},
      {"kofax.backupdoc", "false"},
      {"kofax.backupidx", "false"},
      {"kofax.idxpriority", "20"},
      {"kofax.docpriority", "9"},
      {"kofax.review", "true|true|30|false"},
      {"kofax.doctypes", "Text|txt|1;"},
      {"kx.index", "/kx/idx/in|/kx/idx/out|/kx/idx/error|/kx/idx/spool|/kx/idx/backup"},
      {"kx.xpath", "/r/batch/@id|/r/batch/doc"},
      {"kx.documents", "/kx/doc/in|/kx/doc/out|/kx/doc/error|/kx/doc/backup"},
      {"kx.errorstrategy", "1"},
      {"kx.backupdoc", "false"},
      {"kx.backupidx", "false"},
      {"kx.idxpriority", "25"},
      {"kx.docpriority", "11"},
      {"kx.stopafterindex", "true"},
      {"kx.subdir", "true|B_|_x|true"},
      {"kx.delidxfilesbysuccess", "true"},
      {"kx.review", "true|true|45|false"},
      {"kx.reviewfirstlast", "false|false"},
      {"kx.useinternalpdfviewer", "true"},
      {"kx.reviewbeforesign", "true"},
      {"kx.doctypes", "XML|xml|1;"},
      {"kodak.documents", "/kodak/in|/kodak/out|/kodak/error|/kodak/backup"},
      {"kodak.errorstrategy", "1"},
      {"kodak.backupdoc", "false"},
      {"kodak.priority", "13"},
      {"kodak.review", "true|true|60|false"},
      {"kodak.doctypes", "JPEG|jpg|1;"},
      {"network", "/net/base|/net/backup|true"},
      {"soap", "42|SoapQueue|soapuser|33"},
      {"soap.password", "soap-pw"},
      {"tolpro", "5|8|NodeQueue|nodeuser"},
      {"tolpro.password", "tolpro-pw"},
      {"card", "2|Card Reader 7|3|4|5|/var/log/card.log|9"},
      {"card.advancedpin", "123456"},
      {"proxy", "true|OPENSSL|proxy.example.org|3128|proxyuser|Tollomar/2.4"},
      {"proxy.password", "proxy-pw"},
      {"pkcs12.filename", "/etc/tollomar/signer.p12"},
      {"pkcs12.password", "p12-pw"},
  };
  return values;
}

// Compares in both directions: the loop finds missing keys and wrong values, and the size check
// finds keys that only the actual snapshot has. Each difference is reported under its key, so one
// run shows them all.
void ExpectSnapshot(const Snapshot& expected, const Snapshot& actual) {
  for (const auto& [key, value] : expected) {
    auto found = actual.find(key);
    if (found == actual.end())
      ADD_FAILURE() << key << " is missing";
    else
      EXPECT_EQ(value, found->second) << key;
  }
  // Once every expected key has been found, equal sizes mean that both snapshots have the same set
  // of keys.
  EXPECT_EQ(expected.size(), actual.size());
}

// A copy of the fixture as the configuration file of an application home,
// with the fixture's key file for its stored passwords.
class FullConfiguration : public ::testing::Test {
 protected:
  // The key path has to be set before a configuration is built from the context, because its
  // constructor reads the file and decodes the stored passwords at that point. Writing a copy lets
  // tests overwrite or break the file without touching the fixture.
  void SetUp() override {
    ostrelapi::core::CXMLPasswordCoder::SetKeyFilePath(W(FixtureDir() + "/fixture.key"));
    toltest::WriteFile(path_, toltest::ReadFile(FixtureDir() + "/full.xml"));
    context_.SetConfigfile(W(path_));
  }
  // The path is static in the coder, so it would otherwise stay in force for tests that run after
  // this one.
  void TearDown() override { ostrelapi::core::CXMLPasswordCoder::SetKeyFilePath(wxString()); }

  // Has to be declared first: members are initialised in declaration order, and both the file path
  // and the context take their value from this directory.
  toltest::TempDir dir_{"cfgread"};
  std::string path_ = dir_.file("config.xml");
  ApplicationContext context_{"Tollomar", "2.4.0.0", W(dir_.path())};
};

// An unsupported type gives a null pointer rather than an exception, so callers have to check the
// result.
TEST_F(FullConfiguration, FactoryMakesTheXmlReaderOnlyForTypeOne) {
  for (int type : {0, 2, -1}) EXPECT_EQ(nullptr, ConfigReaderFactory::GetConfigReader(type)) << type;
  // The factory returns a raw pointer that the caller owns; the unique_ptr frees it. The cast
  // below also yields null for a null reader, so that one check covers both a missing reader and
  // one of the wrong class.
  std::unique_ptr<Tollomar::Configuration::IConfigReader> reader(ConfigReaderFactory::GetConfigReader(1));
  EXPECT_NE(nullptr, dynamic_cast<CConfigurationParser*>(reader.get()));
}

TEST_F(FullConfiguration, EveryValueOfTheFileIsLoaded) {
  // Taken before loading, so that the comparison further down can show whether the constructor
  // wrote to the file.
  const std::string original = toltest::ReadFile(path_);
  // Snapshot and log text are declared outside the block because the configuration and the capture
  // end with it. The log is copied while the capture is still active, after both the loading and
  // the snapshot.
  Snapshot loaded;
  std::string log;
  {
    toltest::LogCapture capture;
    CConfiguration configuration(&context_);
    loaded = TakeSnapshot(configuration);
    log = capture.all();
  }
  ExpectSnapshot(FixtureValues(), loaded);

  // Each value differs from what a configuration holds without the file,
  // apart from the two that no element sets.
  const Snapshot plain = TakeSnapshot(CConfiguration(static_cast<const CConfiguration*>(nullptr)));
  // Guards the fixture itself. If a value in the file equalled the default, an element the reader
  // ignored would still pass the comparison above. The language, for example, is 2 in the file but
  // 0 without it.
  for (const auto& [key, value] : FixtureValues()) {
    if (key != "email.sendername" && key != "remoteconn.evtthreshold") {
      EXPECT_NE(plain.at(key), value) << key << " does not show that it was read";
    }
  }

  EXPECT_EQ(original, toltest::ReadFile(path_)) << "a readable file is not rewritten";
  // Neither the stored nor the clear passwords reach the diagnostic log.
  for (const char* secret :
       {"Adm1n!pw", "op3rator", "b3AzcmF0b3I=", "smtp-secret", "db-log-pw", "remote-pw", "soap-pw",
        "tolpro-pw", "123456", "proxy-pw", "p12-pw", "AXucN93JSc8l", "AdSkBoVI2nQQ"})
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

TEST_F(FullConfiguration, DeepCopiesShareNothingWithTheLoadedConfiguration) {
  // Held by a raw pointer because the test deletes it midway, while the copy has to live on.
  auto* loaded = new CConfiguration(&context_);
  std::unique_ptr<CConfiguration> copy(new CConfiguration(loaded));
  ExpectSnapshot(FixtureValues(), TakeSnapshot(*copy));

  // Changing the source's owned objects leaves the copy as it was ...
  loaded->GetFilestoreProperties()->SetInputdir("/changed");
  // The list hands out its data without the concrete type, so the cast must name what the list
  // really holds. The first entry exists because the fixture defines two positions, "Stamp" being
  // the first.
  static_cast<CSignaturePosition*>(loaded->GetPositions()->GetFirst()->GetData())->setName("changed");
  static_cast<CDocTypeDscr*>(loaded->GetKodakEngineDescriptor()->GetDoctypes()->GetFirst()->GetData())
      ->SetName("changed");
  // In a shared list this would add "third|pw;" after the two users of the fixture, so it tests
  // the list itself and not just its elements.
  loaded->GetRemoteConnDescriptor()->AddUser(User("third", "pw"));
  loaded->GetProxySetting()->setHost("changed");
  loaded->GetPKCS12ModuleDescriptor()->SetPassword("changed");
  ExpectSnapshot(FixtureValues(), TakeSnapshot(*copy));
  // ... and so does deleting it (a shared object would be a use after free).
  delete loaded;
  ExpectSnapshot(FixtureValues(), TakeSnapshot(*copy));

  // Copies the copy and then frees its source before looking at the result. This shows that a copy
  // is complete enough to be copied again and that the second one does not lean on the first.
  CConfiguration second(copy.get());
  copy.reset();
  ExpectSnapshot(FixtureValues(), TakeSnapshot(second));
}

TEST_F(FullConfiguration, MalformedFileIsReportedAndKeptAside) {
  // The closing tag of the root is missing, but the language element before it is complete. A
  // reader that applied values while parsing would already have taken ENGLISH over.
  const std::string broken = "<configuration><core><language>ENGLISH</language></core>";
  toltest::WriteFile(path_, broken);

  CConfiguration target(static_cast<const CConfiguration*>(nullptr));
  CConfigurationParser parser;
  wxString message;
  EXPECT_FALSE(ReadWith(parser, path_, &target, message));
  EXPECT_EQ("XML parse error", S(message));
  // ENGLISH decodes to 1, so the 0 shows that nothing from the broken file reached the target.
  EXPECT_EQ("0", TakeSnapshot(target)["language"]);

  // Capturing starts after the direct read above, so the error entry has to come from the
  // constructor below.
  toltest::LogCapture log;
  // Building the configuration from an unreadable file does not fail: it logs the parser's
  // message, sets the file aside under a new name and carries on with defaults.
  CConfiguration configuration(&context_);
  EXPECT_TRUE(log.contains("XML parse error", "ERROR")) << log.all();
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    // A starts-with test: rfind with position 0 can match only at the beginning. What follows the
    // prefix varies, so the name is not compared in full.
    if (name.rfind("config.xml.broken-", 0) != 0) continue;
    ++kept;
    EXPECT_EQ(broken, toltest::ReadFile(entry.path().string()));
  }
  // Exactly one file is kept although the broken file was read twice: the parser alone leaves none
  // behind, and the configuration's constructor adds one.
  EXPECT_EQ(1, kept);
  EXPECT_EQ(1, configuration.GetCSPMode()) << "the factory defaults apply";
}

TEST_F(FullConfiguration, MissingFileAndForeignRoot) {
  CConfiguration target(static_cast<const CConfiguration*>(nullptr));
  // The reference for the check below that failed reads leave the target untouched.
  const Snapshot before = TakeSnapshot(target);
  CConfigurationParser parser;
  wxString message;

  EXPECT_FALSE(ReadWith(parser, dir_.file("none.xml"), &target, message));
  EXPECT_EQ("File does not exist", S(message));

  // Well-formed XML whose root has another name is refused with the same message as a syntax
  // error, so the message does not tell the two apart.
  toltest::WriteFile(path_, "<settings><core><language>ENGLISH</language></core></settings>");
  EXPECT_FALSE(ReadWith(parser, path_, &target, message));
  EXPECT_EQ("XML parse error", S(message));
  // Covers both failed reads at once. The foreign file holds a valid language element that would
  // have changed the value from 0 to 1.
  EXPECT_EQ(before, TakeSnapshot(target));

  // A null target gives false as well, rather than a crash.
  EXPECT_FALSE(ReadWith(parser, path_, nullptr, message));
}

}  // namespace

}  // namespace configtest::fullconfigurationtest
