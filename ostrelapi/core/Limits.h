// The bounds of the document API in one place: sizes of what it reads and
// reserves, counts and depths. Each says what it bounds and the unit.
#ifndef OSTRELAPI_CORE_LIMITS_H
#define OSTRELAPI_CORE_LIMITS_H

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace ostrelapi {
namespace Limits {

// The algorithm policy file read (bytes).
constexpr std::size_t kMaxPolicyFileBytes = 1 << 20;
// Ratings read from the algorithm policy (ratings).
constexpr std::size_t kMaxPolicyRatings = 1000;
// An error-code catalogue file read (bytes).
constexpr std::size_t kMaxErrorCatalogueBytes = 1 << 20;
// Entries of an error-code catalogue (entries).
constexpr std::size_t kMaxErrorCatalogueEntries = 10000;
// A file of the CA folder; a larger one is no certificate and is skipped (bytes).
constexpr long kMaxCaFileBytes = 1024 * 1024;
// Files read from the CA folder (files).
constexpr int kMaxCaFiles = 10000;
// A PKCS#12 file read (bytes).
constexpr long kMaxPkcs12FileBytes = 1024 * 1024;
// A signature file verified (bytes; as large as an enveloping signature may get when it is made).
constexpr long kMaxSignatureFileBytes = INT_MAX;
// Levels of a PDF's page and field trees walked (levels).
constexpr int kMaxPdfTreeDepth = 64;
// Nesting of the validation data (/DSS) walked when a signed PDF's later
// revisions are checked; its objects nest a few levels, not as a tree (levels).
constexpr int kMaxDssDepth = 32;
// Objects of the validation data (/DSS) collected by that check (objects).
constexpr std::size_t kMaxDssObjects = 200000;
// The /Contents of a PDF signature verified (bytes).
constexpr std::size_t kMaxVerifiedContentsBytes = 4 * 1024 * 1024;
// Space reserved for a PDF signature (bytes).
constexpr std::size_t kMaxPdfReservedBytes = 1024 * 1024;
// Space reserved for a TIFF-embedded signature (bytes).
constexpr std::size_t kMaxTiffReservedBytes = 4 * 1024 * 1024;
// Pixels of an image decoded; a larger one is refused, not decoded into memory (pixels).
constexpr std::uint64_t kMaxImagePixels = 60ull * 1000 * 1000;
// A PNG or JPEG file read (bytes; one within the pixel limit, as 16-bit RGBA uncompressed, is smaller).
constexpr std::size_t kMaxImageFileBytes = std::size_t(512) << 20;
// A page side of a PDF made from an image (PDF units, as viewers accept).
constexpr double kMaxPageSide = 14400;
// The largest limit a caller may give a small-file read; documents are read whole (bytes).
constexpr std::size_t kMaxSmallFileBytes = 16 << 20;
// A piece of a file read, hashed or copied between two looks at the stop (bytes).
constexpr int kReadPieceBytes = 1 << 20;
// Certificates followed from a signer towards its root (certificates).
constexpr int kMaxChainLinks = 16;
// Entries of a TIFF file's first image directory (entries).
constexpr std::uint64_t kMaxTiffDirectoryEntries = 4096;
// A PDF signature dictionary before its /Contents gap, as a verifier reads it (bytes).
constexpr std::uint64_t kMaxSignatureDictionaryBytes = 1024 * 1024;
// Temporary names tried for one output, each a new random one (names).
constexpr int kMaxTempNameAttempts = 32;
// The indentation of a written XML file (spaces per level).
constexpr int kMaxXmlIndent = 16;

}  // namespace Limits
}  // namespace ostrelapi

#endif
