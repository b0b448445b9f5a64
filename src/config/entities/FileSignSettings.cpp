/*
 * Keeps the settings as plain values plus one heap object, the Swisscom settings, which it copies
 * on the way in and deletes itself. Both constructors run init() first, and the two choices pass
 * between word and number through the tables below.
 */
#include "config/entities/FileSignSettings.h"

#include "config/entities/SideFileValues.h"
#include "config/entities/SwisscomSignSettings.h"

namespace Tollomar {
namespace Configuration {

namespace {

// The index is the code, so the order must follow LockAfterSignMode, and that of kPngWords
// IgnorePNGTransparencyMode.
const char* const kLockWords[] = {"DEFAULT", "NOLOCK", "LOCK"};
const char* const kPngWords[] = {"DEFAULT", "NO", "YES"};

}  // namespace

CFileSignSettings::CFileSignSettings() { init(); }

CFileSignSettings::CFileSignSettings(const CFileSignSettings* other) {
  init();
  if (other == nullptr) return;
  m_signHashAlgo = other->m_signHashAlgo;
  m_reason = other->m_reason;
  m_location = other->m_location;
  m_lockAfterSign = other->m_lockAfterSign;
  m_ignorePNGTransparency = other->m_ignorePNGTransparency;
  // Sharing the pointer instead would make both destructors delete the same object.
  if (other->m_swisscom != nullptr) m_swisscom = new CSwisscomSignSettings(other->m_swisscom);
}

CFileSignSettings::~CFileSignSettings() { delete m_swisscom; }

void CFileSignSettings::init() {
  m_signHashAlgo.clear();
  m_reason.clear();
  m_location.clear();
  m_lockAfterSign = LOCKAFTERSIGN_DEFAULT;
  m_ignorePNGTransparency = IGNOREPNG_DEFAULT;
  // Overwrites the pointer without deleting, so settings held at this point would be leaked.
  m_swisscom = nullptr;
}

void CFileSignSettings::setLockAfterSign(wxString word) { m_lockAfterSign = decodeLockAfterSign(word); }

void CFileSignSettings::setIgnorePNGTransparency(wxString word) {
  m_ignorePNGTransparency = decodeIgnorePNGTransparency(word);
}

void CFileSignSettings::setSwisscomSettings(const CSwisscomSignSettings* settings) {
  // Deleting first would leave `settings` dangling when it is the held one.
  if (settings == m_swisscom) return;
  // The copy is made before the old settings go, so they survive if making it throws.
  CSwisscomSignSettings* copy = settings != nullptr ? new CSwisscomSignSettings(settings) : nullptr;
  delete m_swisscom;
  m_swisscom = copy;
}

wxString CFileSignSettings::encodeLockAfterSign(int mode) const { return SideFileValues::WordOf(kLockWords, mode, ""); }

wxString CFileSignSettings::encodeIgnorePNGTransparency(int mode) const { return SideFileValues::WordOf(kPngWords, mode, ""); }

// "lock" gives 2; a mistyped word gives 0 and so counts as no override.
int CFileSignSettings::decodeLockAfterSign(wxString word) const { return SideFileValues::CodeOf(kLockWords, word, 0); }

int CFileSignSettings::decodeIgnorePNGTransparency(wxString word) const { return SideFileValues::CodeOf(kPngWords, word, 0); }

}  // namespace Configuration
}  // namespace Tollomar
