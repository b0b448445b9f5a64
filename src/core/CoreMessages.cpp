#include "core/CoreMessages.h"

#include "core/CMsg.h"

namespace CoreMessages {

namespace {

struct Row {
  const char* english;
  const char* german;
};

// "%1" and "%2" stand for the first and second argument.
const Row kRows[] = {
    {"The service home %1 is in use by another instance of the service (lock file %2); this instance does "
     "not start.",
     "Das Dienstverzeichnis %1 wird von einer anderen Instanz des Dienstes verwendet (Sperrdatei %2); diese "
     "Instanz startet nicht."},
    {"The lock file %1 of the service home cannot be used (%2); this instance does not start.",
     "Die Sperrdatei %1 des Dienstverzeichnisses kann nicht verwendet werden (%2); diese Instanz startet "
     "nicht."},
    {"The file %1 can be read by other users of the system; it holds secrets or settings of the service.",
     "Die Datei %1 kann von anderen Benutzern des Systems gelesen werden; sie enthält Geheimnisse oder "
     "Einstellungen des Dienstes."},
    {"The configuration file %1 could not be read; it was kept as %2 and the factory defaults are in force.",
     "Die Konfigurationsdatei %1 konnte nicht gelesen werden; sie wurde als %2 aufbewahrt, und die "
     "Werkseinstellungen gelten."},
    {"The configuration file %1 could not be read and is left as it is; the factory defaults are in force.",
     "Die Konfigurationsdatei %1 konnte nicht gelesen werden und bleibt unverändert; die Werkseinstellungen "
     "gelten."},
    {"The stored password of the PKCS#12 file with the signature certificate cannot be decoded: %1.",
     "Das gespeicherte Kennwort der PKCS#12-Datei mit dem Signaturzertifikat kann nicht entschlüsselt "
     "werden: %1."},
    {"The PKCS#12 file with the signature certificate cannot be opened: %1",
     "Die PKCS#12-Datei mit dem Signaturzertifikat kann nicht geöffnet werden: %1"},
    {"The signature process is not started automatically: %1",
     "Der Signaturprozess wird nicht automatisch gestartet: %1"},
};

}  // namespace

wxString Text(Id id, const wxString& first, const wxString& second) {
  const Row& row = kRows[id];
  const wxString format = wxString::FromUTF8(CMsg::m_iLanguage.load() == 0 ? row.english : row.german);
  // One pass: a "%1" or "%2" inside an argument stays as it is.
  wxString text;
  for (size_t i = 0; i < format.length(); ++i) {
    if (format[i] == '%' && i + 1 < format.length() && (format[i + 1] == '1' || format[i + 1] == '2')) {
      text += format[i + 1] == '1' ? first : second;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

}  // namespace CoreMessages
