#include "engines/Filestore/FilestoreMessages.h"

#include "core/CMsg.h"

namespace FilestoreMessages {

namespace {

struct Row {
  const char* english;
  const char* german;
};

const Row kRows[] = {
    {"The document was placed in its target directory, but its source could not be removed; the source is "
     "left out of further processing until it changes.",
     "Das Dokument wurde in seinem Zielverzeichnis abgelegt, die Quelldatei konnte aber nicht entfernt "
     "werden; sie wird bis zu ihrer nächsten Änderung nicht mehr verarbeitet."},
    {"The document was already signed and stored in the output directory; its source is removed without "
     "signing it again.",
     "Das Dokument wurde bereits signiert und im Ausgabeverzeichnis abgelegt; die Quelldatei wird entfernt, "
     "ohne sie erneut zu signieren."},
    {"The name of the document cannot be used in the output, error or backup directory; the document stays "
     "in the input directory.",
     "Der Name des Dokuments kann im Ausgabe-, Fehler- oder Sicherungsverzeichnis nicht verwendet werden; "
     "das Dokument bleibt im Eingangsverzeichnis."},
    {"The meta file is not used: its name leaves its directory or it is no regular file.",
     "Die Metadatei wird nicht verwendet: ihr Name verlässt ihr Verzeichnis oder sie ist keine reguläre "
     "Datei."},
    {"The signature generation was interrupted; the document stays in the input directory for the next "
     "start.",
     "Die Signaturerstellung wurde unterbrochen; das Dokument bleibt für den nächsten Start im "
     "Eingangsverzeichnis."},
    {"The remote signature is not finished (%s); the hot folder cannot wait for it, so the document goes to "
     "the error directory.",
     "Die Fernsignatur ist nicht abgeschlossen (%s); der Hotfolder kann nicht darauf warten, daher wird das "
     "Dokument in das Fehlerverzeichnis verschoben."},
    {"a transaction number is needed", "eine Transaktionsnummer wird benötigt"},
    {"the trust service has not finished it", "der Vertrauensdienst hat sie noch nicht abgeschlossen"},
    {"the transaction number was rejected", "die Transaktionsnummer wurde abgelehnt"},
    {"The signature was reported as made, but no new signed document is in place; the document goes to the "
     "error directory.",
     "Die Signatur wurde als erstellt gemeldet, aber kein neues signiertes Dokument liegt vor; das Dokument "
     "wird in das Fehlerverzeichnis verschoben."},
};

}  // namespace

wxString Text(Id id) {
  const Row& row = kRows[id];
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == 0 ? row.english : row.german);
}

}  // namespace FilestoreMessages
