// The caller's stop in every long loop over a document's bytes: each loop
// looks at it before each chunk, ends at the first look that finds it
// stopped, says so (STOPPED), and leaves no output behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/hash/CFileHash.h"
#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/ImageToPdf.h"
#include "ostrelapi/pdf/PdfRemoteSigner.h"
#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/PdfVerifier.h"
#include "ostrelapi/pdf/TiffSignature.h"
#include "pdf/PdfTestSupport.h"
#include "support/CountingStop.h"
#include "support/LoopbackListener.h"

using ostrelapi::core::StopToken;
namespace ErrorCode = ostrelapi::core::ErrorCode;
namespace pdf = ostrelapi::pdf;

namespace {

using toltest::CountingStop;

// Stopped is kept apart from Failed so that an operation which breaks off with some other error
// does not pass for one that obeyed the stop.
enum class End { Finished, Stopped, Failed };

// A plain bool cannot tell a stop from a failure, so false counts as Stopped. A loop that really
// fails is still caught, because its first run, with a stop that is not raised, has to give
// Finished.
End Of(bool ok) { return ok ? End::Finished : End::Stopped; }
// Operations with an error code have to name the stop themselves: 0 is Finished, STOPPED is
// Stopped, and another code, such as a read error reported in place of the stop, is Failed and
// fails the expectation.
End OfCode(int code) {
  return code == 0 ? End::Finished : code == ErrorCode::STOPPED ? End::Stopped : End::Failed;
}

// 6291456 bytes, six chunks of 1 MiB, so a loop checked by chunk has at least six looks, and a
// stop two looks before its end falls after the fourth look or later.
constexpr size_t kDocument = 6 << 20;

// Gives the same text for the same length. The i / 4093 term moves the pattern on by one letter
// every 4093 bytes, so it is no plain 26-letter cycle: byte 4093 is 'a', where i * 7 alone would
// give 'z'.
std::string Bytes(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return text;
}

// A one-page PDF whose page content is `size` bytes of comment lines.
void WriteLargePdf(const std::string& path, size_t size) {
  // A line is 79 bytes ("% ", 76 x, newline), so the content passes `size` by at most 78 bytes:
  // 6291456 asked for gives 79639 lines, 6291481 bytes.
  std::string content;
  while (content.size() < size) content += "% " + std::string(76, 'x') + "\n";
  // The order matters: the element at index i is written as object i + 1, and the references
  // between the objects (2 0 R, 3 0 R, 4 0 R) rely on it. /Length counts the content without the
  // newline before endstream.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object's number. The first one is
    // 9, the length of the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count includes the free entry 0, so four objects give "0 5"; /Size in the trailer follows
  // the same rule.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // A cross-reference entry has to be exactly 20 bytes, hence the ten padded digits and the
    // space before the newline: offset 9 becomes "0000000009 00000 n " and its newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  toltest::WriteFile(path, out);
}

// An uncompressed RGB TIFF of `pages` pages of 1024 x `rows`.
void WriteLargeTiff(const std::string& path, int pages, int rows) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(nullptr, t);
  // One row of three bytes a pixel is 3072 bytes, so a page of 2048 rows holds 6291456 bytes of
  // pixels, the same as kDocument.
  std::vector<unsigned char> row(1024 * 3);
  for (int p = 0; p < pages; ++p) {
    // The tags are set again for each page, because TIFFWriteDirectory ends the current directory
    // and the next one starts without them.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1024);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A strip is 64 rows, 196608 bytes: a page of 2048 rows has 32 strips, a page of 64 rows has
    // one.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    if (pages > 1) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (int y = 0; y < rows; ++y) {
      // The cast wraps at 256, and adding p makes the pages differ from one another.
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(y + i + p);
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// Moves the file's times on, so that no digest remembered for it is taken.
void Touch(const std::string& path) { utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

int OpenRead(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// One loop over a document: `run` goes over it with the stop it is given;
// a stopped run leaves none of `outputs`, nor any other new file in the
// folder.
struct Loop {
  const char* name;
  // Called three times for a loop, once to the end and twice stopped, so it has to open its files
  // and build its state anew on each call.
  std::function<End(const StopToken&)> run;
  // Removed after the finished run, so that a file found after a stopped run can only come from
  // that run.
  std::vector<std::string> outputs;
  // Each look reads at most a chunk of this many bytes (0: not checked).
  size_t chunk;
};

}  // namespace

// Prepares one set of documents, then puts the loops of a table through the same steps: a full run
// that counts the looks, then runs stopped at the first look and near the end. A new loop over a
// document needs only an entry in the table.
TEST(StopInLoops, EveryLoopOverADocumentEndsAtItsNextChunk) {
  toltest::TempDir dir("tol-stoploops");
  const std::string doc = dir.file("doc.bin");
  toltest::WriteFile(doc, Bytes(kDocument));
  const std::string holes = dir.file("holes.bin");
  toltest::WriteFile(holes, "");
  // Extends the empty file without writing to it: it reads as kDocument zero bytes, though no data
  // was stored.
  ASSERT_EQ(0, truncate(holes.c_str(), kDocument));
  const std::string bigPdf = dir.file("big.pdf");
  WriteLargePdf(bigPdf, kDocument);
  const std::string signedPdf = dir.file("signed.pdf");
  // Made with a stop that is not raised, since the entry that checks a PDF signature needs a
  // complete signed document.
  ASSERT_TRUE(pdf::PdfSigner::Sign(bigPdf, signedPdf, pdf::PdfSignOptions(), pdftest::TestSigner(),
                                   StopToken::Never())
                  .ok());
  const std::string bigTiff = dir.file("big.tif");
  WriteLargeTiff(bigTiff, 1, 2048);
  const std::string signedTiff = dir.file("signed.tif");
  ASSERT_TRUE(pdf::TiffSignature::Sign(bigTiff, signedTiff, pdf::kHashSha256, pdftest::TestSigner(),
                                       StopToken::Never())
                  .ok());
  const std::string pages = dir.file("pages.tif");
  WriteLargeTiff(pages, 4, 64);
  // Small images with bytes after their end, as large as the document.
  const std::string jpeg = dir.file("big.jpg");
  const std::string png = dir.file("big.png");
  for (const auto& image :
       {std::make_pair(jpeg, "background.jpg"), std::make_pair(png, "background-alpha.png")}) {
    const std::string bytes = toltest::ReadFile(toltest::TestDataDir() + "/ostrelapi/pdf/" + image.second);
    ASSERT_FALSE(bytes.empty());
    // Fills the image up to exactly kDocument bytes. The image itself has to be smaller than that,
    // as the subtraction is unsigned.
    toltest::WriteFile(image.first, bytes + Bytes(kDocument - bytes.size()));
  }

  toltest::Pkcs12Signer signer;
  ASSERT_TRUE(signer.ready());
  // Signs `doc` with a fresh descriptor and passes on just the error code. In the table below,
  // properties 0 makes a detached signature and 8 an enveloping one.
  const auto sign = [&](int properties, const std::string& target, const StopToken& stop) {
    ostrelapi::core::CSignatureDescriptor d;
    d.setProperties(properties);
    d.setSignatureHashAlgo(1);
    return signer.provider
        .SignDocument(toltest::W(doc), toltest::W(target), &d, signer.certificate.get(), signer.session.get(),
                      stop)
        .getErrorCode();
  };
  const std::string p7s = dir.file("doc.bin.p7s");
  // The signature that the detached check reads later. It is in no loop's outputs, so it stays in
  // the folder throughout.
  ASSERT_EQ(0, sign(0, p7s, StopToken::Never()));
  pdf::VerifyOptions trust;
  trust.caFile = pdftest::TestPki::Get().caFile;

  // Several loops write to these same two paths. That works because the outputs of a finished run
  // are unlinked before the next loop starts.
  const std::string copy = dir.file("copy.bin");
  const std::string work = dir.file("work.pdf");
  const std::vector<Loop> loops = {
      {"file hash",
       [&](const StopToken& stop) {
         std::string out;
         return Of(ostrelapi::hash::CFileHash::HashFile(doc, 2, out, stop));
       },
       {},
       1 << 20},
      {"digest of a file",
       [&](const StopToken& stop) {
         std::vector<unsigned char> out;
         return Of(ostrelapi::core::ossl::DigestFile(doc, EVP_sha512(), &out, stop));
       },
       {},
       1 << 20},
      {"byte ranges",
       [&](const StopToken& stop) {
         const int fd = OpenRead(doc);
         pdf::MdCtxPtr ctx = pdf::NewDigest(pdf::kHashSha256);
         const bool ok = pdf::DigestFileRange(fd, 0, kDocument, ctx.get(), stop, 100, 50);
         close(fd);
         return Of(ok);
       },
       {},
       1 << 20},
      {"copy into an output",
       [&](const StopToken& stop) {
         const int fd = OpenRead(doc);
         ostrelapi::core::helperio::AtomicOutput out(copy);
         std::string error;
         // The order of the && chain matters: Commit is reached only when the whole copy went
         // through, so a stopped copy is not committed and `copy` must not appear.
         const bool ok = out.Open(&error) && out.CopyFrom(fd, 0, kDocument, stop) && out.Commit(&error);
         close(fd);
         return Of(ok);
       },
       {copy},
       1 << 20},
      {"copy of holes, hashed on the way",
       [&](const StopToken& stop) {
         const int fd = OpenRead(holes);
         pdf::MdCtxPtr ctx = pdf::NewDigest(pdf::kHashSha256);
         ostrelapi::core::helperio::AtomicOutput out(copy);
         std::string error;
         // The same chain over the file of holes, with the chunks also fed to a digest. Holes must
         // not let the copy skip its looks: six are still required.
         const bool ok = out.Open(&error) &&
                         out.CopyFrom(fd, 0, kDocument, stop, pdf::DigestChunks(ctx.get())) &&
                         out.Commit(&error);
         close(fd);
         return Of(ok);
       },
       {copy},
       1 << 20},
      {"whole read",
       [&](const StopToken& stop) {
         std::vector<unsigned char> bytes;
         return Of(ostrelapi::core::helperio::ReadWholeFile(doc, kDocument, bytes, stop));
       },
       {},
       1 << 20},
      {"OpenSSL's reads of a document",
       [&](const StopToken& stop) {
         BIO* bio = ostrelapi::core::ossl::NewStoppableFileBio(doc, stop);
         std::vector<char> buffer(1 << 20);
         size_t total = 0;
         int n;
         while ((n = BIO_read(bio, buffer.data(), static_cast<int>(buffer.size()))) > 0)
           total += static_cast<size_t>(n);
         BIO_free(bio);
         // Both parts are needed. A negative n is a read that broke off, and a total below
         // kDocument is an end that came too early; either one counts as not finished.
         return Of(n == 0 && total == kDocument);
       },
       {},
       1 << 20},
      {"detached signature", [&](const StopToken& stop) { return OfCode(sign(0, copy, stop)); }, {copy}, 0},
      {"enveloping signature", [&](const StopToken& stop) { return OfCode(sign(8, copy, stop)); }, {copy}, 0},
      {"check of a detached signature",
       [&](const StopToken& stop) {
         ostrelapi::core::CInputDescriptor input(toltest::W(doc), toltest::W(p7s));
         ostrelapi::core::CVerificationDescriptor how;
         std::unique_ptr<ostrelapi::core::CDetachedVerificationResult> result(
             signer.provider.CheckDetachedSignature(&input, &how, stop));
         return OfCode(result->getResult());
       },
       {},
       0},
      {"PDF signature",
       [&](const StopToken& stop) {
         const pdf::Result r =
             pdf::PdfSigner::Sign(bigPdf, copy, pdf::PdfSignOptions(), pdftest::TestSigner(), stop);
         return OfCode(r.code);
       },
       {copy},
       0},
      {"check of a PDF signature",
       [&](const StopToken& stop) {
         pdf::VerifyReport report;
         const pdf::Result r = pdf::PdfVerifier::Verify(signedPdf, trust, &report, stop);
         // Read it as an implication: if the check was stopped, the report must list no
         // signatures, so no caller can take a half-done check for a result.
         EXPECT_TRUE(r.code != pdf::kErrStopped || report.signatures.empty());
         return OfCode(r.code);
       },
       {},
       0},
      {"remote preparation",
       [&](const StopToken& stop) {
         pdf::RemotePreparation prep;
         // Preparation has two outputs, the work file and the record at RecordPath(work); a stop
         // must leave neither behind.
         return OfCode(pdf::PdfRemoteSigner::Prepare(bigPdf, work, pdf::PdfSignOptions(),
                                                     pdftest::TestPki::Get().signerCertDer, 0, &prep, stop)
                           .code);
       },
       {work, pdf::PdfRemoteSigner::RecordPath(work)},
       0},
      {"TIFF signature",
       [&](const StopToken& stop) {
         return OfCode(
             pdf::TiffSignature::Sign(bigTiff, copy, pdf::kHashSha256, pdftest::TestSigner(), stop).code);
       },
       {copy},
       0},
      {"check of a TIFF signature",
       [&](const StopToken& stop) {
         pdf::VerifyReport report;
         const pdf::Result r = pdf::TiffSignature::Verify(signedTiff, trust, &report, stop);
         EXPECT_TRUE(r.code != pdf::kErrStopped || report.signatures.empty());
         return OfCode(r.code);
       },
       {},
       0},
      {"image pages into a PDF",
       [&](const StopToken& stop) { return OfCode(pdf::ImageToPdf::Convert(pages, copy, stop).code); },
       {copy},
       0},
      {"a JPEG into a PDF",
       [&](const StopToken& stop) { return OfCode(pdf::ImageToPdf::Convert(jpeg, copy, stop).code); },
       {copy},
       1 << 20},
      {"a PNG into a PDF",
       [&](const StopToken& stop) { return OfCode(pdf::ImageToPdf::Convert(png, copy, stop).code); },
       {copy},
       1 << 20},
  };

  for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.name);
    for (const std::string& path : {doc, holes, bigPdf, signedPdf, bigTiff, signedTiff}) Touch(path);
    // With -1 the stop is not raised and just counts, which gives the number of looks a complete
    // run takes.
    CountingStop counted(-1);
    ASSERT_EQ(End::Finished, loop.run(counted));
    const long long looks = counted.looks();
    if (loop.chunk > 0) {
      // For a chunk of 1 MiB this asks for at least 6 looks; fewer would mean that a look covered
      // more than its chunk.
      EXPECT_GE(looks, static_cast<long long>(kDocument / loop.chunk));
    }
    for (const std::string& path : loop.outputs) unlink(path.c_str());
    // Listed after the outputs are gone, so it holds the prepared inputs. Comparing the whole
    // folder later also finds a leftover temporary file whose name the test does not know.
    const std::vector<std::string> before = toltest::FilesIn(dir.path());

    // Stopped at the first look, and two looks before the end: inside the
    // operation's last loop.
    for (long long limit : {0LL, looks - 2}) {
      // The previous run read these same files, so their times are moved on again; otherwise a
      // remembered digest could spare the run the reading that the stop should interrupt.
      for (const std::string& path : {doc, holes, bigPdf, signedPdf, bigTiff, signedTiff}) Touch(path);
      CountingStop stop(limit);
      EXPECT_EQ(End::Stopped, loop.run(stop)) << "stopped after " << limit << " of " << looks << " looks";
      // It went no further than the look that found it stopped (an
      // operation may look again to tell the stop from a failure).
      if (loop.chunk > 0) {
        // `limit` looks pass and the next one finds it stopped. If a full run takes 7 looks, the
        // limits are 0 and 5, and the stopped runs must end with 1 and 6 looks.
        EXPECT_EQ(limit + 1, stop.looks());
      } else {
        // Leaves room for up to two more looks after the one that found it stopped.
        EXPECT_LE(stop.looks(), limit + 3);
      }
      EXPECT_EQ(before, toltest::FilesIn(dir.path()));
    }
  }
}

namespace {

// Never stopped; every look appends a MiB to the file (at most 64 times),
// as a writer that keeps a document growing while it is read.
class GrowingWhileRead : public StopToken {
 public:
  explicit GrowingWhileRead(std::string path) : path_(std::move(path)) {}
  bool stopped() const override {
    // The cap bounds a reader that wrongly follows the growing end: it ends after at most 64 MiB
    // of additions and fails the test, rather than running on without end.
    if (++looks_ <= 64) {
      const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string more(1 << 20, 'g');
      EXPECT_EQ(static_cast<ssize_t>(more.size()), write(fd, more.data(), more.size()));
      close(fd);
    }
    return false;
  }
  long long looks() const { return looks_; }

 private:
  std::string path_;
  // Mutable because stopped() is const in the interface, yet has to count.
  mutable std::atomic<long long> looks_{0};
};

}  // namespace

TEST(StopInLoops, ADocumentThatGrowsWhileHashedIsHashedAsItWas) {
  toltest::TempDir dir("tol-growing");
  const std::string doc = dir.file("doc.bin");
  const std::string bytes = Bytes(4 << 20);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The expected digest comes from the bytes in memory, so the growing file has no part in it.
  EVP_Digest(bytes.data(), bytes.size(), expected, &length, EVP_sha256(), nullptr);
  const std::string digest(reinterpret_cast<char*>(expected), length);
  // Three ways to hash the file, brought to one form: the raw digest bytes. The first two give an
  // empty string on failure, which cannot equal the expected digest.
  const std::function<std::string(const StopToken&)> reads[] = {
      [&](const StopToken& stop) {
        std::string out;
        return ostrelapi::hash::CFileHash::HashFile(doc, 2, out, stop) ? out : std::string();
      },
      [&](const StopToken& stop) {
        std::vector<unsigned char> out;
        return ostrelapi::core::ossl::DigestFile(doc, EVP_sha256(), &out, stop)
                   ? std::string(out.begin(), out.end())
                   : std::string();
      },
      [&](const StopToken& stop) {
        BIO* bio = ostrelapi::core::ossl::NewStoppableFileBio(doc, stop);
        pdf::MdCtxPtr ctx = pdf::NewDigest(pdf::kHashSha256);
        std::vector<char> buffer(1 << 20);
        int n;
        while ((n = BIO_read(bio, buffer.data(), static_cast<int>(buffer.size()))) > 0)
          EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
        BIO_free(bio);
        const pdf::Bytes out = pdf::FinishDigest(ctx.get());
        return std::string(out.begin(), out.end());
      },
  };
  for (const auto& read : reads) {
    // Puts the file back to its 4 MiB, since the reader before this one left it longer.
    toltest::WriteFile(doc, bytes);
    GrowingWhileRead growing(doc);
    EXPECT_EQ(digest, read(growing));
    // No more than a look per MiB it had when the read began.
    EXPECT_LE(growing.looks(), 5);
  }
}

// Requests to a time-stamp service that never answers end within a second
// of the stop, long before their timeout: the time stamp of a document and
// the signature time stamp of a CMS.
TEST(StopInLoops, ARequestToAServiceThatNeverAnswersEndsAtTheStop) {
  toltest::LoopbackListener silent;
  ASSERT_TRUE(silent.ok());
  toltest::TempDir dir("tol-stoptsa");
  const std::string doc = dir.file("doc.txt");
  toltest::WriteFile(doc, "document\n");
  toltest::Pkcs12Signer signer;
  ASSERT_TRUE(signer.ready());
  // 4 asks for a time stamp of the document alone, 8 + 4 for an enveloping signature that gets a
  // time stamp itself.
  for (int properties : {4, 8 + 4}) {
    SCOPED_TRACE(properties);
    ostrelapi::core::CSignatureDescriptor d;
    d.setProperties(properties);
    d.setSignatureHashAlgo(1);
    d.setTimestampURL(toltest::W("http://127.0.0.1:" + std::to_string(silent.port()) + "/tsa"));
    // A fresh flag for each round, so the second does not start stopped. The token is built on the
    // flag and has to see it change later, from another thread.
    std::atomic<bool> flag{false};
    const StopToken stop(flag);
    std::thread stopper([&] {
      // The delay lets the request get under way, so that the stop meets a wait for the answer and
      // not the start of the operation.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      flag = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const int code = signer.provider
                         .SignDocument(toltest::W(doc), toltest::W(dir.file("out")), &d,
                                       signer.certificate.get(), signer.session.get(), stop)
                         .getErrorCode();
    // Joined before the flag goes out of scope, as the thread writes to it; destroying a thread
    // that was not joined would also end the whole program.
    stopper.join();
    EXPECT_EQ(ErrorCode::STOPPED, code);
    // Far below the requests' own timeout (30 s): the stop ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(toltest::PathExists(dir.file("out")));
  }
}
