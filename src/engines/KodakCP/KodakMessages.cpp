/*
 * Holds the event texts as English and German pairs and looks one up by using its Id as the row
 * number.
 */
#include "engines/KodakCP/KodakMessages.h"

#include "core/TextPair.h"

namespace KodakMessages {

namespace {

// The rows must stand in the order of Id, since Text indexes with the bare value and no range
// check: REASON_LOCATION_UNUSABLE is 2, so it takes the third row.
const TextPair kRows[] = {
    {"Files that belong to no document of the batch were left in this folder of the batch; the folder stays.",
     "In diesem Ordner des Stapels blieben Dateien zurück, die zu keinem Dokument des Stapels gehören; der "
     "Ordner bleibt bestehen."},
    {"The directory for signed documents must not be the input directory of the documents.",
     "Das Ablageverzeichnis für signierte Dokumente darf nicht das Eingangsverzeichnis der Dokumente sein."},
    {"its batch location is no absolute path on one line without control characters",
     "ihr Stapelort ist kein absoluter Pfad in einer Zeile ohne Steuerzeichen"},
};

}  // namespace

wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace KodakMessages
