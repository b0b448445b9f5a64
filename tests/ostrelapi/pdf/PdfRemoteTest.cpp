// Remote signatures: prepare a work file whose hash is the signed digest,
// sign that hash outside the engine, complete.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PdfTestSupport.h"
#include "ostrelapi/pdf/PdfRemoteSigner.h"
#include "ostrelapi/pdf/PdfVerifier.h"

namespace pdftest::pdfremotetest {

using namespace ostrelapi::pdf;

namespace {

// Pairs the work file's path with what its preparation returned. Completion wants both: the path
// to find the file and its record, and the reserved size and position repeated back unchanged.
struct Prepared {
  std::string work;
  RemotePreparation prep;
};

// Prepares the input of the given kind as kind.work in dir, so a second call with the same kind in
// the same folder writes to the same path. With signerKnown false the engine gets empty
// certificate bytes, which stands for a signer not yet known. A reserved value of 0 leaves the
// size to the engine, and the round trip test expects DefaultReservedSize() for it.
Prepared Prepare(const toltest::TempDir& dir, const std::string& kind, int hashAlgo = kHashSha256,
                 std::uint32_t reserved = 0, bool signerKnown = true, const std::string& name = "") {
  Prepared p;
  p.work = dir.file(kind + ".work");
  PdfSignOptions o;
  o.hashAlgo = hashAlgo;
  o.reason = "Remote";
  o.signerName = name;
  Result r = PdfRemoteSigner::Prepare(MakeInput(dir, kind), p.work, o,
                                      signerKnown ? TestPki::Get().signerCertDer : Bytes(), reserved, &p.prep,
                                      ostrelapi::core::StopToken::Never());
  // An ASSERT would not compile in a function that returns a value, so a failed preparation is
  // only recorded here and the caller goes on with whatever p holds.
  EXPECT_TRUE(r.ok()) << r.message;
  return p;
}

// With a null pointer i2d_X509 allocates the buffer itself, so it has to go back through
// OPENSSL_free after the copy. A negative length, its error result, gives empty bytes.
Bytes CertificateDer(X509* cert) {
  unsigned char* out = nullptr;
  const int length = i2d_X509(cert, &out);
  Bytes der(out, out + (length > 0 ? length : 0));
  OPENSSL_free(out);
  return der;
}

// Plays the outside signing service: it sees only the digest, never the PDF, and returns a CMS
// that carries the CA certificate along with the signer's.
Bytes SignHash(const Bytes& digest, int hashAlgo) {
  const TestPki& pki = TestPki::Get();
  return MakeCms(digest, hashAlgo, pki.signer, pki.signerKey, pki.ca);
}

}  // namespace

TEST(PdfRemote, RoundTripProducesAValidSignature) {
  toltest::TempDir dir("pdfremote");
  // The three kinds differ in how the existing file is built: a plain cross-reference table, a
  // cross-reference stream, and a file that already has a signature.
  for (const std::string kind : {"classic", "xrefstream", "signed"}) {
    for (int algo : {kHashSha256, kHashSha512}) {
      SCOPED_TRACE(kind + " " + HashAlgoName(algo));
      Prepared p = Prepare(dir, kind, algo);
      // Prepare() was called with a reservation of 0, so the size reported back must be the
      // engine's default.
      EXPECT_EQ(PdfSigner::DefaultReservedSize(), p.prep.reservedSize);
      // The digest is the hash of the whole work file, as an outsider sees it.
      const Bytes digest = FileHash(p.work, algo);
      EXPECT_EQ(digest, p.prep.digest);
      EXPECT_TRUE(toltest::PathExists(PdfRemoteSigner::RecordPath(p.work)));
      // The CMS is made from the digest computed here from the file on disk, so the round trip
      // does not depend on the digest the engine reported.
      Result r = PdfRemoteSigner::Complete(p.work, SignHash(digest, algo), p.prep.reservedSize,
                                           p.prep.position, ostrelapi::core::StopToken::Never());
      ASSERT_TRUE(r.ok()) << r.message;
      std::string report = PdfSig(p.work);
      // The "signed" input brings one signature of its own, which must stay valid next to the new
      // one: 1 + 1 = 2. The other kinds start with none.
      EXPECT_EQ(kind == "signed" ? 2 : 1, ValidSignatureCount(report)) << report;
      EXPECT_NE(std::string::npos, report.find("Signer Certificate Common Name: Test Signer"));
      EXPECT_TRUE(QpdfCheckClean(p.work));
      // The record lives from preparation to successful completion. Once it is gone, the same CMS,
      // size and position are answered with kErrRemoteState below.
      EXPECT_FALSE(toltest::PathExists(PdfRemoteSigner::RecordPath(p.work)));
      // A second completion has nothing to complete.
      EXPECT_EQ(kErrRemoteState,
                PdfRemoteSigner::Complete(p.work, SignHash(digest, algo), p.prep.reservedSize,
                                          p.prep.position, ostrelapi::core::StopToken::Never())
                    .code);
    }
  }
}

// Runs all refusals against one prepared work file and then completes that same file. This only
// works if a refusal leaves both the work file and its record as they were.
TEST(PdfRemote, CompletionRefusesAnythingElse) {
  toltest::TempDir dir("pdfremote");
  Prepared p = Prepare(dir, "classic");
  const Bytes good = SignHash(p.prep.digest, kHashSha256);
  const TestPki& pki = TestPki::Get();
  // One flipped bit gives a digest of the right length, so the CMS made from it is well formed and
  // differs only in what it signs.
  Bytes otherHash = p.prep.digest;
  otherHash[0] ^= 1;
  // Snapshot of the prepared file. It is compared after each refusal and written back after the
  // deliberate change further down.
  const Bytes before = ReadBytes(p.work);
  // Each row gives a CMS, the size and position claimed for it, and the expected code. The SHA-512
  // row hashes the real work file, so only the algorithm differs from the prepared SHA-256. The
  // "too long" row is one byte over the reservation and no CMS at all, yet expects
  // kErrSignatureTooLarge, so the length is judged before the content. The size and position rows
  // use the good CMS, so nothing else can cause their refusal.
  struct Case {
    const char* what;
    Bytes cms;
    std::uint32_t reserved, position;
    int code;
  } cases[] = {
      {"CMS over another hash", SignHash(otherHash, kHashSha256), p.prep.reservedSize, p.prep.position,
       kErrRemoteDigest},
      {"CMS with another digest algorithm", SignHash(Sha(before, kHashSha512), kHashSha512),
       p.prep.reservedSize, p.prep.position, kErrRemoteDigest},
      {"another signer", MakeCms(p.prep.digest, kHashSha256, pki.other, pki.otherKey, nullptr),
       p.prep.reservedSize, p.prep.position, kErrRemoteSigner},
      {"too long", Bytes(p.prep.reservedSize + 1, 0x30), p.prep.reservedSize, p.prep.position,
       kErrSignatureTooLarge},
      {"wrong position", good, p.prep.reservedSize, p.prep.position - 1, kErrRemotePosition},
      {"wrong size", good, p.prep.reservedSize + 2, p.prep.position, kErrRemotePosition},
      {"garbage", Bytes(100, 0x42), p.prep.reservedSize, p.prep.position, kErrCmsInvalid},
      {"empty", Bytes(), p.prep.reservedSize, p.prep.position, kErrCmsInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r =
        PdfRemoteSigner::Complete(p.work, c.cms, c.reserved, c.position, ostrelapi::core::StopToken::Never());
    // Comparing exact codes matters because a row refused for the wrong reason would otherwise
    // pass unnoticed.
    EXPECT_EQ(c.code, r.code) << r.message;
    EXPECT_EQ(before, ReadBytes(p.work));
  }
  // A position that is right for neither the record nor the file is
  // refused by the file check too.
  RemotePreparation shifted = p.prep;
  // This call hands over the whole preparation instead of a separate size and position. Only the
  // position is moved; digest and reserved size stay those of the real file.
  shifted.position += 10;
  EXPECT_EQ(kErrRemotePosition,
            PdfRemoteSigner::Complete(p.work, good, shifted, ostrelapi::core::StopToken::Never()).code);
  // A work file changed after preparation.
  Bytes changed = before;
  // Flipping a bit keeps the file's length, so the size and position still fit and only the
  // recomputed hash can reveal the change.
  changed[20] ^= 0x01;
  WriteBytes(p.work, changed);
  EXPECT_EQ(kErrRemoteDigest, PdfRemoteSigner::Complete(p.work, good, p.prep.reservedSize, p.prep.position,
                                                        ostrelapi::core::StopToken::Never())
                                  .code);
  // Without the original bytes back in place the last completion would fail with kErrRemoteDigest
  // as well.
  WriteBytes(p.work, before);
  // After all refusals the genuine signature still completes.
  Result r = PdfRemoteSigner::Complete(p.work, good, p.prep.reservedSize, p.prep.position,
                                       ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(1, ValidSignatureCount(PdfSig(p.work)));
}

// Three calls share one options object and one work path, each with a different reason to be
// refused: bytes that are no certificate, a hash algorithm that is not accepted, and a visible
// field without a size.
TEST(PdfRemote, PrepareRefusalsWriteNothing) {
  toltest::TempDir dir("pdfremote");
  const std::string in = MakeInput(dir, "classic");
  const std::string work = dir.file("x.work");
  PdfSignOptions o;
  EXPECT_EQ(kErrInvalidArgument, PdfRemoteSigner::Prepare(in, work, o, Bytes{1, 2, 3}, 0, nullptr,
                                                          ostrelapi::core::StopToken::Never())
                                     .code);
  o.hashAlgo = kHashSha1;
  EXPECT_EQ(kErrInvalidArgument, PdfRemoteSigner::Prepare(in, work, o, TestPki::Get().signerCertDer, 0,
                                                          nullptr, ostrelapi::core::StopToken::Never())
                                     .code);
  // Back to an accepted algorithm, so that the field placement is the only thing left to refuse.
  o.hashAlgo = kHashSha256;
  o.appearance.visible = true;  // a visible field without size
  EXPECT_EQ(kErrFieldPlacement, PdfRemoteSigner::Prepare(in, work, o, TestPki::Get().signerCertDer, 0,
                                                         nullptr, ostrelapi::core::StopToken::Never())
                                    .code);
  // One check after all three calls is enough because they share the path: neither a work file nor
  // a record may be there.
  EXPECT_FALSE(toltest::PathExists(work));
  EXPECT_FALSE(toltest::PathExists(PdfRemoteSigner::RecordPath(work)));
}

// A work folder held open, then swapped for a link to another folder:
// the work file, its record and their temporaries are made, read,
// completed and removed in the held folder; nothing lands behind the link.
TEST(PdfRemote, AHeldWorkFolderSwappedForALinkIsOnlyWrittenThroughItsDescriptor) {
  toltest::TempDir dir("pdfremote");
  const std::string input = MakeInput(dir, "classic");
  const std::string folder = dir.file("work"), moved = dir.file("work-moved"), other = dir.file("other");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  // The destructor closes the folder's descriptor however the test ends, including the early
  // return of a failed ASSERT.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) close(fd);
    }
  } held{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_LE(0, held.fd);
  // The order matters: the descriptor was opened first and stays with the directory itself, not
  // its name. After the rename and the link, the old path leads to "other" while held.fd still
  // refers to what is now "work-moved".
  ASSERT_EQ(0, rename(folder.c_str(), moved.c_str()));
  ASSERT_EQ(0, symlink(other.c_str(), folder.c_str()));
  // Lists a folder without "." and "..". A folder that cannot be opened also gives an empty list,
  // so the emptiness checks on "other" count only because its mkdir was asserted above.
  const auto entries = [](const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  };

  // The target carries the descriptor and the bare file name next to the full path. That path now
  // runs through the link, so a file opened by it would turn up in "other".
  const auto target = ostrelapi::core::OutputTarget::InFolder(held.fd, "doc.work", folder + "/doc.work");
  RemotePreparation prep;
  Result r = PdfRemoteSigner::Prepare(input, target, PdfSignOptions(), TestPki::Get().signerCertDer, 0, &prep,
                                      ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  // Checked after preparation and again after completion, since each step writes files of its own.
  EXPECT_TRUE(entries(other).empty());
  // The record's name is the work file's name plus ".sigprep", and it must sit in the held folder
  // too.
  EXPECT_TRUE(toltest::PathExists(moved + "/doc.work.sigprep"));
  r = PdfRemoteSigner::Complete(target, SignHash(prep.digest, kHashSha256), prep.reservedSize, prep.position,
                                ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(entries(other).empty());
  // An exact match on the one entry proves both that the signed file is there and that neither the
  // record nor a temporary was left behind.
  EXPECT_EQ(std::vector<std::string>{"doc.work"}, entries(moved));
  EXPECT_EQ(1, ValidSignatureCount(PdfSig(moved + "/doc.work")));
}

// Covers preparation without a certificate. The signer is then settled at completion, from the CMS
// and from the certificate the service reports, if it reports one.
TEST(PdfRemote, ASignerUnknownAtPreparationIsTheOneTheCmsAndTheServiceName) {
  toltest::TempDir dir("pdfremote");
  const TestPki& pki = TestPki::Get();
  Prepared p = Prepare(dir, "classic", kHashSha256, 0, false);
  EXPECT_TRUE(p.prep.signerCertificate.empty());
  // The record notes that no signer was fixed, which is how a later completion can tell this case
  // from a known signer.
  EXPECT_NE(std::string::npos, toltest::ReadFile(PdfRemoteSigner::RecordPath(p.work)).find("signer unknown"));
  EXPECT_EQ(std::string::npos, toltest::ReadFile(p.work).find("/Name")) << "no name without a known subject";
  const Bytes before = ReadBytes(p.work);
  Bytes otherHash = p.prep.digest;
  otherHash[0] ^= 1;
  Bytes signerDer = pki.signerCertDer;

  // In each row "reported" is the certificate the service claims to have signed with; empty means
  // it named none. The first row passes withSigner as false, so the CMS lacks the signer's
  // certificate and, with none reported either, nothing identifies the signer. The second row is a
  // sound CMS by "other", refused only because the service named the test signer.
  const struct {
    const char* what;
    Bytes cms, reported;
    int code;
  } refused[] = {
      {"a CMS without its signer's certificate", MakeCms(p.prep.digest, kHashSha256, pki.signer, pki.signerKey, pki.ca, false),
       Bytes(), kErrRemoteSigner},
      {"a CMS by another signer than the reported one",
       MakeCms(p.prep.digest, kHashSha256, pki.other, pki.otherKey, nullptr), signerDer, kErrRemoteSigner},
      {"a CMS over another hash", MakeCms(otherHash, kHashSha256, pki.signer, pki.signerKey, pki.ca), signerDer,
       kErrRemoteDigest},
      {"a reported certificate that does not parse", MakeCms(p.prep.digest, kHashSha256, pki.signer, pki.signerKey, pki.ca),
       Bytes{1, 2, 3}, kErrRemoteSigner},
      {"a CMS too large for the gap", Bytes(p.prep.reservedSize + 1, 0x30), signerDer, kErrSignatureTooLarge},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    RemoteCompletion completion;
    completion.cms = c.cms;
    completion.reportedSigner = c.reported;
    EXPECT_EQ(c.code, PdfRemoteSigner::Complete(p.work, completion, p.prep.reservedSize, p.prep.position,
                                                ostrelapi::core::StopToken::Never())
                          .code);
    // As with a known signer, a refusal may not touch the work file; the completion after the loop
    // needs it unchanged.
    EXPECT_EQ(before, ReadBytes(p.work));
  }
  // Without a reported certificate any signer the CMS carries and
  // verifies with will do; with one, it must be that one. The validation
  // data goes into the same rewrite.
  RemoteCompletion completion;
  completion.cms = MakeCms(p.prep.digest, kHashSha256, pki.signer, pki.signerKey, pki.ca);
  completion.reportedSigner = signerDer;
  // The certificate and the CRL travel with the CMS. The search for /DSS below shows that they
  // reached the file in the same completion.
  completion.validation.certificates.push_back(signerDer);
  completion.validation.crls.push_back(MakeCrl());
  Result r = PdfRemoteSigner::Complete(p.work, completion, p.prep.reservedSize, p.prep.position,
                                       ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  const std::string report = PdfSig(p.work);
  EXPECT_EQ(1, ValidSignatureCount(report)) << report;
  EXPECT_NE(std::string::npos, toltest::ReadFile(p.work).find("/DSS"));
  EXPECT_TRUE(QpdfCheckClean(p.work));
  EXPECT_FALSE(toltest::PathExists(PdfRemoteSigner::RecordPath(p.work)));

  // Second half: the signer is still unknown, but the caller supplies a name, and /Name is then
  // written from the options.
  Prepared named = Prepare(dir, "xrefstream", kHashSha256, 0, false, "Signer Name");
  EXPECT_NE(std::string::npos, toltest::ReadFile(named.work).find("/Name (Signer Name)"));
  // Signed by "other", which the test CA did not issue. Nothing was prepared or reported that
  // contradicts it, so completion accepts it.
  completion.cms = MakeCms(named.prep.digest, kHashSha256, pki.other, pki.otherKey, nullptr);
  completion.reportedSigner.clear();
  // The completion object is reused from above, so the reported signer and the validation data
  // have to be cleared or they would go into this file as well.
  completion.validation = ValidationData();
  r = PdfRemoteSigner::Complete(named.work, completion, named.prep.reservedSize, named.prep.position,
                                ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(1, ValidSignatureCount(PdfSig(named.work)));
}

// Here preparation fixed the signer. CMS, reported certificate and prepared certificate must all
// agree, and the two refusals each break one part of that.
TEST(PdfRemote, AKnownSignerMustBeTheOneTheCmsAndTheServiceName) {
  toltest::TempDir dir("pdfremote");
  const TestPki& pki = TestPki::Get();
  Prepared p = Prepare(dir, "classic");
  RemoteCompletion completion;
  completion.cms = MakeCms(p.prep.digest, kHashSha256, pki.other, pki.otherKey, nullptr);
  // CMS and report agree with each other on "other", so only the comparison with the prepared
  // certificate can refuse this.
  completion.reportedSigner = CertificateDer(pki.other);
  EXPECT_EQ(kErrRemoteSigner, PdfRemoteSigner::Complete(p.work, completion, p.prep.reservedSize,
                                                        p.prep.position, ostrelapi::core::StopToken::Never())
                                  .code);
  // The prepared signer signed, but the service names another.
  completion.cms = MakeCms(p.prep.digest, kHashSha256, pki.signer, pki.signerKey, pki.ca);
  EXPECT_EQ(kErrRemoteSigner, PdfRemoteSigner::Complete(p.work, completion, p.prep.reservedSize,
                                                        p.prep.position, ostrelapi::core::StopToken::Never())
                                  .code);
  // Now all three name the test signer, and the same completion object goes through on the work
  // file that was refused twice.
  completion.reportedSigner = pki.signerCertDer;
  completion.validation.certificates.push_back(pki.signerCertDer);
  Result r = PdfRemoteSigner::Complete(p.work, completion, p.prep.reservedSize, p.prep.position,
                                       ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(1, ValidSignatureCount(PdfSig(p.work)));
  // A certificate alone, without a CRL, is enough to get a /DSS entry.
  EXPECT_NE(std::string::npos, toltest::ReadFile(p.work).find("/DSS"));
}

}  // namespace pdftest::pdfremotetest
