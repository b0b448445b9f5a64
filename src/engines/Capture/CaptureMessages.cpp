#include "engines/Capture/CaptureMessages.h"

#include "core/CMsg.h"

namespace CaptureMessages {

namespace {

struct Row {
  const char* english;
  const char* german;
};

const Row kRows[] = {
    {"The document does not lie in the document input directory; it is not processed.",
     "Das Dokument liegt nicht im Eingangsverzeichnis der Dokumente; es wird nicht verarbeitet."},
    {"The processing record of the batch could not be written; the batch stays in the input directory.",
     "Der Verarbeitungsnachweis des Stapels konnte nicht geschrieben werden; der Stapel bleibt im "
     "Eingangsverzeichnis."},
    {"The processing record of an interrupted batch cannot be read; it is kept as %s.",
     "Der Verarbeitungsnachweis eines unterbrochenen Stapels ist nicht lesbar; er wird als %s aufbewahrt."},
    {"The processing of the batch %s was interrupted; it is completed now.",
     "Die Verarbeitung des Stapels %s wurde unterbrochen; sie wird jetzt abgeschlossen."},
    {"The document was changed while its batch was processed; it is left where it is.",
     "Das Dokument wurde während der Verarbeitung seines Stapels geändert; es bleibt, wo es ist."},
    {"The PDF made from the image would replace a file that exists; the image is not signed.",
     "Die aus dem Bild erzeugte PDF-Datei würde eine vorhandene Datei ersetzen; das Bild wird nicht signiert."},
    {"The directory for incorrectly signed documents must not be the input directory of the documents.",
     "Das Ablageverzeichnis für fehlerhaft signierte Dokumente darf nicht das Eingangsverzeichnis der "
     "Dokumente sein."},
    {"The backup directory must not be the input directory of the documents.",
     "Das Verzeichnis für Sicherheitskopien darf nicht das Eingangsverzeichnis der Dokumente sein."},
    {"The directory for successfully processed index files must not be the input directory of the index "
     "files.",
     "Das Ablageverzeichnis für erfolgreich verarbeitete Indexdateien darf nicht das Eingangsverzeichnis "
     "der Indexdateien sein."},
    {"The directory for incorrectly processed index files must not be the input directory of the index "
     "files.",
     "Das Ablageverzeichnis für fehlerhaft verarbeitete Indexdateien darf nicht das Eingangsverzeichnis "
     "der Indexdateien sein."},
};

}  // namespace

wxString Text(Id id) {
  const Row& row = kRows[id];
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == 0 ? row.english : row.german);
}

}  // namespace CaptureMessages
