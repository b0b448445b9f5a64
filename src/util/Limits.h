// The bounds of the service in one place: sizes of what it reads, counts
// of what it keeps, depths it walks. Each says what it bounds and the unit.
// The document API keeps its own in ostrelapi/core/Limits.h.
#ifndef TOL_UTIL_LIMITS_H
#define TOL_UTIL_LIMITS_H

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace Tollomar {
namespace Limits {

// Element nesting of an XML file the service reads (levels; its configuration nests 9).
constexpr int kMaxXmlDepth = 256;
// An XML file the configuration readers load whole (bytes).
constexpr size_t kMaxXmlFileBytes = 4u * 1024 * 1024;
// A file name the service makes (bytes, as NAME_MAX).
constexpr size_t kMaxFileNameBytes = 255;
// Dated names tried for an earlier file set aside, one a number higher than the last (names).
constexpr int kMaxDatedNameAttempts = 100;
// Temporary names tried for one atomic write, each a new random one (names).
constexpr unsigned kMaxTempNameAttempts = 100;
// Names tried for an unreadable file kept aside as broken, "-1", "-2" ... after the first (names).
constexpr int kMaxBrokenNameAttempts = 100;
// The part of a target's name kept in its temporary name (bytes).
constexpr size_t kMaxTempNamePart = 64;
// The record of own entries read (bytes); rewritten whole long before, at twice what is open or 1 MiB.
constexpr off_t kMaxOwnEntriesBytes = 16 * 1024 * 1024;
// Folder levels walked to a service file (deeper than any path the system can open).
constexpr int kMaxServicePathLevels = PATH_MAX / 2;
// Folder entries listed looking for another name of a file (entries).
constexpr size_t kMaxEntriesListed = 200000;
// Folder verdicts of the service-file check kept; past it they are forgotten (folders).
constexpr size_t kMaxKeptFolderVerdicts = 4096;
// Root verdicts of the service-file check kept; past it they are forgotten (roots).
constexpr size_t kMaxKeptRootVerdicts = 256;
// Folders examined above a configured folder (folders).
constexpr size_t kMaxAncestorFolders = 4096;
// /proc/self/mountinfo read (bytes).
constexpr size_t kMaxMountInfoBytes = 32u << 20;
// A descriptor's /proc/self/fdinfo entry read (bytes).
constexpr size_t kMaxFdInfoBytes = 65536;
// Folders above an input tree named in its lock record (folders).
constexpr size_t kMaxFoldersAboveInputRoot = 1024;
// An input tree's lock record (bytes: a header, each folder above in at most 110, three paths).
constexpr size_t kMaxInputRootRecordBytes = 32 + kMaxFoldersAboveInputRoot * 110 + 3 * PATH_MAX;
// Links resolved on the way to a trusted file (links, as many as the kernel follows in one path).
constexpr int kMaxTrustedPathLinks = 40;
// The longest answer time TOLLOMAR_DB_TIMEOUT may set (seconds).
constexpr int kMaxDatabaseSeconds = 3600;
// A logging settings file (bytes).
constexpr size_t kMaxLoggingSettingsBytes = 1 << 20;
// The longest password a PASSWD line carries (bytes; the command interface reads lines of up to 1022).
constexpr size_t kMaxLogonPasswordBytes = 1015;
// Command connections served at once, logged on or not (connections).
constexpr int kMaxConnections = 32;
// Command connections from one peer that have not logged on yet (connections).
constexpr int kMaxPendingPerPeer = 4;
// Events the command interface keeps for its clients (events).
constexpr size_t kMaxBufferedEvents = 500;
// Failed log-ons counted per peer or name; the count stays there, well above what delays (failures).
constexpr int kMaxCountedLogonFailures = 1000;
// Untrusted peers with a record of failed log-ons (peers).
constexpr size_t kMaxThrottledPeers = 4096;
// Trusted peers with a record of failed log-ons (peers).
constexpr size_t kMaxTrustedPeers = 4096;
// User names with a record of failed log-ons (names).
constexpr size_t kMaxThrottledNames = 4096;
// Peers remembered as having logged on (the latest; peers).
constexpr size_t kMaxKnownPeers = 256;
// Names remembered per known peer (the latest; names).
constexpr size_t kMaxNamesPerPeer = 16;
// The numbered suffix of a rolled log file (highest number).
constexpr int kMaxLogFileSuffix = 999;
// A mail line without its CR LF (bytes, as RFC 5322 allows).
constexpr size_t kMaxMailLineBytes = 998;
// A mail server's reply; a longer one is an error (bytes).
constexpr size_t kMaxSmtpReplyBytes = 64 * 1024;
// Element nesting of a gateway reply (levels; the dialects need four).
constexpr int kMaxReplyNesting = 32;
// Elements of a gateway reply (elements; a certificate takes about twenty).
constexpr size_t kMaxReplyElements = 100000;
// A gateway reply document read from a stream (bytes).
constexpr size_t kMaxReplyBytes = 64u * 1024u * 1024u;
// A remote-signing side file (bytes; it holds two short numbers).
constexpr off_t kMaxSignParamsBytes = 4096;
// Folder levels below an engine's folder that are listed, swept or pruned (levels).
constexpr int kMaxFolderDepth = 64;
// A digest file (bytes: a digest or its DigestInfo).
constexpr size_t kMaxDigestFileBytes = 1024;
// A background image an appearance reads (bytes).
constexpr size_t kMaxBackgroundImageBytes = 64u << 20;
// A metafile; a larger one is not read and the defaults stay (bytes).
constexpr size_t kMaxMetaFileBytes = 1024 * 1024;
// A waiting remote document's record; a larger one is no record of ours (bytes).
constexpr size_t kMaxPendingRecordBytes = 256 * 1024;
// A record of earlier files; a larger one is no record of ours (bytes).
constexpr size_t kMaxEarlierRecordBytes = 64 * 1024;
// Attempts a capture journal records (attempts).
constexpr size_t kMaxCaptureAttempts = 1000000;
// A capture journal read (bytes).
constexpr size_t kMaxCaptureJournalBytes = 64u * 1024 * 1024;
// A text-plus index file read (bytes).
constexpr size_t kMaxTextIndexBytes = 64u * 1024 * 1024;
// A line of a text-plus index file (characters).
constexpr size_t kMaxTextIndexLineChars = 1024u * 1024;
// The batch class kept in a spool name, which must stay a valid file name (characters).
constexpr size_t kMaxBatchClassInName = 64;
// A batch folder's index file read (bytes).
constexpr size_t kMaxKodakIndexBytes = 16u * 1024 * 1024;
// A line of a batch folder's index file (characters).
constexpr size_t kMaxKodakIndexLineChars = 1024u * 1024;
// A Capture-XML index file read (bytes).
constexpr size_t kMaxCaptureXmlIndexBytes = 64u * 1024 * 1024;
// Documents of one Capture-XML index file (documents).
constexpr int kMaxCaptureXmlDocuments = 10000;
// Element nesting of a Capture-XML index file (levels; as for the gateways' replies, an index needs seven).
constexpr int kMaxCaptureXmlNesting = 32;
// A task-queue outcome journal read (bytes; far more than the open records of any run).
constexpr size_t kMaxTaskJournalBytes = 64u * 1024 * 1024;
// A node's placement record (bytes; far more than its one line).
constexpr size_t kMaxPlacementRecordBytes = 256;
// A web-service engine's certificate record, one line (bytes).
constexpr size_t kMaxCertRecordBytes = 64 * 1024;
// The part of a task database's identity kept in the name of its journal (characters).
constexpr size_t kMaxJournalIdentityChars = 40;
// The part of a node database's identity kept in the name of its lease file (bytes).
constexpr size_t kMaxLeaseNamePart = 60;
// Opens of a node's lease file tried while holders that give it up remove it (attempts).
constexpr int kLeaseOpenAttempts = 10;
// Tasks a web-service worker reads between two marks of its engines row as running (tasks).
constexpr int kTasksPerRunningMark = 10;
// New tasks signed in one pass after which the next pass looks at waiting signatures unskipped (tasks).
constexpr int kBusyStepTasks = 10;
// Failed cycles in a row that end a task-queue worker (cycles).
constexpr int kMaxFailedCycles = 10;
// Events queued for one log target; further ones are dropped and counted (events).
constexpr size_t kMaxQueuedEvents = 1000;
// Removals that wait for their sync; the one past it commits them on its own thread (removals).
constexpr size_t kMaxQueuedRemovals = 256;
// Removals renamed and waiting for their unlink; past it they are unlinked at once (removals).
constexpr size_t kMaxRemovalsAwaitingUnlink = 4096;
// The own-entries record is rewritten whole once it grows past twice what is open, at least this (bytes).
constexpr off_t kOwnEntriesRewriteFloor = 1024 * 1024;
// A buffer grown to read a user, a link or an attribute (bytes).
constexpr size_t kMaxLookupBufferBytes = 1u << 20;
// A buffer grown to read a group entry, which lists all its members (bytes).
constexpr size_t kMaxGroupBufferBytes = 1u << 24;
// The CA certificates file of the mail connection (bytes).
constexpr size_t kMaxMailCaFileBytes = 16u << 20;
// Signing threads of the hot folder without the setting (threads; fewer on fewer cores).
constexpr int kDefaultSigningWorkers = 8;
// Signing threads the setting may ask for (threads).
constexpr int kMaxSigningWorkers = 64;
// Sessions reopened and signatures tried again after a smart card was lost (attempts).
constexpr int kLostCardAttempts = 4;
// The wait before each of them when the card settings give none (seconds).
constexpr int kLostCardWaitSeconds = 2;
// Placements of a signed result tried before the road fails (attempts).
constexpr int kTransferAttempts = 5;
// Stale work files are swept at most this often (milliseconds).
constexpr long long kWorkSweepMillis = 60000;
// A local signature's work files last modified longer ago are stale (minutes).
constexpr int kWorkFileAgeMinutes = 10;
// A remote signature's work files last modified longer ago are stale, unless one waits (minutes).
constexpr int kRemoteWorkFileAgeMinutes = 30;
// The longest poll interval of the hot folder and the web-service engine (seconds; at least 1).
constexpr int kMaxPollSeconds = 60;
// A paused capture engine looks this often whether it may go on (seconds).
constexpr int kPauseLookSeconds = 1;
// The shortest wait of a task-queue worker between cycles (seconds).
constexpr int kMinCycleWaitSeconds = 1;
// A stop or abort tries the core's life-cycle lock this often while another holds it (milliseconds).
constexpr int kStopLockRetryMillis = 10;
// A review's wait for the operator's verdict looks again this often for a missed wake-up (seconds).
constexpr int kReviewLookSeconds = 1;
// The skip list skips a file this long after its last skip (milliseconds; ten minutes).
constexpr long kSkipSpanMillis = 600000;
// Skips after which the skip list counts a file as an error file (skips).
constexpr int kMaxFileSkips = 6;
// A web-service engine writes its heartbeat row at most this often (milliseconds).
constexpr long kHeartbeatMillis = 60000;
// A service-file check of a folder and a kept folder sync stay good this long (seconds).
constexpr int kFolderCheckSeconds = 1;
// Reads of the name of the last open part, each while a signal handler may change it (reads).
constexpr int kStopNameReadAttempts = 64;
// The stop's last line waits this long for the list of open parts, then names none (milliseconds).
constexpr int kStuckPartLockMillis = 200;
// From a stop signal to the end of the process, whatever a thread is doing (seconds).
constexpr int kStopSeconds = 30;
// The daemon's copy of the line that tells a stop past kStopSeconds (milliseconds; standard error has it first).
constexpr int kStopCopyMillis = 3000;

}  // namespace Limits
}  // namespace Tollomar

#endif
