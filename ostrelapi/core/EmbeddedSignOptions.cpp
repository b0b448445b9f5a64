/*
 * Turns the library's signature and verification descriptors into the option structs of the PDF
 * engine. Each conversion fills a fresh struct, returns it by value and leaves the descriptor
 * unchanged. Signing options are filled in stages: the general settings, then the place of a
 * visible signature, then its form field's box, background and texts, with an early return where a
 * later stage does not apply. The date formats of the texts pass through the pattern translator on
 * the way, so the engine receives strftime text.
 */
#include "ostrelapi/core/EmbeddedSignOptions.h"

#include <openssl/x509.h>

#include "ostrelapi/core/CaStore.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

// Longest pattern letters first, so that "MMMM" is not read as "MM" twice.
struct Token {
  const char* pattern;
  const char* strftime;
};
// The '-' in "%-m" and its like is the glibc extension that drops the padding: March gives "3"
// where "%m" gives "03".
const Token kTokens[] = {
    {"yyyy", "%Y"}, {"MMMM", "%B"}, {"MMM", "%b"}, {"yy", "%y"}, {"MM", "%m"}, {"dd", "%d"}, {"HH", "%H"},
    {"hh", "%I"},   {"mm", "%M"},   {"ss", "%S"},  {"tt", "%p"}, {"M", "%-m"}, {"d", "%-d"}, {"H", "%-H"},
    {"h", "%-I"},   {"m", "%-M"},   {"s", "%-S"},  {"a", "%p"},  {"z", "%z"},  {"Z", "%z"},
};

}  // namespace

// Scans from left to right, taking one token, quoted run or plain character per round:
// "dd.MM.yyyy" becomes "%d.%m.%Y", and "h 'o''clock'" becomes "%-I o'clock".
std::string DatePatternToStrftime(const wxString& pattern) {
  const std::string in = ossl::ToUtf8(pattern);
  if (in.find('%') != std::string::npos) return in;
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    // A quote that is never closed takes the rest of the pattern as literal text.
    if (in[i] == '\'') {
      if (i + 1 < in.size() && in[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      // Quoted text up to the closing quote; '' inside it is a quote.
      for (++i; i < in.size(); ++i) {
        if (in[i] != '\'') {
          out += in[i] == '%' ? "%%" : std::string(1, in[i]);
        } else if (i + 1 < in.size() && in[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      continue;
    }
    bool matched = false;
    for (const Token& t : kTokens) {
      const size_t n = std::char_traits<char>::length(t.pattern);
      // compare clips to what is left of the input, so a long pattern near the end just fails to
      // match.
      if (in.compare(i, n, t.pattern) == 0) {
        out += t.strftime;
        i += n;
        matched = true;
        break;
      }
    }
    // Bytes of multi-byte UTF-8 characters match no pattern and pass through one at a time.
    if (!matched) out += in[i++];
  }
  return out;
}

pdf::PdfSignOptions PdfSignOptionsFor(const CSignatureDescriptor& d) {
  pdf::PdfSignOptions o;
  o.hashAlgo = d.getSignatureHashAlgo();
  o.reason = ossl::ToUtf8(d.getReason());
  o.location = ossl::ToUtf8(d.getLocation());
  o.lockAfterSign = d.isLockAfterSign();
  pdf::PdfAppearance& ap = o.appearance;
  ap.visible = d.isVisibleSignature();
  if (!ap.visible) return o;
  ap.page = d.getFormfieldPageChoice();
  ap.pageNumber = d.getFormfieldPage();
  ap.anchor = d.getFormfieldAnchor();
  ap.x = d.getFormfieldX();
  ap.y = d.getFormfieldY();
  ap.width = d.getFormfieldWidth();
  ap.height = d.getFormfieldHeight();
  ap.layered = d.isShowAdobeLayer();
  ap.ignorePngTransparency = d.isIgnorePNGTransparency();
  const CSignatureFormField* field = d.getFormfields();
  // The placement is already set at this point; box, background and texts stay at their defaults
  // without a form field.
  if (field == nullptr) return o;
  if (const CSignatureFormFieldElement* box = field->getSignature()) {
    ap.boxWidth = box->getWidth();
    ap.boxHeight = box->getHeight();
  }
  if (const CSignatureFormFieldElement* background = field->getBackground()) {
    ap.backgroundName = ossl::ToPath(background->getContent());
    ap.backgroundImage = background->getImage();
  }
  for (int i = 0; i < field->getElementCount(); ++i) {
    const CSignatureFormFieldElement* e = field->getElement(i);
    pdf::AppearanceText t;
    t.id = ossl::ToUtf8(e->getFieldId());
    t.text = ossl::ToUtf8(e->getContent());
    t.x = e->getXPosition();
    t.y = e->getYPosition();
    t.width = e->getWidth();
    t.height = e->getHeight();
    t.font = e->getFontName();
    t.style = e->getFontStyle();
    t.align = e->getTextPos();
    t.size = e->getTextSize();
    t.dateFormat = DatePatternToStrftime(e->getFormatStr());
    t.timeOffsetHours = e->getTimeOffset();
    t.border = e->getBorder();
    ap.texts.push_back(t);
  }
  return o;
}

pdf::VerifyOptions VerifyOptionsFor(const CVerificationDescriptor& how, const std::string& caPath) {
  pdf::VerifyOptions o;
  o.onlyLast = how.isCheckOnlyLastSignature();
  o.checkChain = !caPath.empty();
  if (o.checkChain) {
    std::string detail;
    ossl::CertStack certs(CaStore::LoadFolder(caPath, &detail));
    // `certs` may be null; the list then stays empty while the chain check remains switched on.
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i)
      o.trustedCertificates.push_back(ossl::CertDer(sk_X509_value(certs.get(), i)));
    // The folder's certificates only, read through the trusted-file check:
    // a CA path without any (or refused) trusts nothing, rather than the
    // system's trust store or a file read by path.
    o.systemTrustWhenNone = false;
  }
  return o;
}

}  // namespace core
}  // namespace ostrelapi
