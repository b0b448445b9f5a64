// Event texts of the engine framework that the message catalogue does not
// hold, in the catalogue's current language (English for language 0,
// German otherwise). Threads: any.
#ifndef TOL_ENGINES_ENGINEMESSAGES_H
#define TOL_ENGINES_ENGINEMESSAGES_H

#include <wx/string.h>

namespace EngineMessages {

enum Id {
  // No private work directory could be had; one "%s": why.
  NO_WORK_DIRECTORY,
  // A result would replace the result of another document of this pass.
  NAME_TAKEN,
  // A result would replace a result another document left in an earlier
  // pass or run.
  EARLIER_RESULT_OF_ANOTHER,
  // The document was replaced or changed between its reading and the
  // placing of its result: the result is dropped, the file left alone.
  SOURCE_CHANGED,
  // Another instance holds the instance's work folder; "%s": that folder,
  // "%s": the folder used instead.
  WORK_DIRECTORY_OF_ITS_OWN,
  // The validation data added to a PDF signature does not make it B-LT;
  // one "%s": what is missing.
  LONG_TERM_INCOMPLETE,
  // A configured folder is something else; "%s": the path.
  NOT_A_FOLDER,
  // The service may not use a configured folder; "%s": the path.
  FOLDER_NOT_ACCESSIBLE,
  // A read of the engine's database failed; "%s": the database's message.
  DATABASE_NOT_READ,
  // A result's folder is no longer the folder that was checked: a link or
  // another folder took its place. The result is not placed.
  FOLDER_REPLACED,
  // A result's place lies outside the engine's configured folders.
  FOLDER_OUTSIDE,
  // A result's folder is missing or cannot be opened.
  FOLDER_UNUSABLE,
  // A result's place is a file or folder of the service's own, or lies in
  // one.
  FOLDER_OWN,
  // A result could not be put at its name; one "%s": the system's reason
  // (a folder of that name, no space, ...).
  NOT_PLACED,
  // The engine is not running (paused, stopped, its session ended): the
  // document is not signed.
  NOT_RUNNING,
  // The new signature did not pass its verification and is not placed.
  SIGNATURE_NOT_CONFIRMED,
  // The CA folder, used only for the issuers of validation data, is not
  // used; one "%s": the folder, the file others may change and who.
  CA_FOLDER_NOT_USED,
  // The record of the names the service makes in folders others write
  // cannot be used; "%s": why. Sources stay, no running marker is made.
  OWN_ENTRIES_UNUSABLE,
  // A file that outside input names is one of the service's own files or
  // lies in one of its folders (by any name): it is not read.
  OWN_FILE,
  // The background image of a visible signature cannot be used; "%s": the
  // image, "%s": why. The signature is made invisible.
  IMAGE_NOT_USED,
  // The temporary directory fails the folder rule: work files go to the
  // service home. "%s": the folder on its way and why, "%s": the folder
  // used.
  TEMPORARY_DIRECTORY_NOT_USED,
  // Review sampling is configured, but no operator's verdict can reach the
  // service: the engine does not start.
  REVIEW_REFUSED,
  // Names of the service's own stay hidden: the record holds them on file
  // systems not found now. "%d": how many, "%s": where they were.
  OWN_ENTRIES_UNFOUND,
  // Open files have no names here (/proc/self/fd is not mounted), and
  // documents are read only from what the service holds open: the engine
  // does not start.
  NO_DESCRIPTOR_NAMES,
  // The held work folder is no longer the folder at its path (a link, a
  // mount or another folder took its place); "%s": the path. No work file
  // is made and documents stay where they are while it lasts.
  WORK_FOLDER_REPLACED,
  // The held work folder is at its path again; "%s": the path.
  WORK_FOLDER_BACK
};

wxString Text(Id id);

}  // namespace EngineMessages

#endif
