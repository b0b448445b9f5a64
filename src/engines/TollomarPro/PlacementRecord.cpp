/*
 * Keeps a one-line text file beside a document that tells which file was signed and where its
 * result goes. The engine calls Inspect before it signs, Write just before a result is placed, and
 * Remove once the outcome is stored or the result is known not to be placed. The FileIdentity
 * handed out by Inspect or Write lets Remove tell that record from a newer one. Nothing is kept in
 * memory between calls.
 */
#include "engines/TollomarPro/PlacementRecord.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <climits>
#include <functional>
#include <vector>

#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"

namespace TolPro {

namespace {

// These words are the format on disk: with other spellings, records already written would be
// Unreadable and their tasks would be failed.
const char kRecordWord[] = "placing";
const char kInPlace[] = "in-place";
const char kBeside[] = "beside";

// "<inode>" or "<inode>@<birth>".
bool ParseNamed(const std::string& word, PlacementRecord::Named* named) {
  const size_t at = word.find('@');
  unsigned long long born = 0;
  // Without '@', at is npos and substr yields the whole word: "42" gives inode 42 and leaves born
  // at 0, "42@500" gives born 500.
  if (!Tollomar::ParseExactUint64(word.substr(0, at), &named->inode)) return false;
  // A written 0 is refused because 0 stands for an unknown birth time; a value above LLONG_MAX
  // would not fit the signed field.
  if (at != std::string::npos &&
      (!Tollomar::ParseExactUint64(word.substr(at + 1), &born) || born == 0 || born > LLONG_MAX))
    return false;
  named->exists = true;
  named->born = static_cast<long long>(born);
  return true;
}

// A name of the atomic writers' temporaries beside the record, so that a
// sweep finds one a crash left.
bool TakenName(const std::string& name, std::string* taken) {
  unsigned long long random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  // 16 hex digits and the closing NUL; zero padding keeps the length fixed, so 255 becomes
  // 00000000000000ff.
  char unique[17];
  snprintf(unique, sizeof unique, "%016llx", random);
  *taken = name + ".tol-" + unique + ".tmp";
  return true;
}

// What statx told (`result` its return), else what `fallback` finds (a
// system without statx): the inode alone.
PlacementRecord::Named FromStatx(int result, const struct statx& sx,
                                 const std::function<FileIdentity()>& fallback) {
  PlacementRecord::Named named;
  // statx can succeed without supplying every field asked for; the mask tells which ones are
  // valid.
  if (result != 0 || (sx.stx_mask & STATX_INO) == 0) {
    const FileIdentity file = fallback();
    named.exists = file.exists;
    named.inode = static_cast<unsigned long long>(file.inode);
    return named;
  }
  named.exists = true;
  named.inode = sx.stx_ino;
  // Seconds and nanoseconds become one number: 1700000000 s and 5 ns give 1700000000000000005. A
  // time not after the epoch's first second stays 0, unknown.
  if ((sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec > 0)
    named.born = static_cast<long long>(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec;
  return named;
}

}  // namespace

PlacementRecord::Named PlacementRecord::Named::OfFd(int fd) {
  struct statx sx {};
  // With AT_EMPTY_PATH the empty name makes statx describe fd itself, whatever its path leads to
  // now.
  return FromStatx(statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx), sx,
                   [fd] { return FileIdentity::OfFd(fd); });
}

PlacementRecord::Named PlacementRecord::Named::At(const Tollomar::TreeFolder& folder,
                                                  const std::string& name) {
  struct statx sx {};
  return FromStatx(statx(folder.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx), sx,
                   [&] { return FileIdentity::At(folder.fd(), name.c_str()); });
}

bool PlacementRecord::Named::Same(const Named& other) const {
  // Birth times count only when both are known: inode 42 born 100 differs from 42 born 200, but
  // matches 42 born 0. Two missing files are not the same.
  return exists && other.exists && inode == other.inode &&
         (born == 0 || other.born == 0 || born == other.born);
}

std::string PlacementRecord::NameFor(int node, long long task) {
  // Node 3 and task 17 give ".tolpro-node3-task17.placing". Every holder must build the same name,
  // or it misses the record of an earlier one.
  return ".tolpro-node" + std::to_string(node) + "-task" + std::to_string(task) + ".placing";
}

PlacementRecord::Found PlacementRecord::Inspect(const Tollomar::TreeFolder& folder, int node, long long task,
                                                const Named& document, FileIdentity* record,
                                                std::string* why) {
  const std::string name = NameFor(node, task);
  std::string reason;
  // Stays Unreadable unless a whole record is parsed, so each branch that sets a reason ends in
  // the cautious answer.
  Found found = Found::Unreadable;
  struct stat entry {};
  if (fstatat(folder.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT proves absence. Any other error must not become None, on which the engine goes
    // on to sign.
    if (errno == ENOENT) return Found::None;
    reason = "it cannot be looked at";
  } else if (!Tollomar::IsOwnFile(entry)) {
    // Only a regular file of the service user's with no other link is
    // opened at all.
    reason = "it is not a record of the service user's own";
  } else {
    std::string text;
    FileIdentity read;
    const Tollomar::SmallFileResult result =
        Tollomar::ReadSmallFileAt(folder.fd(), name, Tollomar::Limits::kMaxPlacementRecordBytes,
                                  Tollomar::SmallFileOwner::Service, &text, &read);
    // The record may have been removed since fstatat saw it.
    if (result == Tollomar::SmallFileResult::Missing) return Found::None;
    // One line: "placing <inode>[@<birth>] in-place|beside".
    bool torn = false;
    const std::vector<std::string> lines = Tollomar::RecordField::Lines(text, &torn);
    // A torn text or a number of lines other than one leaves words empty, which the size check
    // below turns into Unreadable.
    const std::vector<std::string> words =
        lines.size() == 1 && !torn ? Tollomar::RecordField::Words(lines[0]) : std::vector<std::string>();
    Named named;
    if (result != Tollomar::SmallFileResult::Read) {
      reason = "it cannot be read";
    } else if (words.size() != 3 || words[0] != kRecordWord || !ParseNamed(words[1], &named) ||
               (words[2] != kInPlace && words[2] != kBeside)) {
      reason = "it is no placement record";
    } else {
      // Filled only for a parsed record, so callers that test record.exists do not remove an
      // unreadable one.
      if (record != nullptr) *record = read;
      // For "placing 42 in-place", a document with inode 42 gives NotPlaced and one with inode 43
      // MayBePlaced; "beside" gives MayBePlaced for either.
      found = named.Same(document) && words[2] == kInPlace ? Found::NotPlaced : Found::MayBePlaced;
    }
  }
  if (why != nullptr) *why = reason;
  return found;
}

bool PlacementRecord::Write(Tollomar::TreeFolder& folder, int node, long long task, const Named& document,
                            bool beside, bool replace, FileIdentity* written) {
  const std::string name = NameFor(node, task);
  // An unknown birth time is left out, since ParseNamed refuses "@0".
  const std::string born = document.born > 0 ? "@" + std::to_string(document.born) : std::string();
  const std::string text = std::string(kRecordWord) + " " + std::to_string(document.inode) + born + " " +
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
  // An absent record, or another one under the name, already meets the goal.
  if (!folder.Entry(name).SameFile(record)) return true;
  std::string taken;
  // If the record cannot be taken aside, success depends on whether it still stands there, as
  // another thread or instance may have removed it.
  if (!TakenName(name, &taken) || !folder.Rename(name, taken, false))
    return !folder.Entry(name).SameFile(record);
  if (folder.Entry(taken).SameFile(record)) return folder.RemoveIfSame(taken, record);
  // Another record took the name between the look and the rename: back.
  folder.Rename(taken, name, false);
  return true;
}

}  // namespace TolPro
