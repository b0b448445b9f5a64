/*
 * Turns a message id and up to three arguments into a finished operator text in English or German.
 * Each row of kRows holds both languages; Text picks the row by id, takes the string that
 * InCatalogueLanguage returns for it and fills in the arguments. PasswordFault maps the log-on
 * password faults of CConfiguration to ids and goes through Text as well. The table is constant
 * and neither function keeps state of its own, but the rows must stand in the order of the Id
 * values, because the id is the index.
 */
#include "core/CoreMessages.h"

#include "config/entities/CConfiguration.h"
#include "core/TextPair.h"
#include "util/Limits.h"

namespace CoreMessages {

namespace {

// "%1", "%2" and "%3" stand for the first, second and third argument.
const TextPair kRows[] = {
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
    {"The configuration file %1 did not exist; the factory defaults were written to it and are in force.",
     "Die Konfigurationsdatei %1 war nicht vorhanden; die Werkseinstellungen wurden in sie geschrieben und "
     "gelten."},
    {"The log target (%1) failed: %2. Its events are lost until it works again.",
     "Das Protokollziel (%1) ist ausgefallen: %2. Seine Ereignisse gehen verloren, bis es wieder arbeitet."},
    {"The log target (%1) works again.", "Das Protokollziel (%1) arbeitet wieder."},
    {"The stored password of the PKCS#12 file with the signature certificate cannot be decoded: %1.",
     "Das gespeicherte Kennwort der PKCS#12-Datei mit dem Signaturzertifikat kann nicht entschlüsselt "
     "werden: %1."},
    {"The PKCS#12 file with the signature certificate cannot be opened: %1",
     "Die PKCS#12-Datei mit dem Signaturzertifikat kann nicht geöffnet werden: %1"},
    {"The signature process is not started automatically: %1",
     "Der Signaturprozess wird nicht automatisch gestartet: %1"},
    {" The network interface is not started.", " Die Netzwerkschnittstelle wird nicht gestartet."},
    {"The setting <%1> of the configuration file holds \"%2\", which is not a whole number; %3 is used.",
     "Die Einstellung <%1> der Konfigurationsdatei enthält \"%2\", was keine ganze Zahl ist; es wird %3 "
     "verwendet."},
    {"The operation mode \"%1\" of the configuration file is unknown (known modes: %2); no signature "
     "instance is started.",
     "Die Betriebsart \"%1\" der Konfigurationsdatei ist unbekannt (bekannte Betriebsarten: %2); es wird "
     "keine Signaturinstanz gestartet."},
    {"The network interface is off. To switch it on, set <activated> to true in the <remoteconnector> "
     "section of %1 and give a user there a password of your own (<password type=\"none\">...</password>); "
     "the service reads it at its next start. The password once built into the program is refused. Factory "
     "defaults written while TOLLOMAR_DEFAULT_ADMIN_PASSWORD is set switch it on for the user administrator "
     "with that password.",
     "Die Netzwerkschnittstelle ist ausgeschaltet. Zum Einschalten setzen Sie <activated> im Abschnitt "
     "<remoteconnector> von %1 auf true und geben dort einem Benutzer ein eigenes Kennwort "
     "(<password type=\"none\">...</password>); der Dienst liest es bei seinem nächsten Start. Das früher "
     "im Programm eingebaute Kennwort wird abgewiesen. Werkseinstellungen, die bei gesetztem "
     "TOLLOMAR_DEFAULT_ADMIN_PASSWORD geschrieben werden, schalten sie für den Benutzer administrator mit "
     "diesem Kennwort ein."},
    {"The setting TOLLOMAR_DEFAULT_ADMIN_PASSWORD is refused: %1. The factory defaults leave the network "
     "interface off.",
     "Die Einstellung TOLLOMAR_DEFAULT_ADMIN_PASSWORD wird abgewiesen: %1. Die Werkseinstellungen lassen die "
     "Netzwerkschnittstelle ausgeschaltet."},
    {"a log-on cannot send it, as it is not UTF-8 text",
     "eine Anmeldung kann es nicht senden, da es kein UTF-8-Text ist"},
    {"a log-on cannot send it, as PASSWD takes the password only up to a blank",
     "eine Anmeldung kann es nicht senden, da PASSWD das Kennwort nur bis zu einem Leerzeichen nimmt"},
    {"a log-on cannot send it, as it holds a line break",
     "eine Anmeldung kann es nicht senden, da es einen Zeilenumbruch enthält"},
    {"a log-on cannot send it, as it is longer than %1 bytes",
     "eine Anmeldung kann es nicht senden, da es länger als %1 Bytes ist"},
    {"it is the password once built into the program, which is refused at every log-on",
     "es ist das früher im Programm eingebaute Kennwort, das bei jeder Anmeldung abgewiesen wird"},
    {"The file %1 is not used: users other than the service user may change it (%2).",
     "Die Datei %1 wird nicht verwendet: andere Benutzer als der Dienstbenutzer können sie ändern (%2)."},
    {"The log target (%1) cannot keep up: %2 events wait for it; its further events are dropped until it has "
     "caught up.",
     "Das Protokollziel (%1) kommt nicht nach: %2 Ereignisse warten darauf; seine weiteren Ereignisse werden "
     "verworfen, bis es aufgeholt hat."},
    {"The log target (%1) has caught up; %2 of its events were dropped meanwhile.",
     "Das Protokollziel (%1) hat aufgeholt; %2 seiner Ereignisse wurden inzwischen verworfen."},
    {"The log target (%1) was closed before it could write %2 of its events; they are lost.",
     "Das Protokollziel (%1) wurde geschlossen, bevor es %2 seiner Ereignisse schreiben konnte; sie sind "
     "verloren."},
    {"The setting <%1> of the configuration file holds \"%2\", which is neither on (true, yes, on, 1) nor "
     "off (false, no, off, 0); %3 is used.",
     "Die Einstellung <%1> der Konfigurationsdatei enthält \"%2\", was weder ein (true, yes, on, 1) noch aus "
     "(false, no, off, 0) ist; es wird %3 verwendet."},
};

// Compares the number of rows with the last id, so SWITCH_NOT_READ has to stay the highest value
// or be replaced here by the new last one. Only the count is checked: two swapped rows still
// compile and give the wrong text for both ids. A new text therefore needs its id and its row at
// the same position.
static_assert(sizeof kRows / sizeof kRows[0] == SWITCH_NOT_READ + 1, "one row per text");

}  // namespace

// Placeholders name their argument by number, so a translation may use them in another order,
// repeat one or leave one out. An argument that the row does not mention is ignored without
// notice. With "file" and "disk full", the row "The log target (%1) failed: %2." begins "The log
// target (file) failed: disk full."
wxString Text(Id id, const wxString& first, const wxString& second, const wxString& third) {
  // The index is not checked, so `id` must be a value that has a row.
  const wxString format = InCatalogueLanguage(kRows[id]);
  // Holds pointers, so the arguments are not copied; they outlive the array because the references
  // last for the whole call.
  const wxString* arguments[] = {&first, &second, &third};
  // One pass: a "%1" inside an argument stays as it is.
  wxString text;
  for (size_t i = 0; i < format.length(); ++i) {
    // The length test comes before the look at the next character, so a "%" at the very end is not
    // read past. A "%" followed by anything but 1, 2 or 3 is ordinary text and is copied as it
    // stands, which means that "%%" stays two signs, unlike in a printf format.
    if (format[i] == '%' && i + 1 < format.length() && format[i + 1] >= '1' && format[i + 1] <= '3') {
      // The digit becomes an index by subtracting '1': for "%2" that is '2' - '1' = 1, the second
      // argument. The range test above keeps the index between 0 and 2, so a fourth placeholder
      // would need that test and the array extended together.
      text += *arguments[static_cast<int>(format[i + 1].GetValue()) - '1'];
      // Steps over the digit as well; without it, "%1" would leave a stray "1" behind the
      // argument.
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

// Gives the reason as a clause without a capital or a full stop, so that it fits after a colon in
// a longer message, such as the row that refuses TOLLOMAR_DEFAULT_ADMIN_PASSWORD with "%1.". New
// reasons should keep that form in both languages.
wxString PasswordFault(int fault) {
  using Tollomar::Configuration::CConfiguration;
  // The fault arrives as a plain int, so the compiler cannot point out a fault code that has no
  // case here. A new one needs a case, an id and a row.
  switch (fault) {
    case CConfiguration::LOGON_PASSWORD_NOT_UTF8:
      return Text(PASSWORD_NOT_UTF8);
    case CConfiguration::LOGON_PASSWORD_BLANK:
      return Text(PASSWORD_BLANK);
    case CConfiguration::LOGON_PASSWORD_LINE_BREAK:
      return Text(PASSWORD_LINE_BREAK);
    case CConfiguration::LOGON_PASSWORD_TOO_LONG:
      // The limit is taken from the constant and not written into the row, so the message follows
      // when the constant changes. It is formatted first because Text accepts only strings.
      return Text(PASSWORD_TOO_LONG, wxString::Format("%zu", Tollomar::Limits::kMaxLogonPasswordBytes));
    case CConfiguration::LOGON_PASSWORD_BUILT_IN:
      return Text(PASSWORD_BUILT_IN);
    default:
      // A code without a case gives the empty text, so a caller has to expect an empty result
      // before putting it into a sentence.
      return wxString();
  }
}

}  // namespace CoreMessages
