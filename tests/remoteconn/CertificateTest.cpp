// GETCERTS, SELECTCERT and SIGNERCERT on the local road (the PKCS#12
// signer, a card with a plain and a qualified signer) and on the connector
// road (a connector stand-in through the factory's seam).
#include <gtest/gtest.h>

#include <algorithm>

#include "RemoteConnTestSupport.h"
#include "core/CMsg.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CSmartcardModule.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "peers/TestPki.h"

using namespace rctest;
using Tollomar::Configuration::CConfiguration;

namespace {

// Empty parts are kept, so "a||b" split at "|" gives "a", "" and "b", and text that ends in the
// separator gets an empty last part. The field counts below rely on this. The separator must not
// be empty, since find would then match at start for ever.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// The expected value comes from the library's own certificate class, fed with the identity's DER
// file, so it has the same letter case and form as a fingerprint in a reply.
std::string Fingerprint(const toltest::TestPki::Identity& identity) {
  const std::string der = toltest::ReadFile(identity.der);
  ostrelapi::core::CCertRaw cert(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  return S(cert.getHashSHA1());
}

std::string Lower(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

class Certificates : public ::testing::Test {
 protected:
  // The configuration has to be set before the service starts, and the session is taken from the
  // running service. A test that wants other settings calls service.StopCore() first and then
  // Start again, which also replaces the session.
  void Start(const std::function<void(CConfiguration&)>& change = nullptr) {
    service.Configure(change);
    service.Start(/*fakeEngine=*/true);
    session = service.LoggedOn();
  }
  std::string Run(const std::string& line) { return service.Run(session, line); }
  // The certificate lines of a list reply.
  std::vector<std::string> Lines(const std::string& reply) {
    std::vector<std::string> lines = Split(reply, "\r\n");
    std::vector<std::string> out;
    // The first two lines are the status and the count, so the certificates begin at index 2. A
    // reply with fewer lines, such as an error, gives an empty list, and a missing end marker
    // stops the loop at the last line.
    for (size_t i = 2; i < lines.size() && lines[i] != " CERTIFICATE-LIST-END"; ++i) out.push_back(lines[i]);
    return out;
  }
  // All three settings are needed to reach a connector: with activation alone the commands fail
  // before one is made, as RemoteRoadWithoutLoginOrConnector shows.
  static void RemoteOn(CConfiguration& c) {
    c.GetRemoteSignDescriptor()->SetActivated(true);
    c.GetRemoteSignDescriptor()->SetUser("remote-user");
    c.GetRemoteSignDescriptor()->SetPassword("remote-secret");
  }

  Service service;
  CmdSession session;
};

}  // namespace

TEST_F(Certificates, LocalLinesByInterfaceType) {
  const std::string fingerprint = Fingerprint(toltest::TestPki::Get().emailSigner());
  const std::string serial = toltest::TestPki::Get().emailSigner().serial;
  // The interface type is part of the configuration, so each round starts the service anew and
  // stops it at the end.
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    Start([type](CConfiguration& c) { c.GetRemoteConnDescriptor()->SetInterfaceType(type); });
    const std::string reply = Run("GETCERTS");
    // The PKCS#12 file holds the signer and its CA.
    ASSERT_EQ(0u, reply.find("100 \t SUCCESS\r\n2 CERTIFICATES AVAILABLE\r\n")) << reply;
    EXPECT_NE(std::string::npos, reply.find("\r\n CERTIFICATE-LIST-END\r\n"));
    const std::vector<std::string> lines = Lines(reply);
    // Asserted, not just expected, because lines[0] is read next.
    ASSERT_EQ(2u, lines.size());
    const std::vector<std::string> fields = Split(lines[0], "|");
    // Type 2 adds a tenth field at index 9: "0" for this signer, "1" for the qualified one in the
    // card test. Types 0 and 1 share the nine fields and differ in how the name at index 2 is
    // written.
    ASSERT_EQ(type == 2 ? 10u : 9u, fields.size()) << lines[0];
    EXPECT_EQ(serial, fields[0]);
    EXPECT_EQ(fingerprint, fields[1]);
    EXPECT_EQ(type == 1 ? "[AES] Mail Signer - Tollomar Test CA" : "Mail Signer", fields[2]);
    if (type == 2) {
      EXPECT_EQ("0", fields[9]);
    }
    service.StopCore();
  }
}

TEST_F(Certificates, SelectByFingerprintInAnyCase) {
  Start();
  const std::string fingerprint = Fingerprint(toltest::TestPki::Get().emailSigner());
  // This must run before the successful SELECTCERT below, because a selection stays with the
  // session.
  EXPECT_EQ(Processed(302, "LIFECYCLE-ERROR", "NO CERTIFICATE SELECTED"), Run("SIGNERCERT"));
  EXPECT_EQ(Processed(301, "SYNTAX-WRONG", "A CERTIFICATE FINGERPRINT MUST BE GIVEN"), Run("SELECTCERT"));
  EXPECT_EQ(Processed(300, "UNRECOGNIZED-COMMAND", "CERTIFICATE NOT FOUND"), Run("SELECTCERT 00FF"));
  // Both the verb and the fingerprint are sent in lower case, while the reply gives the
  // fingerprint in the form of the list.
  EXPECT_EQ(Processed(100, "SUCCESS", "SELECTED " + fingerprint), Run("selectcert " + Lower(fingerprint)));
  // Exactly one event: the two failed selections above left none of this kind.
  EXPECT_EQ(1u, service.events.With("was selected for signing").size());
  const std::string signer = Run("SIGNERCERT");
  EXPECT_EQ(0u, signer.find("100 \t SUCCESS\r\n" + toltest::TestPki::Get().emailSigner().serial + "|" + fingerprint));
  // Also while the session runs.
  Run("START");
  EXPECT_EQ(signer, Run("SIGNERCERT"));
}

TEST_F(Certificates, QualifiedOnlyFilterOnACard) {
  std::string reader;
  // The reader is found by the name of its card, so the test does not depend on the order of the
  // readers. If several match, the last one is used.
  for (int i = 0; i < ostrelapi::core::CSignatureProvider::getNumReaders(); ++i)
    if (S(ostrelapi::core::CSmartcardModule::getSmartCardName(i)) == "tol-multi")
      reader = S(ostrelapi::core::CSignatureProvider::getReaderName(i));
  ASSERT_FALSE(reader.empty());
  const auto card = [&](CConfiguration& c) {
    c.SetCSPMode(1);
    c.GetCSPModuleDescriptor()->SetName(W(reader));
    // Type 2 is chosen for its tenth field, which the last check of this test reads.
    c.GetRemoteConnDescriptor()->SetInterfaceType(2);
  };
  Start(card);
  const std::vector<std::string> all = Lines(Run("GETCERTS"));
  // The baseline for the filter: with at least two certificates on the card, the single line
  // expected later shows that some were left out.
  EXPECT_GE(all.size(), 2u);
  service.StopCore();
  Start([&](CConfiguration& c) {
    // The card settings come first and the filter is added to them, so the two runs differ in that
    // one setting.
    card(c);
    c.SetDisplayQualifiedCertsOnly(true);
  });
  const std::vector<std::string> qualified = Lines(Run("GETCERTS"));
  ASSERT_EQ(1u, qualified.size());
  EXPECT_EQ(Fingerprint(toltest::TestPki::Get().qcSigner()), Split(qualified[0], "|")[1]);
  EXPECT_EQ("1", Split(qualified[0], "|")[9]);
}

TEST_F(Certificates, RemoteListingAndSelection) {
  ConnectorSeam seam;
  const std::string der = toltest::ReadFile(toltest::TestPki::Get().signer().der);
  // One entry for each case: a readable certificate with its id in lower case, an entry without
  // certificate data, and one whose data cannot be parsed.
  seam.script.certs = {{"aa11", "Remote One", der}, {"BB22", "Remote Two", ""}, {"CC33", "Broken", "not a cert"}};
  Start(RemoteOn);
  const std::string reply = Run("GETCERTS");
  ASSERT_EQ(0u, reply.find("100 \t SUCCESS\r\n3 CERTIFICATES AVAILABLE\r\n")) << reply;
  const std::vector<std::string> lines = Lines(reply);
  ASSERT_EQ(3u, lines.size());
  // The first 21 characters are the fixed start, "0A|", "AA11|" and "Plain Signer|" (3 + 5 + 13).
  // The id is turned to upper case, and the name comes from the certificate instead of "Remote
  // One".
  EXPECT_EQ("0A|AA11|Plain Signer|", lines[0].substr(0, 21));
  // Without certificate data the entry is still listed, with the connector's display name at index
  // 4 and 5. Data that cannot be parsed, as in the next line, is treated the same way.
  EXPECT_EQ("0A|BB22|Remote CA|Remote CA|Remote Two|Remote Two|64||", lines[1]);
  EXPECT_EQ("0A|CC33|Remote CA|Remote CA|Broken|Broken|64||", lines[2]);
  // Checked before any SELECTCERT, which asks the connector for the list again and would add to
  // the calls.
  EXPECT_EQ((std::vector<std::string>{"GetVersion", "GetCertificates"}), seam.script.calls);

  EXPECT_EQ(Processed(100, "SUCCESS", "SELECTED BB22"), Run("SELECTCERT bb22"));
  ASSERT_NE(nullptr, service.core().GetRemoteSignCertInfo());
  EXPECT_EQ(Processed(100, "SUCCESS", lines[1]), Run("SIGNERCERT"));
  // START takes the held remote description.
  EXPECT_EQ(Processed(100, "SUCCESS", "SESSION STARTED"), Run("START"));
  Run("STOP");

  EXPECT_EQ(Processed(300, "UNRECOGNIZED-COMMAND", "CERTIFICATE NOT FOUND"), Run("SELECTCERT FFFF"));
  // A failed selection also drops the earlier one: BB22 was held until now, and both the
  // certificate and the login are gone.
  EXPECT_EQ(nullptr, service.core().GetRemoteSignCertInfo());
  EXPECT_EQ(nullptr, service.core().GetRemoteSignLogin());

  seam.script.listError = 7;
  // The message holds a line break and a tab. Unescaped, its second half would read as a reply
  // line of its own with status 200, so the replies must show the control characters as backslash
  // sequences.
  seam.script.errorMessage = "gateway\r\n200 \t fake";
  EXPECT_EQ(Processed(200, "ERROR", "gateway\\r\\n200 \\t fake"), Run("SELECTCERT BB22"));
  // The same connector failure has a different status for each verb: 200 for SELECTCERT, 501 for
  // GETCERTS.
  EXPECT_EQ(Processed(501, "UNKNOWN", "gateway\\r\\n200 \\t fake"), Run("GETCERTS"));
  seam.script.versionError = 3;
  EXPECT_EQ(Processed(200, "ERROR", "gateway\\r\\n200 \\t fake"), Run("SELECTCERT BB22"));
}

TEST_F(Certificates, RemoteRoadWithoutLoginOrConnector) {
  Start([](CConfiguration& c) { c.GetRemoteSignDescriptor()->SetActivated(true); });
  {
    ConnectorSeam seam;
    EXPECT_EQ(Processed(200, "ERROR", "ERROR ON GET CERTIFICATES FROM REMOTESIGN API"), Run("GETCERTS"));
    EXPECT_EQ(Processed(200, "ERROR", "ERROR ON GET CERTIFICATES FROM REMOTESIGN API"), Run("SELECTCERT AA"));
    // The missing login is noticed before the factory is asked, so no connector was made.
    EXPECT_EQ(0, seam.script.made);
  }
  service.StopCore();
  // No connector for the type (the seam is gone, no dialect in this build).
  Start([](CConfiguration& c) {
    RemoteOn(c);
    c.GetRemoteSignDescriptor()->SetConnectorType(2);
  });
  EXPECT_EQ(Processed(501, "UNKNOWN", "ERROR ON GET CERTIFICATES FROM REMOTESIGN API"), Run("GETCERTS"));
  EXPECT_EQ(Processed(300, "UNRECOGNIZED-COMMAND", "CERTIFICATE NOT FOUND"), Run("SELECTCERT AA"));
}

TEST_F(Certificates, NoSelectionModeShowsThePlaceholder) {
  ConnectorSeam seam;
  // No user or password is set here: the placeholder needs no login.
  Start([](CConfiguration& c) {
    c.GetRemoteSignDescriptor()->SetActivated(true);
    c.GetRemoteSignDescriptor()->SetNoCertSelection(true);
    c.GetRemoteSignDescriptor()->SetSignatureType(2);
    c.SetOperationMode(2);
  });
  const std::string reply = Run("GETCERTS");
  ASSERT_EQ(0u, reply.find("100 \t SUCCESS\r\n1 CERTIFICATES AVAILABLE\r\n")) << reply;
  const std::vector<std::string> fields = Split(Lines(reply)[0], "|");
  ASSERT_EQ(9u, fields.size());
  EXPECT_EQ("1", fields[0]);
  EXPECT_EQ("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", fields[1]);
  EXPECT_EQ("Remotesign subject (ADVANCED @ SIGNME)", fields[2]);
  EXPECT_EQ("Remotesign issuer (SIGNME)", fields[4]);
  EXPECT_EQ("64", fields[6]);
  // The argument is not looked up, yet a remote certificate is held afterwards, which is what
  // SIGNERCERT answers with below.
  EXPECT_EQ(Processed(100, "SUCCESS", "THERE IS NO CERTIFICATE SELECTION NECESSARY"), Run("SELECTCERT anything"));
  ASSERT_NE(nullptr, service.core().GetRemoteSignCertInfo());
  EXPECT_EQ(2, service.core().GetRemoteSignCertInfo()->GetCertType());
  EXPECT_EQ(0u, Run("SIGNERCERT").find("100 \t SUCCESS\r\n1|FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF|"));
}
