/*
 * Obtains a time stamp for a document and writes the response to a target. The document is hashed
 * here and only the digest goes to the client, which asks the service at the descriptor's address.
 * No session or key takes part, so SignDocument hands over to this code before it looks at its
 * session.
 */
#include <log4cxx/logger.h>

#include <exception>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HashAlgo.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ProviderSettings.h"
#include "ostrelapi/core/TimestampClient.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

}  // namespace

CSignatureStatus CSignatureProvider::TimestampDocument(const wxString& source, const OutputTarget& target,
                                                       CSignatureDescriptor* descriptor,
                                                       const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::TimestampDocument");
  try {
    if (descriptor == nullptr || source.empty() || target.empty())
      return MakeStatus(ErrorCode::INVALID_ARGUMENT, "source, target and descriptor are needed");
    const wxString url = descriptor->getTimestampURL();
    if (url.empty()) return MakeStatus(ErrorCode::TSA_URL_MISSING, "");
    int hash = descriptor->getSignatureHashAlgo();
    // Unlike SignDocument, which refuses an unsuitable hash, this falls back to SHA-256 and goes
    // on.
    if (!IsHashAlgoSuitable(hash)) hash = HashAlgo::SHA256;
    const EVP_MD* md = HashAlgo::ToMd(hash);
    std::vector<unsigned char> digest;
    const std::string sourcePath = ossl::ToPath(source);
    // A stop can also cut the hashing short, so the stop token goes into the status along with the
    // read error.
    if (!ossl::DigestFile(sourcePath, md, &digest, stop))
      return StoppedOr(MakeStatus(ErrorCode::SOURCE_NOT_READABLE, sourcePath), stop);

    Settings s = snapshot();
    // The client is given the address of s.proxy, so s has to be declared first and outlive it.
    TimestampClient tsa(url, &s.proxy, stop);
    tsa.setTimeoutSeconds(s.networkTimeout);
    std::vector<unsigned char> response;
    std::string detail;
    int rc = tsa.request(md, digest.data(), digest.size(), &response, nullptr, &detail);
    if (rc != ErrorCode::OK) return StoppedOr(MakeStatus(rc, detail), stop);
    if (!helperio::WriteOutputFile(target, response.data(), response.size(), &detail))
      return MakeStatus(ErrorCode::TARGET_NOT_WRITABLE, detail);
    return MakeStatus(ErrorCode::OK, "");
  } catch (const std::exception& e) {
    return MakeStatus(ErrorCode::GENERAL, e.what());
  } catch (...) {
    return MakeStatus(ErrorCode::GENERAL, "");
  }
}

}  // namespace core
}  // namespace ostrelapi
