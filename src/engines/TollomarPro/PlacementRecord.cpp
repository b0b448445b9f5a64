#include "engines/TollomarPro/PlacementRecord.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <vector>

#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/FileSystem.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"

namespace TolPro {

namespace {

const char kRecordWord[] = "placing";
const char kInPlace[] = "in-place";
const char kBeside[] = "beside";
// Far more than a record's one line.
const size_t kMaxRecordBytes = 256;

// A name of the atomic writers' temporaries beside the record, so that a
// sweep finds one a crash left.
bool TakenName(const std::string& name, std::string* taken) {
  unsigned long long random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  char unique[17];
  snprintf(unique, sizeof unique, "%016llx", random);
  *taken = name + ".tol-" + unique + ".tmp";
  return true;
}

}  // namespace

std::string PlacementRecord::NameFor(int node, long long task) {
  return ".tolpro-node" + std::to_string(node) + "-task" + std::to_string(task) + ".placing";
}

PlacementRecord::Found PlacementRecord::Inspect(const Tollomar::TreeFolder& folder, int node, long long task,
                                                const FileIdentity& document, FileIdentity* record,
                                                std::string* why) {
  const std::string name = NameFor(node, task);
  std::string reason;
  Found found = Found::Unreadable;
  struct stat entry {};
  if (fstatat(folder.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Found::None;
    reason = "it cannot be looked at";
  } else if (!Tollomar::IsOwnFile(entry)) {
    // Only a regular file of the service user's with no other link is
    // opened at all.
    reason = "it is not a record of the service user's own";
  } else {
    std::string text;
    FileIdentity read;
    const Tollomar::SmallFileResult result = Tollomar::ReadSmallFileAt(
        folder.fd(), name, kMaxRecordBytes, Tollomar::SmallFileOwner::Service, &text, &read);
    if (result == Tollomar::SmallFileResult::Missing) return Found::None;
    // One line: "placing <inode> in-place|beside".
    bool torn = false;
    const std::vector<std::string> lines = Tollomar::RecordField::Lines(text, &torn);
    const std::vector<std::string> words =
        lines.size() == 1 && !torn ? Tollomar::RecordField::Words(lines[0]) : std::vector<std::string>();
    unsigned long long inode = 0;
    if (result != Tollomar::SmallFileResult::Read) {
      reason = "it cannot be read";
    } else if (words.size() != 3 || words[0] != kRecordWord ||
               !Tollomar::ParseExactUint64(words[1], &inode) ||
               (words[2] != kInPlace && words[2] != kBeside)) {
      reason = "it is no placement record";
    } else {
      if (record != nullptr) *record = read;
      const bool same = document.exists && static_cast<unsigned long long>(document.inode) == inode;
      found = same && words[2] == kInPlace ? Found::NotPlaced : Found::MayBePlaced;
    }
  }
  if (why != nullptr) *why = reason;
  return found;
}

bool PlacementRecord::Write(Tollomar::TreeFolder& folder, int node, long long task,
                            const FileIdentity& document, bool beside, bool replace, FileIdentity* written) {
  const std::string name = NameFor(node, task);
  const std::string text = std::string(kRecordWord) + " " +
                           std::to_string(static_cast<unsigned long long>(document.inode)) + " " +
                           (beside ? kBeside : kInPlace) + "\n";
  Tollomar::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  options.replace = replace;
  if (!folder.WriteIn(name, text.data(), text.size(), options)) return false;
  // The writer syncs the folder of a new name; a record placed over the
  // old one is synced here.
  if (replace && !folder.Sync()) return false;
  if (written != nullptr) *written = folder.Entry(name);
  return true;
}

bool PlacementRecord::Remove(Tollomar::TreeFolder& folder, int node, long long task,
                             const FileIdentity& record) {
  const std::string name = NameFor(node, task);
  if (!folder.Entry(name).SameFile(record)) return true;
  std::string taken;
  if (!TakenName(name, &taken) || !folder.Rename(name, taken, false))
    return !folder.Entry(name).SameFile(record);
  if (folder.Entry(taken).SameFile(record)) return folder.RemoveIfSame(taken, record);
  // Another record took the name between the look and the rename: back.
  folder.Rename(taken, name, false);
  return true;
}

}  // namespace TolPro
