/*
 * Holds the Kofax event texts as English and German pairs and picks one by Id in the catalogue's
 * current language. The table is constant, so Text reads no changing state of this code.
 */
#include "engines/Kofax/KofaxMessages.h"

#include "core/TextPair.h"

namespace KofaxMessages {

namespace {

// Rows stand in the order of Id, because Text uses the enum value as the index: SPLIT_PENDING is 2
// and takes the third row. Both halves of a row must keep the same placeholders, since the caller
// formats whichever one it gets.
const TextPair kRows[] = {
    {"The batches of the index file could not be written to the spool directory; the index file stays "
     "unchanged and is read again.",
     "Die Stapel der Indexdatei konnten nicht in das Spoolverzeichnis geschrieben werden; die Indexdatei "
     "bleibt unverändert und wird erneut gelesen."},
    {"The interrupted division of the index file into batches is completed.",
     "Die unterbrochene Aufteilung der Indexdatei in Stapel wird abgeschlossen."},
    {"The division of the index file %s into batches could not be completed yet; it is tried again.",
     "Die Aufteilung der Indexdatei %s in Stapel konnte noch nicht abgeschlossen werden; sie wird erneut "
     "versucht."},
    {"The record of an interrupted division of an index file cannot be read; it is kept as %s.",
     "Der Nachweis einer unterbrochenen Aufteilung einer Indexdatei ist nicht lesbar; er wird als %s "
     "aufbewahrt."},
    {"The spool directory, the input directory of the index files, their backup directory and the "
     "directories for processed index files must all differ.",
     "Das Spoolverzeichnis, das Eingangsverzeichnis der Indexdateien, deren Sicherungsverzeichnis und die "
     "Verzeichnisse für verarbeitete Indexdateien müssen sich alle unterscheiden."},
};

}  // namespace

// The index is not checked, so id must be one of the enumerators, 0 to 4.
wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace KofaxMessages
