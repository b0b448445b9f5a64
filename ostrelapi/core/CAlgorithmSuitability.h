// The algorithm-suitability policy: until when a digest algorithm may be
// used for new signatures, as rated by a source. Read from our own XML file
// (AlgorithmSuitabilityPolicy.xml in the resource directory):
//
//   <algorithmsuitability version="1" model="0">
//     <digest id="4" name="SHA-256">
//       <rating source="BNetzA" until="2030-12-31"/>
//       <rating source="SOG-IS" until="none"/>
//     </digest>
//   </algorithmsuitability>
//
// "id" is the digest number below; "source" is "BNetzA" (1) or "SOG-IS"
// (2); "until" is the last day of suitability (YYYY-MM-DD, local time) or
// "none" for no end. The root's "model" is the default model (0 when left
// out).
//
// Digest numbers: 1 SHA-1, 2 RIPEMD-160, 4 SHA-256, 5 SHA-384, 6 SHA-512
// (CFileHash numbers differ: see DigestIdFromFileHashId).
// Models: -1 the policy's default, 0 the first rating listed for the
// algorithm, 1 the BNetzA rating, 2 the SOG-IS rating.
//
// Initialize and setModel are not thread-safe; the const operations may be
// called from any thread once they have returned.
#ifndef OSTRELAPI_CORE_CALGORITHMSUITABILITY_H
#define OSTRELAPI_CORE_CALGORITHMSUITABILITY_H

#include <wx/datetime.h>
#include <wx/string.h>

#include <vector>

namespace ostrelapi {
namespace core {

// One rating of a digest algorithm.
struct CDigestAlgoRating {
  int algorithm = 0;
  wxString name;
  int source = 0;      // 1 BNetzA, 2 SOG-IS
  bool noEnd = false;  // suitable without end date
  wxDateTime end;      // last suitable day; invalid when noEnd
};

class CAlgorithmSuitability {
 public:
  enum Digest {
    DIGEST_SHA1 = 1,
    DIGEST_RIPEMD160 = 2,
    DIGEST_SHA256 = 4,
    DIGEST_SHA384 = 5,
    DIGEST_SHA512 = 6
  };
  enum Source { SOURCE_BNETZA = 1, SOURCE_SOGIS = 2 };
  enum Model { MODEL_DEFAULT = -1, MODEL_FIRST = 0, MODEL_BNETZA = 1, MODEL_SOGIS = 2 };

  CAlgorithmSuitability();
  virtual ~CAlgorithmSuitability();

  // Reads the policy at `path`; true when it was read and rates at least
  // one algorithm. On false (logged) the previous policy stays.
  bool Initialize(wxString path);
  bool isInitialized() const { return !ratings_.empty(); }

  // The model used when a query asks for -1; -1 selects the file's default.
  void setModel(int model) { model_ = model; }
  int getModel() const { return model_; }

  // The rating of `algorithm` under `model` (-1: getModel()); false when
  // the policy has none.
  bool getDigestRating(int algorithm, int model, CDigestAlgoRating& rating) const;
  // Whether the algorithm may be used for a new signature at `at`, by the
  // policy's model; false for an algorithm the policy does not rate.
  bool isDigestAlgoSuitable(int algorithm, const wxDateTime& at = wxDateTime::Now()) const;
  // The algorithm's name from the policy; empty when it is not rated.
  wxString getDigestAlgoName(int algorithm) const;

  // CFileHash ids (1 SHA-1, 2 SHA-256, 3 SHA-384, 4 SHA-512, 6 RIPEMD-160)
  // to digest numbers; 0 for an unknown id.
  static int DigestIdFromFileHashId(int fileHashId);

 private:
  int EffectiveModel(int model) const;

  std::vector<CDigestAlgoRating> ratings_;  // in file order
  int fileModel_ = MODEL_FIRST;
  int model_ = MODEL_DEFAULT;
};

}  // namespace core
}  // namespace ostrelapi

#endif
