// The message catalogue: every operator text of the service by numeric id,
// in English or German, plus a few language-neutral tokens.
#ifndef TOL_CORE_CMSG_H
#define TOL_CORE_CMSG_H

#include <wx/string.h>

#include <atomic>

// The catalogue text of one message id in the process-wide language, fixed
// at construction. Never empty: an id that the current table lacks gives
// "----Error in Stringtable----", a row with an empty or non-UTF-8 text gives
// "???". Usable wherever a wxString is, also as a printf-style format.
//
// Threads: any thread may build a CMsg; the tables are read-only and the
// language switch is read once per construction.
class CMsg : public wxString {
 public:
  // The language code under which GetText serves the neutral table.
  static constexpr unsigned int kNeutralLanguage = 15000;
  // Values of the language switch m_iLanguage: English, and German (any
  // other value reads as German too).
  static constexpr int kEnglish = 0;
  static constexpr int kGerman = 1;

  explicit CMsg(unsigned int id);
  virtual ~CMsg();

  // Looks the id up in the table of the current language and makes it this
  // object's text; returns the same text. Returns (and keeps)
  // "----Error in Stringtable----" for a missing id and the empty text for a
  // row whose text is empty or not valid UTF-8.
  wxString LoadString(unsigned int id);

  // The neutral text of an id (file extensions, colour names, appearance
  // field keys). Served only for language kNeutralLanguage; any other
  // language, or an id the neutral table lacks, gives the empty text.
  static wxString GetText(unsigned int id, unsigned int language);
  // GetText(id, kNeutralLanguage).
  static wxString GetGText(unsigned int id);

  // The revision number in a version-control keyword text ("$Rev: 988 $" or
  // "$Revision: 988 $"); a null text stands for "$Rev: 988 $". A text with
  // neither keyword returns the result of the previous call (empty before
  // any). Texts longer than 255 characters are cut to 255. Calls are
  // serialised internally.
  static wxString GetSvnRev(const char* text);

  // The process-wide language switch: kEnglish, any other value German.
  // Starts at kGerman; the core sets it after loading the configuration
  // (`CMsg::m_iLanguage = CMsg::kEnglish;`). Existing CMsg objects keep
  // their text.
  static std::atomic<int> m_iLanguage;
};

#endif
