// Class-wide queries about the card in a reader (a slot of the configured
// PKCS#11 module; the reader index is the slot's position, as in
// CSignatureProvider::getReaderName). Answers come fresh from the token's
// information. Where PKCS#11 has no generic notion the answer is fixed:
// every card counts as a multi-signature card (a PKCS#11 key signs as
// often as asked), the card type is 0 (a generic PKCS#11 token), and the
// vendor public-key check has nothing to check and answers true.
// Thread-safe.
#ifndef OSTRELAPI_CORE_CSMARTCARDMODULE_H
#define OSTRELAPI_CORE_CSMARTCARDMODULE_H

#include <wx/string.h>

namespace ostrelapi {
namespace core {

class CSmartcardModule {
 public:
  static constexpr int CARD_TYPE_GENERIC = 0;
  // Languages of the card layer's texts.
  static constexpr int LANGUAGE_ENGLISH = 0;
  static constexpr int LANGUAGE_GERMAN = 1;

  // Log settings of the card layer. PKCS#11 modules keep their own logs;
  // the values are kept and reported by the getters only.
  static void SetLogLevel(int level);
  static void InitLogging(const wxString& logFile, int logDetail);
  // LANGUAGE_ENGLISH or LANGUAGE_GERMAN; kept for the card layer's texts.
  static void SetLanguage(int language);
  static int GetLanguage();

  // A token is present in the reader.
  static bool IsSmartCardPresent(int reader);
  // Always true (see above) when a card is present; false without card.
  static bool IsSmartCardMultiSign(int reader);
  // The token's label; empty without card.
  static wxString getSmartCardName(int reader);
  static int GetCardType(int reader);
  static bool CheckTCOSIFDPubkey(int reader);
};

}  // namespace core
}  // namespace ostrelapi

#endif
