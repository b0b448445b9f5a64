/*
 * Loads digest ratings from an XML policy and answers until when a digest is suitable. Initialize
 * collects the ratings in file order and commits them at the end; the queries then search that
 * list from the front. Which rating counts depends on a model, taken from the query, else from
 * setModel, else from the file. Before a successful Initialize the list is empty, so nothing is
 * suitable.
 */
#include "ostrelapi/core/CAlgorithmSuitability.h"

#include <log4cxx/logger.h>
#include <wx/xml/xml.h>

#include "ostrelapi/core/HelperXmlFile.h"
#include "ostrelapi/core/Limits.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.CAlgorithmSuitability");
  return logger;
}

bool ParseSource(const wxString& text, int& source) {
  if (text.CmpNoCase("BNetzA") == 0) {
    source = CAlgorithmSuitability::SOURCE_BNETZA;
  } else if (text.CmpNoCase("SOG-IS") == 0) {
    source = CAlgorithmSuitability::SOURCE_SOGIS;
  } else {
    return false;
  }
  return true;
}

// The length test demands the full form: "2030-01-05" passes, while "2030-1-5" has 8 characters
// and is refused. The time of day is dropped because isDigestAlgoSuitable compares whole days.
bool ParseUntil(const wxString& text, CDigestAlgoRating& rating) {
  if (text.CmpNoCase("none") == 0) {
    rating.noEnd = true;
    rating.end = wxDateTime();
    return true;
  }
  wxDateTime date;
  if (text.length() != 10 || !date.ParseISODate(text)) return false;
  rating.noEnd = false;
  rating.end = date.GetDateOnly();
  return true;
}

}  // namespace

CAlgorithmSuitability::CAlgorithmSuitability() = default;

CAlgorithmSuitability::~CAlgorithmSuitability() = default;

// Works on local variables until the final swap, so each early return leaves the policy in use
// unchanged. A bad digest or rating is skipped with a warning, but a bad root, model or number of
// ratings refuses the whole file.
bool CAlgorithmSuitability::Initialize(wxString path) {
  LOG4CXX_DEBUG(Logger(), "entering CAlgorithmSuitability::Initialize");
  std::string where(path.utf8_str());
  wxXmlDocument doc;
  std::string error;
  if (!helperxml::LoadXmlFile(path, ostrelapi::Limits::kMaxPolicyFileBytes, doc, error)) {
    LOG4CXX_ERROR(Logger(), "algorithm policy " << where << " cannot be read: " << error);
    return false;
  }
  wxXmlNode* root = doc.GetRoot();
  if (root->GetName() != "algorithmsuitability") {
    LOG4CXX_ERROR(Logger(), "algorithm policy " << where << " has no root \"algorithmsuitability\"");
    return false;
  }
  // Stays in force when the attribute is missing. A file may not give -1, because EffectiveModel
  // falls back to this value last and needs a real model there.
  int fileModel = MODEL_FIRST;
  wxString modelText;
  if (root->GetAttribute("model", &modelText) &&
      (!helperxml::ParseInt(modelText, fileModel) || fileModel < MODEL_FIRST || fileModel > MODEL_SOGIS)) {
    LOG4CXX_ERROR(Logger(), "algorithm policy " << where << " names an unknown model");
    return false;
  }
  std::vector<CDigestAlgoRating> ratings;
  for (wxXmlNode* digest = root->GetChildren(); digest != nullptr; digest = digest->GetNext()) {
    if (digest->GetType() != wxXML_ELEMENT_NODE || digest->GetName() != "digest") continue;
    int id = 0;
    // Ids must be positive, so the 0 that DigestIdFromFileHashId returns for an unknown hash never
    // matches a rating.
    if (!helperxml::ParseInt(digest->GetAttribute("id", wxString()), id) || id <= 0) {
      LOG4CXX_WARN(Logger(), "algorithm policy " << where << ": digest at line " << digest->GetLineNumber()
                                                 << " skipped (bad id)");
      continue;
    }
    for (wxXmlNode* r = digest->GetChildren(); r != nullptr; r = r->GetNext()) {
      if (r->GetType() != wxXML_ELEMENT_NODE || r->GetName() != "rating") continue;
      CDigestAlgoRating rating;
      rating.algorithm = id;
      rating.name = digest->GetAttribute("name", wxString());
      if (!ParseSource(r->GetAttribute("source", wxString()), rating.source) ||
          !ParseUntil(r->GetAttribute("until", wxString()), rating)) {
        LOG4CXX_WARN(Logger(), "algorithm policy " << where << ": rating at line " << r->GetLineNumber()
                                                   << " skipped (bad source or date)");
        continue;
      }
      ratings.push_back(rating);
      // Checked after each addition, which stops an oversized policy as soon as it passes the
      // limit.
      if (ratings.size() > ostrelapi::Limits::kMaxPolicyRatings) {
        LOG4CXX_ERROR(Logger(), "algorithm policy " << where << " has too many ratings");
        return false;
      }
    }
  }
  if (ratings.empty()) {
    LOG4CXX_ERROR(Logger(), "algorithm policy " << where << " rates no algorithm");
    return false;
  }
  ratings_.swap(ratings);
  fileModel_ = fileModel;
  return true;
}

// Resolves -1 in two steps: with model_ at -1 and fileModel_ at 2, a query for -1 uses 2, while a
// query for 1 stays 1.
int CAlgorithmSuitability::EffectiveModel(int model) const {
  if (model == MODEL_DEFAULT) model = model_;
  if (model == MODEL_DEFAULT) model = fileModel_;
  return model;
}

// The source and model numbers coincide for 1 and 2, which allows the direct comparison. If an
// algorithm has only a BNetzA rating, model 2 finds nothing and returns false; there is no
// fallback to another source.
bool CAlgorithmSuitability::getDigestRating(int algorithm, int model, CDigestAlgoRating& rating) const {
  model = EffectiveModel(model);
  for (const CDigestAlgoRating& r : ratings_) {
    if (r.algorithm != algorithm) continue;
    if (model == MODEL_FIRST || r.source == model) {
      rating = r;
      return true;
    }
  }
  return false;
}

bool CAlgorithmSuitability::isDigestAlgoSuitable(int algorithm, const wxDateTime& at) const {
  CDigestAlgoRating rating;
  if (!getDigestRating(algorithm, MODEL_DEFAULT, rating)) return false;
  // The last day counts in full: with an end of 2030-12-31, 23:59 on that day is suitable and
  // 2031-01-01 is not. An invalid date passes only when the rating has no end.
  return rating.noEnd || (at.IsValid() && at.GetDateOnly() <= rating.end);
}

// Takes the name from the first rating listed, whatever the model.
wxString CAlgorithmSuitability::getDigestAlgoName(int algorithm) const {
  for (const CDigestAlgoRating& r : ratings_)
    if (r.algorithm == algorithm) return r.name;
  return wxString();
}

// The two numberings differ, so ids must pass through here: file hash id 2 is SHA-256, but digest
// number 2 is RIPEMD-160.
int CAlgorithmSuitability::DigestIdFromFileHashId(int fileHashId) {
  switch (fileHashId) {
    case 1:
      return DIGEST_SHA1;
    case 2:
      return DIGEST_SHA256;
    case 3:
      return DIGEST_SHA384;
    case 4:
      return DIGEST_SHA512;
    case 6:
      return DIGEST_RIPEMD160;
    default:
      return 0;
  }
}

}  // namespace core
}  // namespace ostrelapi
