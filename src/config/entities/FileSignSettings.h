// Per-document sign settings from a task's sign-settings file: hash
// algorithm, reason, location, the lock-after-signing and
// ignore-PNG-transparency choices, and the Swisscom request texts. An empty
// text or the choice 0 ("DEFAULT") means the file does not override the
// configuration's value.
#ifndef TOL_CONFIG_ENTITIES_FILESIGNSETTINGS_H
#define TOL_CONFIG_ENTITIES_FILESIGNSETTINGS_H

#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class CSwisscomSignSettings;

// 0 "DEFAULT", 1 "NOLOCK", 2 "LOCK".
enum LockAfterSignMode { LOCKAFTERSIGN_DEFAULT = 0, LOCKAFTERSIGN_NOLOCK = 1, LOCKAFTERSIGN_LOCK = 2 };
// 0 "DEFAULT", 1 "NO", 2 "YES".
enum IgnorePNGTransparencyMode { IGNOREPNG_DEFAULT = 0, IGNOREPNG_NO = 1, IGNOREPNG_YES = 2 };

// A plain value holder. Owns its Swisscom settings alone (always a deep
// copy of what it was given); copies are independent of each other. One
// thread at a time.
class CFileSignSettings {
 public:
  CFileSignSettings();
  // A deep copy of *other; null gives the defaults.
  explicit CFileSignSettings(const CFileSignSettings* other);
  ~CFileSignSettings();
  CFileSignSettings(const CFileSignSettings&) = delete;
  CFileSignSettings& operator=(const CFileSignSettings&) = delete;

  wxString getSignHashAlgo() const { return m_signHashAlgo; }
  void setSignHashAlgo(wxString algo) { m_signHashAlgo = algo; }
  wxString getReason() const { return m_reason; }
  void setReason(wxString reason) { m_reason = reason; }
  wxString getLocation() const { return m_location; }
  void setLocation(wxString location) { m_location = location; }

  // The int setters store any value; the text setters decode the word
  // (unknown words give 0).
  int getLockAfterSign() const { return m_lockAfterSign; }
  void setLockAfterSign(int mode) { m_lockAfterSign = mode; }
  void setLockAfterSign(wxString word);
  int getIgnorePNGTransparency() const { return m_ignorePNGTransparency; }
  void setIgnorePNGTransparency(int mode) { m_ignorePNGTransparency = mode; }
  void setIgnorePNGTransparency(wxString word);

  // Owned here; null when the file had no Swisscom section. Do not delete
  // it or keep it longer than this object.
  CSwisscomSignSettings* getSwisscomSettings() const { return m_swisscom; }
  // Holds a copy of `settings` (the caller keeps the original) in place of
  // the settings held so far; null leaves none. Given the object it
  // already holds, it keeps it.
  void setSwisscomSettings(const CSwisscomSignSettings* settings);

  // Word of a choice; the empty text outside 0..2.
  wxString encodeLockAfterSign(int mode) const;
  wxString encodeIgnorePNGTransparency(int mode) const;
  // Choice of a word, whole text ignoring case, untrimmed; 0 when unknown.
  int decodeLockAfterSign(wxString word) const;
  int decodeIgnorePNGTransparency(wxString word) const;
  wxString getLockAfterSignStr() const { return encodeLockAfterSign(m_lockAfterSign); }
  wxString getIgnorePNGTransparencyStr() const {
    return encodeIgnorePNGTransparency(m_ignorePNGTransparency);
  }

 private:
  // Defaults; only for an object that holds no Swisscom settings.
  void init();

  wxString m_signHashAlgo;
  wxString m_reason;
  wxString m_location;
  int m_lockAfterSign = LOCKAFTERSIGN_DEFAULT;
  int m_ignorePNGTransparency = IGNOREPNG_DEFAULT;
  CSwisscomSignSettings* m_swisscom = nullptr;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
