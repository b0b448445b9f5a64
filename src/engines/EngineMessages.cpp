#include "engines/EngineMessages.h"

#include "engines/TextPair.h"

namespace EngineMessages {

namespace {

const TextPair kRows[] = {
    {"No private work directory can be used (%s); the signature engine does not start.",
     "Es kann kein privates Arbeitsverzeichnis verwendet werden (%s); die Signaturkomponente startet nicht."},
    {"The result is not placed: a result of another document of this pass has that name and is not "
     "replaced.",
     "Das Ergebnis wird nicht abgelegt: ein Ergebnis eines anderen Dokuments dieses Durchlaufs trägt diesen "
     "Namen und wird nicht ersetzt."},
    {"The result is not placed: the file of that name belongs to another document, stored earlier, and is "
     "not replaced.",
     "Das Ergebnis wird nicht abgelegt: die Datei dieses Namens gehört zu einem anderen, früher abgelegten "
     "Dokument und wird nicht ersetzt."},
};

}  // namespace

wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace EngineMessages
