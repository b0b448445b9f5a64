#include "engines/Filestore/FilestoreMessages.h"

#include "engines/TextPair.h"

namespace FilestoreMessages {

namespace {

const TextPair kRows[] = {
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
    {"Another service instance already works on the input directory %s; this instance does not start.",
     "Eine andere Dienstinstanz arbeitet bereits mit dem Eingangsverzeichnis %s; diese Instanz startet "
     "nicht."},
    {"The input directory %s cannot be claimed for this service instance (%s).",
     "Das Eingangsverzeichnis %s kann dieser Dienstinstanz nicht vorbehalten werden (%s)."},
    {"The document was changed or replaced while it was signed; the result is discarded and the document is "
     "taken again in a later pass.",
     "Das Dokument wurde während der Signatur geändert oder ersetzt; das Ergebnis wird verworfen und das "
     "Dokument in einem späteren Durchlauf erneut verarbeitet."},
    {"The file name is not valid text in the file system's encoding; the file is not processed.",
     "Der Dateiname ist kein gültiger Text in der Kodierung des Dateisystems; die Datei wird nicht "
     "verarbeitet."},
    {"The subdirectories of this directory lie deeper than %d levels below the input directory; they are not "
     "processed.",
     "Die Unterverzeichnisse dieses Verzeichnisses liegen tiefer als %d Ebenen unter dem "
     "Eingangsverzeichnis; sie werden nicht verarbeitet."},
    {"The file name ends like a work file of the service (.processing, .sigprep, .pam); the file is not "
     "processed.",
     "Der Dateiname endet wie eine Arbeitsdatei des Dienstes (.processing, .sigprep, .pam); die Datei wird "
     "nicht verarbeitet."},
};

}  // namespace

wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace FilestoreMessages
