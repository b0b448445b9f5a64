/*
 * Fills, clears and copies the eleven request texts; both constructors start with init(), so each
 * of them begins from empty texts.
 */
#include "config/entities/SwisscomSignSettings.h"

namespace Tollomar {
namespace Configuration {

CSwisscomSignSettings::CSwisscomSignSettings() { init(); }

// The wxObject base is default-constructed: the copy shares no data.
CSwisscomSignSettings::CSwisscomSignSettings(const CSwisscomSignSettings* other) : wxObject() {
  init();
  // Null ends the copy here and leaves the texts as init() set them.
  if (other == nullptr) return;
  // The texts are copied one by one because the ordinary copy constructor is deleted; a new member
  // needs a line here and one in init().
  m_surename = other->m_surename;
  m_givenname = other->m_givenname;
  m_commonname = other->m_commonname;
  m_country = other->m_country;
  m_evidenceId = other->m_evidenceId;
  m_distinguishedname = other->m_distinguishedname;
  m_claimedidentity = other->m_claimedidentity;
  m_phoneMsisdn = other->m_phoneMsisdn;
  m_phoneMessage = other->m_phoneMessage;
  m_phoneLanguage = other->m_phoneLanguage;
  m_phoneSerialnumber = other->m_phoneSerialnumber;
}

CSwisscomSignSettings::~CSwisscomSignSettings() = default;

void CSwisscomSignSettings::init() {
  m_surename.clear();
  m_givenname.clear();
  m_commonname.clear();
  m_country.clear();
  m_evidenceId.clear();
  m_distinguishedname.clear();
  m_claimedidentity.clear();
  m_phoneMsisdn.clear();
  m_phoneMessage.clear();
  m_phoneLanguage.clear();
  m_phoneSerialnumber.clear();
}

}  // namespace Configuration
}  // namespace Tollomar
