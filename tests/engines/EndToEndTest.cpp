// Documents signed through CBaseEngine::Sign with the real document API,
// verified after signing by the engine and checked by outside tools.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "EngineTestSupport.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignaturePosition.h"
#include "peers/TestPki.h"
#include "peers/TsaServer.h"

namespace enginetest::endtoendtest {

using Tollomar::Configuration::CConfiguration;

namespace {

const toltest::TestPki& Pki() { return toltest::TestPki::Get(); }

// Returns the exit code of openssl, 0 when the signature verifies up to the test CA, with its
// messages in `output`. A non-empty `content` is the document of a detached signature. An empty
// one means the document is inside the signature, and it is then written to `signature` +
// ".content" for the caller to compare. The -binary switch keeps line ends as they are, and
// -purpose any accepts the signer's certificate whatever use it was issued for.
int CmsVerify(const std::string& signature, const std::string& content, std::string* output) {
  std::string command = "openssl cms -verify -binary -inform DER -purpose any -in " +
                        toltest::ShellQuote(signature) + " -CAfile " + toltest::ShellQuote(Pki().ca().cert);
  if (!content.empty())
    command += " -content " + toltest::ShellQuote(content) + " -out /dev/null";
  else
    command += " -out " + toltest::ShellQuote(signature + ".content");
  return toltest::RunCommand(command + " 2>&1", output);
}

// Whether `message` is `said`, each '*' in it standing for any text (the
// document API's wording, in its own language).
bool Says(const std::string& message, const std::string& said) {
  // Without a star the texts must be equal. Otherwise the part before the first star must open the
  // message, and the part after it is tried at each later position by recursion, so several stars
  // work too. For "x (boom) y" and "x * y" the head is "x " and the rest " y" matches at position
  // 8.
  const size_t star = said.find('*');
  if (star == std::string::npos) return message == said;
  const std::string head = said.substr(0, star);
  if (message.compare(0, head.size(), head) != 0) return false;
  // The end position is included so that a star may stand for nothing or for the whole remainder;
  // substr at exactly size() gives an empty string, one further would throw.
  for (size_t at = head.size(); at <= message.size(); ++at)
    if (Says(message.substr(at), said.substr(star + 1))) return true;
  return false;
}

class EndToEnd : public EngineTest {
 public:
  // Signing with checking on, the modes given.
  void Start(int pdfMode, int binaryMode, const std::string& tsaUrl = "") {
    // ASSERT_TRUE can only be used in a function returning void, and a failure leaves this method
    // alone, not the test that called it. Positions are cleared first, so a test that wants a
    // visible signature has to add its own.
    ASSERT_TRUE(StartEngine([=](CConfiguration& c) {
      ClearPositions(c);
      c.GetSignatureMode()->SetCheckSignature(true);
      c.GetSignatureMode()->SetPDFMode(pdfMode);
      c.GetSignatureMode()->SetBinaryMode(binaryMode);
      c.GetPDFSignatureAttributes()->SetTimestampURL(W(tsaUrl));
    }));
  }
  // Returns what Sign returns, 1 for a signed document. The task lives only for this call, while
  // the result belongs to the caller and can be examined afterwards.
  int SignOne(const std::string& name, SignResultDescriptor* result) {
    std::unique_ptr<CTaskDescriptor> task = Task(name, "");
    return engine->Sign(task.get(), result);
  }
};

}  // namespace

TEST_F(EndToEnd, PdfSignatureIsValidForPdfsig) {
  Start(20, 10);
  WritePdf(In("invoice.pdf"));
  SignResultDescriptor result;
  ASSERT_EQ(1, SignOne("invoice.pdf", &result)) << toltest::ReadFile(In("invoice.pdf")).size();
  EXPECT_EQ(12, result.GetSigResult());
  EXPECT_EQ((std::vector<int>{10303, 10221, 10407, 10398, 10302}), Ids());
  std::string report;
  // The exit code is not looked at, the report decides. pdfsig reports the signature itself and
  // the trust in its certificate on separate lines, and only the first is tested here, so the test
  // CA need not be known to pdfsig.
  toltest::RunCommand("pdfsig " + toltest::ShellQuote(Out("invoice.pdf")) + " 2>&1", &report);
  EXPECT_NE(std::string::npos, report.find("Signature is Valid.")) << report;
  EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(EndToEnd, DetachedAndEnvelopingSignaturesVerifyWithOpenssl) {
  struct Case {
    int binaryMode;
    std::string output;
    int sigResult;
  };
  // Mode 10 leaves the document out of the signature (.p7s, result 13), mode 11 puts it inside
  // (.p7m, result 12).
  for (const Case& c : {Case{10, "note.txt.p7s", 13}, Case{11, "note.txt.p7m", 12}}) {
    SCOPED_TRACE(c.output);
    // The second row needs an engine with another binary mode, so the first one is taken down
    // before Start builds the next.
    core.reset();
    engine = nullptr;
    Start(20, c.binaryMode);
    toltest::WriteFile(In("note.txt"), "line one\nline two\n");
    SignResultDescriptor result;
    ASSERT_EQ(1, SignOne("note.txt", &result));
    EXPECT_EQ(c.sigResult, result.GetSigResult());
    EXPECT_EQ((std::vector<int>{10303, 10221, 10301, 10398, 10302}), Ids());
    std::string output;
    const bool detached = c.binaryMode == 10;
    // The detached signature is checked against the document in the input folder, so this also
    // relies on signing having left it there unchanged.
    EXPECT_EQ(0, CmsVerify(Out(c.output), detached ? In("note.txt") : "", &output)) << output;
    if (!detached) {
      EXPECT_EQ("line one\nline two\n", toltest::ReadFile(Out(c.output) + ".content"));
    }
    // Only the signature file goes to the output; no copy of the document is put beside it.
    EXPECT_FALSE(toltest::PathExists(Out("note.txt")));
  }
}

TEST_F(EndToEnd, TimeStampOnlyVerifiesWithOpensslTs) {
  // Made before Start because the engine's settings need its address, and kept until the end of
  // the test because the stamp is fetched while signing.
  toltest::TsaServer tsa(Pki());
  Start(20, 50, tsa.url());
  toltest::WriteFile(In("data.bin"), "payload to stamp\n");
  SignResultDescriptor result;
  ASSERT_EQ(1, SignOne("data.bin", &result));
  EXPECT_EQ(12, result.GetSigResult());
  // The last event is 10363 here, where the signing tests above end with 10302.
  EXPECT_EQ((std::vector<int>{10303, 10221, 10301, 10398, 10363}), Ids());
  std::string output;
  // openssl hashes the document anew and compares the result with the hash inside the stamp, then
  // checks the stamp's signer up to the test CA. A stamp made over other bytes would fail.
  EXPECT_EQ(0, toltest::RunCommand("openssl ts -verify -data " + toltest::ShellQuote(In("data.bin")) +
                                       " -in " + toltest::ShellQuote(Out("data.bin.tsr")) + " -CAfile " +
                                       toltest::ShellQuote(Pki().ca().cert) + " 2>&1",
                                   &output))
      << output;
}

// Whatever keeps a visible signature from being drawn (an appearance that
// does not load at the start or that others may change, a background image
// others may change, one of the service's own files or no image at all, a
// task's position file missing, a position the document has no page for),
// the invisible signature made instead keeps its time stamp, and the
// events say so.
TEST_F(EndToEnd, InvisibleFallbackKeepsTheTimeStamp) {
  toltest::TsaServer tsa(Pki());
  struct Case {
    const char* name;
    int pdfMode;
    // Points into strings declared further down, such as openAppearance, which therefore have to
    // outlive the table and stay unchanged.
    const char* appearance;  // the default position's definition; null: none
    const char* taskPosition;  // in the home; null: none
    std::vector<int> fallbackEvents;
    // Compared with Says, so a '*' stands for any text. When empty, only the event numbers are
    // checked.
    std::string said;  // an event's text besides
  };
  const std::string data = toltest::TestDataDir() + "/engines/";
  toltest::TempDir open("tol-e2e-open");
  const std::string openAppearance = open.file("appearance.xml");
  toltest::WriteFile(openAppearance, toltest::ReadFile(toltest::TestDataDir() + "/config/appearance/logo-good.xml"));
  // The mode is set by chmod because the umask would take bits away from one given at creation;
  // the expected message quotes 0666.
  ASSERT_EQ(0, chmod(openAppearance.c_str(), 0666));
  // An appearance of the service's whose background image others may
  // change.
  toltest::TempDir shared("tol-e2e-image");
  // Here only the image gets the open mode, not the appearance file. The row can then fail for the
  // image alone, and its message has to name the image.
  const std::string sharedAppearance = shared.file("appearance.xml");
  toltest::WriteFile(sharedAppearance,
                     toltest::ReadFile(toltest::TestDataDir() + "/config/appearance/logo-good.xml"));
  const std::string sharedImage = shared.file("logo.png");
  toltest::WriteFile(sharedImage, toltest::ReadFile(toltest::TestDataDir() + "/config/appearance/logo.png"));
  ASSERT_EQ(0, chmod(sharedImage.c_str(), 0666));
  // Task positions whose background is the configuration (a file of the
  // service's in the home, a folder a position's image may lie in) and a
  // file that is no image.
  const auto positionWith = [&](const std::string& name, const std::string& background) {
    // The fixture asks for page 2, which the document lacks. It is changed to the first page so
    // that the background is the only thing left to prevent drawing. Both searched strings must
    // stand in position.xml exactly as written here.
    std::string text = toltest::ReadFile(data + "position.xml");
    const std::string page = "<page id=\"number\" pagenumber=\"2\"/>";
    const std::string appearance = "<signatureappearance width=\"200\" height=\"60\">";
    text.replace(text.find(page), page.size(), "<page id=\"first\"/>");
    text.insert(text.find(appearance) + appearance.size(),
                "\n    <background>" + background + "</background>");
    toltest::WriteFile(home.file(name), text);
  };
  // The position file names this as plain "junk.png", while the expected message gives the full
  // path in the home, so the test also covers how a relative name is resolved.
  toltest::WriteFile(home.file("junk.png"), "no image at all");
  const std::string ownImage = S(context.GetConfigfile());
  const Case cases[] = {
      {"appearance not loaded at the start", 23, "/nonexistent/appearance.xml", nullptr, {10209}, ""},
      {"appearance others may change",
       23,
       openAppearance.c_str(),
       nullptr,
       {10209},
       "The file " + openAppearance +
           " is not used: users other than the service user may change it (every user may write it (mode "
           "0666))."},
      {"task's position file missing", 21, nullptr, "none.xml", {10209}, ""},
      {"no page for the task's position", 21, nullptr, "position.xml", {10385, 10364}, ""},
      {"background image others may change",
       23,
       sharedAppearance.c_str(),
       nullptr,
       {},
       "The background image " + sharedImage +
           " of the visible signature is not used (users other than the service user may change it (every "
           "user may "
           "write it (mode 0666))); the signature is made invisible."},
      {"task's background one of the service's own files",
       21,
       nullptr,
       "own-image.xml",
       {},
       "The background image " + ownImage +
           " of the visible signature is not used (it is one of the service's own files); the signature is "
           "made "
           "invisible."},
      {"task's background no image",
       21,
       nullptr,
       "junk-image.xml",
       {10364},
       "The background image " + home.file("junk.png") + " of the visible signature is not used (* (" +
           home.file("junk.png") +
           " is neither a PNG, a JPEG nor a TIFF image)); the signature is made invisible."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.reset();
    engine = nullptr;
    // Checking is on, so a fallback signature must also pass the engine's own verification before
    // Sign returns 1.
    ASSERT_TRUE(StartEngine([&](CConfiguration& config) {
      ClearPositions(config);
      config.GetSignatureMode()->SetCheckSignature(true);
      config.GetSignatureMode()->SetPDFMode(c.pdfMode);
      config.GetPDFSignatureAttributes()->SetTimestampURL(W(tsa.url()));
      config.GetPDFSignatureAttributes()->SetAddDSSInfos(true);
      if (c.appearance != nullptr) {
        auto* position = new Tollomar::Configuration::CSignaturePosition();
        position->setDefault(true);
        position->setDefinition(c.appearance);
        config.AddPosition(position);
      }
    }));
    WritePdf(In("invoice.pdf"));
    std::unique_ptr<CTaskDescriptor> task = Task("invoice.pdf", "");
    if (c.taskPosition != nullptr) {
      // The name "none.xml" matches none of these three cases, so that file is never written
      // although the task names it, which is what its row is about.
      if (std::string(c.taskPosition) == "position.xml")
        toltest::WriteFile(home.file(c.taskPosition), toltest::ReadFile(data + c.taskPosition));
      if (std::string(c.taskPosition) == "own-image.xml") positionWith(c.taskPosition, ownImage);
      if (std::string(c.taskPosition) == "junk-image.xml") positionWith(c.taskPosition, "junk.png");
      task->setSignPosFilename(W(home.file(c.taskPosition)));
    }
    SignResultDescriptor result;
    // A signature that could not be drawn still counts as success: the document is signed, only
    // invisibly.
    ASSERT_EQ(1, engine->Sign(task.get(), &result));
    EXPECT_EQ(12, result.GetSigResult());
    // An appearance that cannot be used may be reported at the start and a task's position only
    // while signing, so both lists are searched together. The rows differ in their other events,
    // hence a search instead of a comparison of whole lists.
    std::vector<int> ids = startEvents;
    for (int id : Ids()) ids.push_back(id);
    for (int id : c.fallbackEvents) EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), id)) << id;
    if (!c.said.empty()) {
      bool found = false;
      for (const Event& e : startEventRecords) found = found || Says(e.message, c.said);
      for (const Event& e : recorder.All()) found = found || Says(e.message, c.said);
      EXPECT_TRUE(found) << c.said;
    }
    // Drawn by none: the field is invisible, no image went into the PDF.
    const std::string drawn = toltest::ReadFile(Out("invoice.pdf"));
    // The same text is found in the next test when the image is drawn, so its absence here means
    // something.
    EXPECT_EQ(std::string::npos, drawn.find("/Subtype /Image"));
    // Told as signed with a time stamp; never that the time stamp is missing.
    EXPECT_EQ(10466, Ids().back());
    for (const Event& e : recorder.All())
      EXPECT_EQ(std::string::npos, e.message.find("no signature time stamp")) << e.message;
    // The signature time stamp attribute (id-aa-timeStampToken) in the
    // signature's hex-coded CMS.
    std::string signedPdf = toltest::ReadFile(Out("invoice.pdf"));
    // The hex digits may be written in either case, so the whole copy is put in capitals before
    // the search. The case-sensitive image search above uses its own copy.
    std::transform(signedPdf.begin(), signedPdf.end(), signedPdf.begin(), ::toupper);
    EXPECT_NE(std::string::npos, signedPdf.find("060B2A864886F70D010910020E"));
    std::string report;
    toltest::RunCommand("pdfsig " + toltest::ShellQuote(Out("invoice.pdf")) + " 2>&1", &report);
    EXPECT_NE(std::string::npos, report.find("Signature is Valid.")) << report;
  }
}

// The configuration's background image is read once, through the trusted-
// file check, and handed to the document API as bytes: the service's own is
// drawn; one others may change is not used, and the signature is made
// invisible instead of failing.
TEST_F(EndToEnd, ConfiguredBackgroundIsReadThroughTheTrustCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // The three rows differ only in the image's mode and owner. In the last one nobody but user
  // 65534 may write the file, and root could read it, yet it is refused: its owner could still
  // change it.
  const struct {
    mode_t mode;
    uid_t owner;
    const char* why;  // null: drawn
  } cases[] = {{0644, 0, nullptr},
               {0666, 0, "every user may write it (mode 0666)"},
               {0600, 65534, "it belongs to user 65534"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why == nullptr ? "ours" : c.why);
    toltest::TempDir folder("tol-e2e-logo");
    const std::string appearance = folder.file("appearance.xml");
    toltest::WriteFile(appearance, toltest::ReadFile(toltest::TestDataDir() + "/config/appearance/logo-good.xml"));
    const std::string image = folder.file("logo.png");
    toltest::WriteFile(image, toltest::ReadFile(toltest::TestDataDir() + "/config/appearance/logo.png"));
    ASSERT_EQ(0, chown(image.c_str(), c.owner, 0));
    // Set explicitly for each row, since the mode left by WriteFile depends on the umask and the
    // first row needs exactly 0644.
    ASSERT_EQ(0, chmod(image.c_str(), c.mode));
    core.reset();
    engine = nullptr;
    ASSERT_TRUE(StartEngine([&](CConfiguration& config) {
      ClearPositions(config);
      config.GetSignatureMode()->SetCheckSignature(true);
      config.GetSignatureMode()->SetPDFMode(22);
      auto* position = new Tollomar::Configuration::CSignaturePosition();
      position->setDefault(true);
      position->setDefinition(W(appearance));
      config.AddPosition(position);
    }));
    WritePdf(In("invoice.pdf"));
    SignResultDescriptor result;
    ASSERT_EQ(1, SignOne("invoice.pdf", &result));
    EXPECT_EQ(12, result.GetSigResult());
    // Checks both directions: the image must be in the PDF when it was accepted and must be
    // missing when it was refused.
    EXPECT_EQ(c.why == nullptr, toltest::ReadFile(Out("invoice.pdf")).find("/Subtype /Image") != std::string::npos);
    bool told = false;
    // Only the events of the start are searched, so the refusal has to be told before the first
    // document arrives. The inner choice of "" keeps a null `why` from being made into a string;
    // in that row the message must not appear at all.
    for (const Event& e : startEventRecords)
      told = told || e.message == "The background image " + image +
                                      " of the visible signature is not used (users other than the service user "
                                      "may change it (" +
                                      (c.why != nullptr ? c.why : "") + ")); the signature is made invisible.";
    EXPECT_EQ(c.why != nullptr, told);
    std::string report;
    toltest::RunCommand("pdfsig " + toltest::ShellQuote(Out("invoice.pdf")) + " 2>&1", &report);
    EXPECT_NE(std::string::npos, report.find("Signature is Valid.")) << report;
  }
}

TEST_F(EndToEnd, TamperedWorkFileFailsTheCheckAndNeverReachesTheDestination) {
  // The second function runs on the engine while it is being set up, so the scripted API is in
  // place before any document is signed.
  ASSERT_TRUE(StartEngine(
      [](CConfiguration& c) {
        ClearPositions(c);
        c.GetSignatureMode()->SetCheckSignature(true);
        c.GetSignatureMode()->SetPDFMode(20);
      },
      [this](TestEngine& e) {
        api = new ScriptedApi();
        // The real signature, then one byte of the signed page changed.
        api->afterRealSign = [](const wxString& target) {
          // Runs between signing and the engine's check. The byte at offset 11 of "Invoice 4711"
          // is its last digit, so the page then reads 4712. The length stays the same, which keeps
          // the PDF's offsets and the signed byte range intact, and only the hash of the content
          // can give the change away.
          std::string bytes = toltest::ReadFile(S(target));
          const size_t at = bytes.find("Invoice 4711");
          ASSERT_NE(std::string::npos, at);
          bytes[at + 11] = '2';
          toltest::WriteFile(S(target), bytes);
        };
        e.SetDocumentApi(api);
      }));
  WritePdf(In("invoice.pdf"));
  SignResultDescriptor result;
  EXPECT_EQ(3, SignOne("invoice.pdf", &result));
  EXPECT_EQ(22, result.GetSigResult());
  EXPECT_EQ(1, engine->GetTotalFailed());
  const std::vector<int> ids = Ids();
  // Guards the accesses below: with fewer events, ids[0], ids[1] or back() could reach past the
  // end.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(10303, ids[0]);
  EXPECT_EQ(10221, ids[1]);
  // Either event is accepted as the final report of the failure; what matters is that the attempt
  // does not end with a signed event such as 10302.
  EXPECT_TRUE(ids.back() == 10406 || ids.back() == 10300) << ids.back();
  EXPECT_FALSE(toltest::PathExists(Out("invoice.pdf")));
  // The signed but damaged work file goes with the attempt.
  EXPECT_TRUE(WorkFiles().empty());
}

}  // namespace enginetest::endtoendtest
