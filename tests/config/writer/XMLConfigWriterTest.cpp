// The writer of the main configuration file: the document it writes, what
// it leaves out, and how it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

#include "WriterTestUtil.h"
#include "config/writer/ConfigWriterFactory.h"
#include "config/writer/XMLConfigWriter.h"
#include "ostrelapi/core/CXMLWriter.h"
#include "support/AtAnyExit.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"

namespace writertest::xmlconfigwritertest {

using namespace Tollomar::Configuration;
using configtest::S;
using configtest::User;
using ostrelapi::core::CXMLWriter;
namespace fs = std::filesystem;

namespace {

// Returns only the permission bits, set-id and sticky bits included, and -1 when stat fails, so a
// missing file compares unequal to every expected mode instead of passing unnoticed.
int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Counts hits that do not overlap, because each search resumes behind the previous one. `part`
// must not be empty: the position would then never advance and the loop would not end.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// True when the parts occur in `text` in this order.
bool InOrder(const std::string& text, std::initializer_list<std::string> parts) {
  // Each search starts behind the previous hit, so a part listed twice needs two separate
  // occurrences. Other text may stand between the parts.
  size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

// The names of the elements that start inside the first <name>...</name>.
std::string ChildNames(const std::string& xml, const std::string& name) {
  // Only an opening tag without attributes is found. An element that is absent, written as <name/>
  // or given attributes yields "-", which differs from the empty string of an element that holds
  // no others.
  const size_t begin = xml.find("<" + name + ">");
  const size_t end = xml.find("</" + name + ">", begin);
  if (begin == std::string::npos || end == std::string::npos) return "-";
  // The 2 stands for the angle brackets of the opening tag: for "logger" the inner text begins 8
  // characters behind `begin`.
  const std::string inner = xml.substr(begin + name.size() + 2, end - begin - name.size() - 2);
  std::string names;
  // The name must follow the bracket directly and start with a letter, underscore or hyphen, so
  // closing tags and comments are passed over. Nested elements are listed flat, at every depth,
  // each name followed by a comma.
  static const std::regex start("<([A-Za-z_-]+)[ />]");
  // The iterator `end` hides the offset of the same name, which is no longer needed once `inner`
  // has been cut out.
  for (std::sregex_iterator it(inner.begin(), inner.end(), start), end; it != end; ++it)
    names += (*it)[1].str() + ",";
  return names;
}

// The objects are deleted by hand first, because wxList::Clear by default drops only its nodes.
// Between the loop and Clear the list holds dangling pointers, so nothing may read it there.
void ClearPositions(CConfiguration& c) {
  for (wxList::compatibility_iterator n = c.GetPositions()->GetFirst(); n; n = n->GetNext())
    delete static_cast<CSignaturePosition*>(n->GetData());
  c.GetPositions()->Clear();
}

// Allocates the position and keeps no hold on it; the callers pass it straight to AddPosition, and
// ClearPositions deletes what the list holds.
CSignaturePosition* Position(const char* name, bool isDefault) {
  auto* p = new CSignaturePosition();
  p->setName(name);
  p->setDefault(isDefault);
  return p;
}

// Offers two ways to the same document: Write goes through Initialize and Serialize and so covers
// folders, modes and failures, while Render stays in memory for tests that look only at the
// content.
class ConfigWriter : public WriterTest {
 protected:
  // Returns the result of Serialize unchecked, so that failure tests can expect false. Initialize
  // has to succeed even for a path whose folder cannot be made; that error is reported only when
  // the document is stored.
  bool Write(const CConfiguration& config, const std::string& path) {
    Tollomar::NoteConfiguredFile(path);  // as the application context names it
    XMLConfigWriter writer;
    EXPECT_TRUE(writer.Initialize(W(path)));
    return writer.Serialize(&config);
  }

  // The document as Serialize builds it, without a file.
  std::string Render(const CConfiguration& config) {
    CXMLWriter xml;
    xml.setIndentSize(4);
    // The configuration's own flag decides about comments here, so a test that looks for comment
    // text depends on the flag of the model it renders.
    xml.setAllowComments(config.IsStoreXMLComments());
    // The temporary writer is never given a path: building the document needs no Initialize.
    XMLConfigWriter().appendToXMLWriter(&xml, &config);
    EXPECT_TRUE(xml.isValid());
    return S(xml.getXML());
  }

  // The folder "etc" does not exist when a test starts. Write has to make it, whereas tests that
  // load a configuration from this path create it themselves first.
  std::string file_ = dir_.file("etc/config.xml");
};

TEST_F(ConfigWriter, FactoryDefaultsMatchTheGoldenFile) {
  auto config = FactoryDefaults();
  ASSERT_TRUE(Write(*config, file_));
  // The raw text is kept because the timestamp's form can be checked only here; Normalise replaces
  // it with "*".
  const std::string first = toltest::ReadFile(file_);
  EXPECT_TRUE(
      std::regex_search(first, std::regex(" timestamp=\"\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\"")));

  // The golden file holds the normalised form, with "*" for the timestamp and clear text in braces
  // for coded passwords, so it depends neither on the clock nor on the key of this run.
  const std::string golden =
      toltest::ReadFile(toltest::TestDataDir() + "/config/writer/factory-defaults.xml");
  const std::string actual = Normalise(first);
  // The differing document is saved whole, so that it can be compared with the golden file or
  // taken over after an intended change of the format.
  if (actual != golden) toltest::WriteFile(toltest::BinaryDir() + "/factory-defaults.actual.xml", actual);
  EXPECT_EQ(golden, actual) << "written document saved as factory-defaults.actual.xml in the build folder";

  // A second store replaces the file with the same document.
  ASSERT_TRUE(Write(*config, file_));
  // Compared in normalised form, since the two stores may fall into different seconds.
  EXPECT_EQ(actual, Normalise(toltest::ReadFile(file_)));
}

TEST_F(ConfigWriter, WithoutCommentsAndWithEveryPasswordCodedAppkey) {
  auto config = EveryFieldChanged(1);  // model read with "base64", comments off
  ASSERT_TRUE(Write(*config, file_));
  const std::string xml = toltest::ReadFile(file_);
  EXPECT_EQ(std::string::npos, xml.find("<!--"));
  // The root names the encoding the writer uses, not the one the model was read with; a reader
  // that trusted "base64" here could not decode the passwords.
  EXPECT_NE(std::string::npos, xml.find("storecomments=\"false\" passwordencoding=\"appkey\">"));

  // Normalise decodes each password with the current key, so a match below proves that the value
  // survives coding, including markup characters, quotes, umlauts and the euro sign.
  const std::string normal = Normalise(xml);
  for (const char* clear :
       {"<passwd type=\"appkey\">{mail-a&b<c>d\"e'f Größe €}</passwd>",
        "<password type=\"appkey\">{alice-pw}</password>", "<password type=\"appkey\">{bob<&>pw}</password>",
        "<password type=\"appkey\">{remote-secret}</password>",
        "<password type=\"appkey\">{queue-secret}</password>",
        "<password type=\"appkey\">{node-secret}</password>",
        "<advancedpin type=\"appkey\">{123456}</advancedpin>",
        "<password type=\"appkey\">{proxy-secret}</password>",
        "<password type=\"appkey\">{p12-secret}</password>"})
    EXPECT_NE(std::string::npos, normal.find(clear)) << clear;
  // Nine is the number of entries in the list above. The root's passwordencoding attribute does
  // not contain the searched text, so a further coded password in the document would break this
  // count and must be added to the list.
  EXPECT_EQ(9u, Count(xml, "type=\"appkey\""));
  // Searched in the raw document: five of the clear texts contain this word, so one of them left
  // uncoded would show up.
  EXPECT_EQ(0u, Count(xml, "secret"));  // nothing in the clear
  EXPECT_EQ(std::string::npos, xml.find("type=\"base64\""));
}

TEST_F(ConfigWriter, MissingPartsOfTheModelAreLeftOut) {
  auto config = FactoryDefaults();
  // Each part is set to null on otherwise complete defaults, so whatever is absent below is absent
  // because of these calls.
  config->SetKofaxEngineDescriptor(nullptr);
  config->SetSignatureMode(nullptr);
  config->SetCSPModuleDescriptor(nullptr);
  config->SetProxySettings(nullptr);
  // Given an argument, this method takes the descriptor; without one it returns it. The cast gives
  // the null a definite pointer type for choosing the overload.
  config->GetPKCS12ModuleDescriptor(static_cast<CPKCS12ModuleDescriptor*>(nullptr));
  config->SetRemoteConnDescriptor(nullptr);
  config->SetSignatureSessionConstraint(nullptr);
  config->SetEmailAccount(nullptr);
  const std::string xml = Render(*config);
  // Comment texts are looked for as well as elements, because the factory defaults are written
  // with comments and one could be left behind without its element. "<pdfsignature" has no closing
  // bracket so that an empty element or one with attributes is caught too.
  for (const char* absent : {"<kofax>", "Kofax Textplus engine configuration", "<signature>", "<pdfsignature",
                             "<remotesignature>", "<smartcardsupport>", "Smartcard support", "<proxy>",
                             "proxy settings", "<pkcs12settings>", "pkcs#12 settings", "<emailsettings>"})
    EXPECT_EQ(std::string::npos, xml.find(absent)) << absent;
  // A missing remote connector or session constraint leaves an empty element, unlike the parts
  // above, which vanish entirely. "<kofax_xml>" shows that only the engine set to null has gone.
  for (const char* present :
       {"<remoteconnector/>", "<constraint/>", "<kofax_xml>", "<kodak>", "<tollomarpro>"})
    EXPECT_NE(std::string::npos, xml.find(present)) << present;
  // The empty elements must also stand in their usual place between their neighbours, not merely
  // somewhere in the document.
  EXPECT_TRUE(InOrder(xml, {"<core>", "<remoteconnector/>", "<logging>", "<session>", "<constraint/>",
                            "<certificateselection>", "</core>", "<filestoreengine>"}));

  // Signature modes without PDF attributes: an empty pdfsignature.
  auto noPdf = FactoryDefaults();
  // Here the signature mode exists and only its PDF attributes are missing. The element then stays
  // as an empty one, whereas a missing signature mode drops it together with its surroundings.
  noPdf->SetPDFSignatureAttributes(nullptr);
  const std::string pdfXml = Render(*noPdf);
  EXPECT_TRUE(InOrder(pdfXml, {"<properties>", "<pdfsignature/>", "</properties>", "<remotesignature>"}));

  // Without an application context the root names no product and version.
  CConfiguration bare(static_cast<const CConfiguration*>(nullptr));
  bare.SetStoreXMLComments(false);
  // In the pattern the timestamp follows the element name directly, so a product or version
  // attribute, even an empty one, would make the match fail.
  EXPECT_TRUE(std::regex_search(Render(bare),
                                std::regex("\n<configuration timestamp=\"[^\"]+\" storecomments=\"false\" "
                                           "passwordencoding=\"appkey\">\n")));
}

TEST_F(ConfigWriter, LoggerHoldsTheRowsOfItsType) {
  struct Case {
    int type;
    bool withDsn;
    const char* rows;
  };
  // Type 1 writes its file rows and type 3 its database rows. Without a DSN, type 3 also drops
  // user and password and leaves just "type,", the same as the types that have no rows of their
  // own.
  const Case cases[] = {{1, true, "type,location,withoutts,cleanupdeadlinedays,"},
                        {2, true, "type,"},
                        {3, true, "type,dsn,user,passwd,"},
                        {3, false, "type,"},
                        {4, true, "type,"},
                        {0, true, "type,"}};
  for (const Case& c : cases) {
    auto config = EveryFieldChanged(c.type);
    if (!c.withDsn) config->SetLogDSN(nullptr);
    // The whole list is compared, not single names, so a row of another logger type that slipped
    // in would fail as surely as a missing one.
    EXPECT_EQ(c.rows, ChildNames(Render(*config), "logger")) << "type " << c.type;
  }
  auto unknown = EveryFieldChanged(0);
  // A type without a word of its own is still written, as UNKNOWN, rather than left out.
  EXPECT_NE(std::string::npos, Render(*unknown).find("<type>UNKNOWN</type>"));
}

TEST_F(ConfigWriter, FirstPositionIsWrittenDefaultWhenNoneIs) {
  auto config = FactoryDefaults();
  // The factory positions have to go first; a default among them would hide the rule tested here.
  ClearPositions(*config);
  config->AddPosition(Position("one", false));
  config->AddPosition(Position("two", false));
  config->AddPosition(Position("three", false));
  std::string xml = Render(*config);
  // The comment is repeated before each of the three positions, not written once for the list.
  EXPECT_EQ(3u, Count(xml, "<!--Visible PDF signature appearances definitions-->\n"));
  // All three flags are false in the model, yet "one" is written as true, so the file has a
  // default position. The other two keep their false.
  EXPECT_TRUE(InOrder(xml, {"<name>one</name>", "<default>true</default>", "<name>two</name>",
                            "<default>false</default>", "<name>three</name>", "<default>false</default>"}));
  // The model is only read.
  EXPECT_EQ(nullptr, config->GetDefaultSignaturePosition());

  ClearPositions(*config);
  config->AddPosition(Position("a", true));
  config->AddPosition(Position("b", true));
  // The rule only fills a gap: with two defaults in the model both are written as true and neither
  // is corrected.
  EXPECT_EQ(2u, Count(Render(*config), "<default>true</default>"));

  ClearPositions(*config);
  // With no position at all there is no first one to mark, and the list becomes an empty element.
  EXPECT_NE(std::string::npos, Render(*config).find("<appearances/>"));
}

TEST_F(ConfigWriter, ListsAreWrittenInOrder) {
  auto config = FactoryDefaults();
  auto* conn = new CRemoteConnDescriptor(false);
  for (const char* name : {"u1", "u2", "u3"}) conn->AddUser(User(name, "pw"));
  config->SetRemoteConnDescriptor(conn);
  // This local name hides the namespace alias fs for the rest of the test.
  auto* fs = config->GetFilestoreProperties();
  auto* disabled = new CDocTypeDscr();
  disabled->SetName("Zero");
  disabled->SetExtension("z");
  // Open mode 0 is written as DISABLED further down, next to the OPEN of the factory's PDF type.
  disabled->SetOpenMode(0);
  fs->AddDoctype(disabled);
  config->GetKodakEngineDescriptor()->SetErrorStrategy(2);

  const std::string xml = Render(*config);
  EXPECT_EQ(3u, Count(xml, "<!--Users for the remote connector-->\n"));
  EXPECT_TRUE(InOrder(xml, {"<name>u1</name>", "<name>u2</name>", "<name>u3</name>"}));
  // ChildNames lists nested elements flat, so each document type shows as
  // filetype,name,extension,mode. The group appears twice: once for the factory's PDF type and
  // once for the type added above.
  EXPECT_EQ(
      "reviewdocuments,opendocuments,probability,doctypes,filetype,name,extension,mode,filetype,name,"
      "extension,mode,",
      ChildNames(xml, "review"));
  EXPECT_TRUE(InOrder(
      xml, {"<filetype>", "<name>PDF Documents</name>", "<!--Document extension-->",
            "<extension>pdf</extension>", "<!--Document open mode: DISABLED, OPEN-->", "<mode>OPEN</mode>",
            "</filetype>", "<filetype>", "<name>Zero</name>", "<mode>DISABLED</mode>", "</filetype>"}));
  // Engines without document types still write an empty list.
  EXPECT_EQ(3u, Count(xml, "<doctypes/>"));
  EXPECT_TRUE(InOrder(xml, {"<kodak>", "<errorstrategy>REJECT_BATCH</errorstrategy>", "</kodak>"}));

  // A connector that exists but has no users writes an empty user list. This differs from a null
  // connector, which is written as an empty <remoteconnector/>.
  config->SetRemoteConnDescriptor(new CRemoteConnDescriptor(false));
  EXPECT_NE(std::string::npos, Render(*config).find("<users/>"));
}

// Needs no fixture: the encoders turn a number into a word on a writer that was never initialised,
// without a file or key.
TEST(ConfigWriterWords, NumbersAndTheirWords) {
  XMLConfigWriter w;
  using Encoder = wxString (XMLConfigWriter::*)(int) const;
  struct Row {
    Encoder encoder;
    int value;
    const char* word;
  };
  // The fallback for a value outside the range differs by encoder. Several answer UNKNOWN, while
  // others fall back to a usable word: digest 7 gives SHA-1, language 5 GERMAN, threshold 9 ALL,
  // constraint 0 NONE and meta file format 7 CSV. A new encoder needs a row for its own fallback.
  const Row rows[] = {
      {&XMLConfigWriter::EncodeOperationMode, 7, "KOFAX_XML"},
      {&XMLConfigWriter::EncodeOperationMode, 9, "UNKNOWN"},
      {&XMLConfigWriter::EncodeCSPMode, 2, "PKCS#12"},
      {&XMLConfigWriter::EncodeCSPMode, -1, "UNKNOWN"},
      {&XMLConfigWriter::EncodeDigestAlgo, 4, "RIPEMD-160"},
      {&XMLConfigWriter::EncodeDigestAlgo, 7, "SHA-1"},
      {&XMLConfigWriter::EncodeLanguage, 2, "POLISH"},
      {&XMLConfigWriter::EncodeLanguage, 5, "GERMAN"},
      {&XMLConfigWriter::EncodeThreshold, 4, "FATAL"},
      {&XMLConfigWriter::EncodeThreshold, 9, "ALL"},
      {&XMLConfigWriter::EncodeLogger, 4, "EVENTLOG"},
      {&XMLConfigWriter::EncodeLogger, 0, "UNKNOWN"},
      {&XMLConfigWriter::EncodeConstraint, 5, "ASK_AT_STARTUP"},
      {&XMLConfigWriter::EncodeConstraint, 0, "NONE"},
      {&XMLConfigWriter::EncodeAutostartCertSearchStrategy, 6, "VALID_FIRST_QESCERT"},
      {&XMLConfigWriter::EncodeAutostartCertSearchStrategy, -1, "CERT_SERIALNUMBER"},
      {&XMLConfigWriter::EncodePasswordEncoding, 1, "base64"},
      {&XMLConfigWriter::EncodePasswordEncoding, 2, "appkey"},
      {&XMLConfigWriter::EncodeMetaFileFormat, 1, "XML"},
      {&XMLConfigWriter::EncodeMetaFileFormat, 0, "CSV"},
      {&XMLConfigWriter::EncodeMetaFileFormat, 7, "CSV"},
      {&XMLConfigWriter::EncodeOpenmode, 1, "OPEN"},
      {&XMLConfigWriter::EncodeOpenmode, 0, "DISABLED"},
      {&XMLConfigWriter::EncodeKofaxErrorStrategy, 1, "REJECT_DOCUMENT"},
      {&XMLConfigWriter::EncodeKofaxErrorStrategy, 2, "REJECT_BATCH"},
      {&XMLConfigWriter::EncodeKodakErrorStrategy, 2, "ABORT_SIGNATURE_SESSION"},
      {&XMLConfigWriter::EncodeSigmode, 81, "BINARY_MODE"},
      {&XMLConfigWriter::EncodeSigmode, 41, "CONVERT_XML"},
      {&XMLConfigWriter::EncodeSigmode, 25, "UNKNOWN"},
      {&XMLConfigWriter::EncodeAddCACertDSSInfosType, 3, "QES"},
      {&XMLConfigWriter::EncodeAddCACertDSSInfosType, 7, "NONE"},
      {&XMLConfigWriter::EncodeSignatureAnchor, 4, "ABS_TOP_RIGHT"},
      {&XMLConfigWriter::EncodeSignatureAnchor, 5, "UNKNOWN"},
      {&XMLConfigWriter::EncodeSignaturePagePosition, 2, "N_PAGE"},
      {&XMLConfigWriter::EncodeSignaturePagePosition, -1, "UNKNOWN"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.word, S((w.*r.encoder)(r.value))) << r.word << " " << r.value;
}

// Breaks the file operations of the document API's writer.
class BrokenRename : public Tollomar::FileSystem {
 public:
  // Left empty, the real rename runs; otherwise the return value of this function stands in for
  // the result of the rename, or its exception passes through.
  std::function<int()> onRename;
  int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to,
               unsigned flags) override {
    return onRename ? onRename() : Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
};

TEST_F(ConfigWriter, FailuresLeaveThePreviousFileAndSayWhy) {
  auto config = FactoryDefaults();
  // A password to code, so that a missing key matters.
  config->GetPKCS12ModuleDescriptor()->SetPassword("p12-secret");
  const std::string previous = "<configuration>previous</configuration>";
  struct Case {
    const char* name;
    std::function<int()> rename;
    // Makes the key file unusable for this case, so that coding the password fails before a rename
    // is due.
    bool badKey;
    const char* level;
    const char* text;
  };
  const Case cases[] = {
      {"rename fails",
       [] {
         // errno is set as a failing system call would set it, because the return value alone
         // carries no reason.
         errno = EIO;
         return -1;
       },
       false, "ERROR", "unable to write config file "},
      {"rename throws", []() -> int { throw std::runtime_error("boom"); }, false, "FATAL",
       "fatal exception while creating config file "},
      {"no key for the passwords", nullptr, true, "ERROR", "unable to write config file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so nothing a failed store leaves behind can influence the next
    // one.
    toltest::TempDir dir("cfgwf");
    const std::string path = dir.file("config.xml");
    toltest::WriteFile(path, previous);
    // A folder where the key file should be: no key can be read or made.
    if (c.badKey) {
      // The key path names a folder, which can be neither read nor created as a file. This also
      // works when the tests run as root, where withdrawn permissions would not stop the access.
      fs::create_directory(dir.file("key"));
      ostrelapi::core::CXMLPasswordCoder::SetKeyFilePath(W(dir.file("key")));
    }
    BrokenRename broken;
    broken.onRename = c.rename;
    bool written = false;
    toltest::LogCapture log;
    {
      // The broken file system is active for the store alone. The scope ends before the checks,
      // and `broken` is declared outside it so that it outlives its use.
      const toltest::FileSystemScope scope(&broken);
      written = Write(*config, path);
    }
    // The key path is shared by the whole process. TearDown resets it only after the last case, so
    // it has to be put back here for the cases in between.
    ostrelapi::core::CXMLPasswordCoder::SetKeyFilePath(W(dir_.file("app.key")));

    EXPECT_FALSE(written);
    // An error that is returned is logged as ERROR and an exception as FATAL; in both cases Write
    // comes back with false instead of throwing, and the message names the path.
    EXPECT_TRUE(log.contains(std::string(c.text) + path, c.level)) << log.all();
    EXPECT_EQ(previous, toltest::ReadFile(path));
  }

  // The folder cannot be made: nothing is written.
  toltest::WriteFile(dir_.file("plain"), "x");
  toltest::LogCapture log;
  const std::string below = dir_.file("plain/sub/config.xml");
  EXPECT_FALSE(Write(*config, below));
  EXPECT_TRUE(log.contains("unable to create config file at " + below, "ERROR")) << log.all();
  EXPECT_EQ("x", toltest::ReadFile(dir_.file("plain")));
}

TEST_F(ConfigWriter, FileIsPrivateAndFoldersAreMadeGroupReadable) {
  auto config = FactoryDefaults();
  // With an empty mask the modes seen below are those the writer asks for. Under a mask such as
  // 077 a folder requested with 0777 would show as 0700 and hide the mistake.
  const mode_t saved = ::umask(0);
  const std::string deep = dir_.file("a/b/c/config.xml");
  // The result is stored first, because ASSERT_TRUE leaves the test at once on failure and would
  // otherwise skip restoring the process-wide mask.
  const bool written = Write(*config, deep);
  ::umask(saved);
  ASSERT_TRUE(written);
  EXPECT_EQ(0600, Mode(deep));
  EXPECT_EQ(0750, Mode(dir_.file("a")));
  // The innermost folder is checked as well as the outermost, since all missing levels are made in
  // one store.
  EXPECT_EQ(0750, Mode(dir_.file("a/b/c")));

  // An existing file is replaced; nothing else is left in its folder.
  fs::create_directories(dir_.file("etc"));
  toltest::WriteFile(file_, "old");
  ::chmod(file_.c_str(), 0644);
  ASSERT_TRUE(Write(*config, file_));
  // The old file had mode 0644, so the new document must not inherit the mode of the file it
  // replaces.
  EXPECT_EQ(0600, Mode(file_));
  EXPECT_NE("old", toltest::ReadFile(file_));
  // Exactly one entry means that no temporary file stays behind after the replacement.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_.file("etc")), fs::directory_iterator()));

  // A bare file name is written in the working folder.
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process; it is put back before the result is checked.
  fs::current_path(dir_.path());
  const bool bare = Write(*config, "bare.xml");
  fs::current_path(cwd);
  EXPECT_TRUE(bare);
  EXPECT_EQ(0600, Mode(dir_.file("bare.xml")));
}

TEST_F(ConfigWriter, FactoryMakesTheWriterAndTheRootStoresItself) {
  // Each call makes a new writer that the caller has to delete; two calls must not share one
  // object.
  Tollomar::Configuration::IConfigWriter* first = ConfigWriterFactory::GetConfigWriter(1);
  Tollomar::Configuration::IConfigWriter* second = ConfigWriterFactory::GetConfigWriter(1);
  ASSERT_NE(nullptr, first);
  EXPECT_NE(first, second);
  EXPECT_NE(nullptr, dynamic_cast<XMLConfigWriter*>(first));
  delete first;
  delete second;
  // Only type 1 yields a writer here; the neighbouring values 0 and 2 give null, which a caller
  // has to check for.
  EXPECT_EQ(nullptr, ConfigWriterFactory::GetConfigWriter(0));
  EXPECT_EQ(nullptr, ConfigWriterFactory::GetConfigWriter(2));

  // A missing configuration file is replaced by the factory defaults (in
  // a folder that exists: a missing folder ends the load, see
  // DaemonConfigOpen).
  ASSERT_EQ(0, mkdir(dir_.file("etc").c_str(), 0750));
  ApplicationContext context("Tollomar", "2.4.0.0", W(dir_.path()));
  context.SetConfigfile(W(file_));
  // Constructing the configuration with a context already loads it, and that load writes the
  // missing file. No explicit store is called.
  CConfiguration config(&context);
  const std::string xml = toltest::ReadFile(file_);
  EXPECT_NE(std::string::npos,
            xml.find("<configuration product=\"Tollomar\" version=\"2.4.0.0\" timestamp="));
  // The default folders are built from the context's home, here the test's own folder, so the path
  // in the file can be predicted.
  EXPECT_NE(std::string::npos, xml.find("<in>" + dir_.path() + "/in</in>"));
  EXPECT_EQ(0600, Mode(file_));
}

}  // namespace

// The factory defaults go only where nothing stands: a file the operator
// puts in place between the load's look and the rename of the defaults is
// kept as it is, and the load fails.
TEST_F(ConfigWriter, FactoryDefaultsNeverReplaceAFileThatAppearedMeanwhile) {
  // Stands in for the operator: it puts the file in place at the last possible moment, after the
  // load has found none and just before the rename.
  struct Appearing : Tollomar::FileSystem {
    std::string target;
    int RenameAt(int fromFolder, const Tollomar::EntryName& from, int toFolder, const Tollomar::EntryName& to,
                 unsigned flags) override {
      // Reacts only to a rename that must not replace and whose new name equals the last part of
      // the target, here "config.xml". Other renames pass through untouched.
      if ((flags & RENAME_NOREPLACE) != 0 && target.substr(target.rfind('/') + 1) == to.str())
        toltest::WriteFile(target, "<operator/>");
      // The real rename still runs, and with this flag it fails because the target now exists. The
      // refusal therefore comes from the system and is not simulated.
      return Tollomar::FileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    }
  } appearing;
  appearing.target = file_;
  ASSERT_EQ(0, mkdir(dir_.file("etc").c_str(), 0750));
  ApplicationContext context("Tollomar", "2.4.0.0", W(dir_.path()));
  context.SetConfigfile(W(file_));
  toltest::LogCapture log;
  // Has to be installed before the configuration is constructed, because the constructor performs
  // the load. It is taken out again before the checks.
  Tollomar::FileSystem* const before = Tollomar::SetFileSystem(&appearing);
  CConfiguration config(&context);
  Tollomar::SetFileSystem(before);
  EXPECT_EQ("<operator/>", toltest::ReadFile(file_));
  EXPECT_FALSE(config.IsMissingFileWritten());
  EXPECT_FALSE(config.GetLoadFailure().empty());
  EXPECT_TRUE(log.contains("a file appeared at " + file_ + " meanwhile", "ERROR")) << log.all();
  // The operator's file is the only entry, so the defaults that could not be put in place were
  // cleaned up.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_.file("etc")), fs::directory_iterator()));
}

}  // namespace writertest::xmlconfigwritertest
