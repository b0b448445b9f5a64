/*
 * Turns the record into lines of text and back, and finds the records left in a folder. Save
 * composes the whole text in memory and hands it to one write under a random name, so no record is
 * ever extended later. InFolder picks candidates by name alone; whether one holds a usable record
 * is decided by Load, which parses into a local copy and fills the object only when every line was
 * accepted.
 */
#include "engines/Filestore/EarlierRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"
#include "util/UniqueFd.h"

namespace {

const char kMagic[] = "tollomar-earlier 2";
const char kSuffix[] = ".earlier";

std::string Field(const wxString& path) { return Tollomar::RecordField::Encode(path); }

// An empty path counts as a failed decoding, so a line naming no place makes Load refuse the
// record.
bool FromField(const std::string& field, wxString* path) {
  return Tollomar::RecordField::Decode(field, path) && !path->empty();
}

// A file's identity, one word in the one form of identities; the file
// recorded is a regular one.
bool FileField(const std::string& field, FileIdentity* file) {
  // Read into a local first: on a refusal the caller's identity keeps its old value.
  FileIdentity read;
  if (!FileIdentity::FromRecord(field, &read) || !read.regular) return false;
  *file = read;
  return true;
}

}  // namespace

bool EarlierRecord::Save(const wxString& folder, wxString* path) const {
  // The magic line has to come first, as Load compares the first line with it; the other lines are
  // told apart by their first word.
  std::string text = std::string(kMagic) + "\n";
  text += "source " + Field(source) + " " + sourceFile.ToRecord() + "\n";
  for (const wxString& place : finals) text += "final " + Field(place) + "\n";
  for (const Tollomar::EarlierFiles::Entry& entry : entries)
    text += "entry " + Field(entry.path) + " " + Field(entry.aside) + " " + entry.file.ToRecord() + "\n";
  Tollomar::AtomicFileOptions options;
  options.mode = 0600;
  // A name already taken must fail with EEXIST instead of being overwritten; the retry below
  // depends on it.
  options.replace = false;
  const Tollomar::OwnFolder held = Tollomar::OwnFolder::Of(folder);
  if (!held.ok()) return false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    char name[40];
    // Sixteen digits, the eight characters of the suffix and the final null take 25 of the 40
    // bytes; a random value of 0x2a gives "000000000000002a.earlier".
    snprintf(name, sizeof name, "%016llx%s", random, kSuffix);
    const wxString candidate = folder + "/" + name;
    if (Tollomar::AtomicFile::WriteAt(held.folder(), Tollomar::EntryName::Of(name), text.data(), text.size(), options)) {
      *path = candidate;
      return true;
    }
    // Only a name collision is worth another random name. errno must still be the one WriteAt
    // left, so no call may come between the two.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool EarlierRecord::Load(const wxString& path) {
  std::string text;
  if (Tollomar::ReadSmallFile(PathBytes(path), Tollomar::Limits::kMaxEarlierRecordBytes,
                              Tollomar::SmallFileOwner::Anyone, &text) != Tollomar::SmallFileResult::Read)
    return false;

  EarlierRecord read;
  bool magic = false, named = false;
  // A record ends with its last line's end: a cut one is damaged.
  bool torn = false;
  for (const std::string& line : Tollomar::RecordField::Lines(text, &torn)) {
    if (!magic) {
      if (line != kMagic) return false;
      magic = true;
      continue;
    }
    const std::vector<std::string> words = Tollomar::RecordField::Words(line);
    // Each file is one word, or, in records of earlier versions, two
    // (device and inode).
    if (words[0] == "source" && (words.size() == 3 || words.size() == 4) && !named) {
      if (!FromField(words[1], &read.source) ||
          !(words.size() == 3 ? FileField(words[2], &read.sourceFile)
                              : FileIdentity::FromDeviceInode(words[2], words[3], false, &read.sourceFile)))
        return false;
      named = true;
    } else if (words[0] == "final" && words.size() == 2) {
      wxString place;
      if (!FromField(words[1], &place)) return false;
      read.finals.push_back(place);
    } else if (words[0] == "entry" && (words.size() == 4 || words.size() == 5)) {
      Tollomar::EarlierFiles::Entry entry;
      if (!FromField(words[1], &entry.path) || !FromField(words[2], &entry.aside) ||
          !(words.size() == 4 ? FileField(words[3], &entry.file)
                              : FileIdentity::FromDeviceInode(words[3], words[4], false, &entry.file)))
        return false;
      // The flag is not in the text, so it is set for each entry loaded and does not prove that
      // the rename took place.
      entry.moved = true;
      read.entries.push_back(entry);
    } else {
      return false;
    }
  }
  // An empty file fails here for want of the magic line; a record with a source but no final or
  // entry line passes.
  if (!magic || !named || torn) return false;
  *this = read;
  return true;
}

std::vector<wxString> EarlierRecord::InFolder(const wxString& folder) {
  std::vector<wxString> records;
  const Tollomar::OwnFolder held = Tollomar::OwnFolder::Of(folder);
  // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
  // and `held` stays usable for UnlinkAt.
  DIR* dir = held.ok() ? fdopendir(dup(held.fd())) : nullptr;
  if (dir == nullptr) return records;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  while (struct dirent* entry = readdir(dir)) {
    const wxString name(entry->d_name, wxConvFile);
    const wxString path = folder + "/" + name;
    if (Tollomar::AtomicFile::IsTemporaryName(name)) {
      // Removed whatever its age, so a Save still writing in this folder could lose its temporary
      // file. The raw entry name is used, not the converted one.
      fs->UnlinkAt(held.folder(), Tollomar::EntryName::Of(entry->d_name));
    } else if (name.EndsWith(kSuffix) && FileIdentity::Of(path).regular) {
      records.push_back(path);
    }
  }
  closedir(dir);
  return records;
}
