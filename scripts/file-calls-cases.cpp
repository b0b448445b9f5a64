// The cases of scripts/check-file-calls.py --self-test: each function
// Changes* changes a file by path in its own spelling, and the check must
// refuse it twice, by its source and by the linked program that holds it;
// SourceChanges* by its source only (a virtual call, a function looked up
// at run time: no program shows which); ObjectChanges* by the linked
// program only (a spelling no source check reads); each Reads* changes
// nothing and passes both. A line `// --- file: PATH` starts another file
// of the cases' tree (a header, a source of a new top folder, the peers'
// and the tests' code, which the linked program must not hold).
#define POINTERHOLDER_TRANSITION 4
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/propertyconfigurator.h>
#include <openssl/bio.h>
#include <openssl/rand.h>
#include <png.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <tiffio.h>
#include <unistd.h>
#include <wx/ffile.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/wxcrt.h>
#include <wx/xml/xml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Cases.h"

// With these two macros the place of use shows neither rename nor unlink; the names appear only
// after preprocessing.
#define MOVE_AWAY rename
#define DROP(path) unlink(path)

namespace sfs = std::filesystem;
namespace cstd = std;

void SourceChangesThroughAReference(Tollomar::FileSystem& fs, const char* a, const char* b) {
  fs.Rename(a, b);
}

void SourceChangesThroughCurrent(const char* a, const char* b) { HelperFileOps::Current().Rename(a, b); }

// Binding the object to a local first leaves a call line that names neither the class nor
// Current().
void SourceChangesThroughAutoReference(const char* a, const char* b) {
  HelperFileOps& ops = HelperFileOps::Current();
  ops.Rename(a, b);
}

void SourceChangesThroughAMemberPointer(Tollomar::FileSystem* fs, const char* a) {
  // The local is called remove like the C function, but it holds a pointer to the virtual member,
  // and calling through it still picks the override of the object's real type.
  int (Tollomar::FileSystem::*remove)(const char*) = &Tollomar::FileSystem::Remove;
  (fs->*remove)(a);
}

// The flags arrive at run time, so nothing at the call tells whether the file is opened for
// reading or writing.
void SourceChangesByAnOpenWithFlagsInAVariable(const char* a, int flags) {
  Tollomar::CurrentFileSystem()->Open(a, flags, 0600);
}

void ChangesThroughANamespaceAlias(const char* a, const char* b) { sfs::rename(a, b); }

void ChangesThroughAUsingDirective(const char* a, const char* b) {
  using namespace std::filesystem;
  // The arguments are plain char pointers, so argument-dependent lookup would not find copy_file;
  // the directive above is what lets the bare name resolve.
  copy_file(a, b);
}

void ChangesThroughAUsingDeclaration(const char* a) {
  using std::filesystem::remove_all;
  remove_all(a);
}

void ChangesThroughATypedFunctionPointer(const char* a, const char* b) {
  // This is the one place that names rename; the call below shows just a local variable.
  int (*move)(const char*, const char*) = rename;
  move(a, b);
}

void ChangesThroughAStdFunction(const char* a) {
  std::function<int(const char*)> drop = unlink;
  drop(a);
}

void ChangesThroughAnObjectLikeMacro(const char* a, const char* b) { MOVE_AWAY(a, b); }

void ChangesThroughAFunctionLikeMacro(const char* a) { DROP(a); }

// open64 and creat64 are glibc's large-file names, spelled differently from open and creat both in
// the source and among the program's symbols.
void ChangesByOpen64(const char* a) { close(open64(a, O_WRONLY | O_CREAT, 0600)); }

void ChangesByCreat64(const char* a) { close(creat64(a, 0600)); }

// Constructing the stream is enough: its default mode creates the file or empties an existing one,
// though nothing is written.
void ChangesByABasicOfstream(const char* a) { std::basic_ofstream<char> out(a); }

// in | out works like fopen's r+: the file must exist and keeps its content, but it is open for
// writing.
void ChangesByAnFstream(const char* a) { std::fstream io(a, std::ios::in | std::ios::out); }

void ChangesByFilebufOpen(const char* a) {
  std::filebuf buffer;
  buffer.open(a, std::ios::out);
}

void ChangesByAWxFFileForWriting(const wxString& a) { wxFFile file(a, "w"); }

void ChangesByAWxFFileOpenForAppending(const wxString& a) {
  wxFFile file;
  file.Open(a, "a+");
}

void ChangesByWxFileCreate(const wxString& a) {
  wxFile file;
  // The true allows an existing file to be overwritten; with false, Create fails on one.
  file.Create(a, true);
}

void ChangesByAWxFileOutputStream(const wxString& a) { wxFileOutputStream out(a); }

// Save is a virtual member of wxXmlDocument, which makes this a source-only case.
void SourceChangesByWxXmlDocumentSave(const wxXmlDocument& document, const wxString& a) { document.Save(a); }

void ChangesByWxFileNameMkdir(const wxString& a) { wxFileName::Mkdir(a, 0700, 0); }

void ChangesByBioNewFileForWriting(const char* a) { BIO_free(BIO_new_file(a, "w")); }

void ChangesByMkfifo(const char* a) { mkfifo(a, 0600); }

// Null times set both time stamps to now, so a change of metadata counts even where the content
// stays. AT_FDCWD makes this a call by path, as a relative name starts from the working directory.
void ChangesByUtimensatFromTheWorkingDirectory(const char* a) { utimensat(AT_FDCWD, a, nullptr, 0); }

// The command itself changes nothing; what counts is starting a shell, whose effects the call
// cannot show.
void ChangesBySystem() { std::system("true"); }

void ReadsByFopen(const char* a) { std::fclose(std::fopen(a, "rb")); }

void ReadsByOpen(const char* a) { close(open(a, O_RDONLY | O_CLOEXEC)); }

// The compiler places the open at another line of its statement (GCC: the
// last).
struct HeldCase {
  explicit HeldCase(int fd) : fd(fd) {}
  // Owns the descriptor. For the -1 of the branch without an open, close merely fails with EBADF.
  // The nested HeldCase temporaries below are built as one object under C++17, so the descriptor
  // is closed once.
  ~HeldCase() { close(fd); }
  int fd;
};

int ReadsByAnOpenBelowItsStatementsFirstLine(const char* a, bool b) {
  const HeldCase held =
      b ? HeldCase(HeldCase(
              open(a, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)))
        : HeldCase(-1);
  return held.fd;
}

void ReadsByAnIfstream(const char* a) { std::ifstream in(a); }

void ReadsByAWxFFile(const wxString& a) { wxFFile file(a, "rb"); }

void ReadsByBioNewFile(const char* a) { BIO_free(BIO_new_file(a, "rb")); }

// This does rename, yet belongs to the accepted kind: both names are looked up from a folder
// descriptor the caller holds. The cases with AT_FDCWD or an absolute name are the refused
// counterparts.
void ReadsRenamesInAHeldFolder(int folder, const char* a, const char* b) { renameat(folder, a, folder, b); }

void SourceChangesThroughAFunctionLookedUpAtRunTime(const char* a) {
  // The name exists only as a string, so the linked program shows a call of dlsym and no reference
  // to unlink from here.
  auto drop = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_DEFAULT, "unlink"));
  drop(a);
}

// Also a dlsym call, but the literal names the entry point of a PKCS#11 module, which is no file
// call; the string decides.
void ReadsThroughAFunctionLookedUpAtRunTime(void* module) { dlsym(module, "C_GetFunctionList"); }

struct Dropper {
  int (*drop)(const char*);
};

void ChangesThroughABracedInitializer(const char* a) {
  // Aggregate initialisation stores the pointer, so unlink is named inside braces and the call
  // goes through a member.
  Dropper dropper{unlink};
  dropper.drop(a);
}

// The function called is syscall in each case of this kind; what it does depends on the number
// passed first.
void ChangesByASystemCallNumber(const char* a) { syscall(__NR_unlink, a); }

void ChangesFromTheWorkingDirectoryHeldInAVariable(const char* a, const char* b) {
  // The call below shows an ordinary variable where a held folder's descriptor could stand, so its
  // value has to be traced back to here.
  const int here = AT_FDCWD;
  renameat(here, a, here, b);
}

// On Linux -100 is the value of AT_FDCWD, so this is the case above without the name.
void ChangesFromTheWorkingDirectoryByItsValue(const char* a, const char* b) { renameat(-100, a, -100, b); }

void ReadsFromTheWorkingDirectory(const char* a, int folder) {
  // Mentions AT_FDCWD twice, in a comparison and in a permission test, and changes nothing: the
  // constant alone is no ground for refusal.
  if (folder != AT_FDCWD) faccessat(AT_FDCWD, a, R_OK, AT_EACCESS);
}

// O_RDONLY is 0 on Linux and adds nothing, so the variable decides: with more = O_WRONLY the file
// is opened for writing.
void ChangesByAnOpenWithAVariableAmongReadFlags(const char* a, int more) { close(open(a, O_RDONLY | more)); }

void ReadsByAnOpenWithAReadFlagChosen(const char* a, bool follow) {
  // The counterpart of the case above: the flag varies, but both outcomes, 0 and O_NOFOLLOW, are
  // visible here and neither allows writing.
  close(open(a, O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
}

// An ifstream adds in to the mode it is given, so this opens with in | out | app, which creates a
// missing file.
void ChangesByAnInputStreamForAppending(const char* a) { std::ifstream in(a, std::ios::out | std::ios::app); }

void ReadsByAnInputStreamInBinary(const char* a) { std::ifstream in(a, std::ios::in | std::ios::binary); }

void ChangesByAStreamBufferOpenedForWriting(const char* a) {
  std::ifstream in;
  // The buffer knows nothing of the stream's reading role and adds no in of its own, so out alone
  // empties the file.
  in.rdbuf()->open(a, std::ios::out);
}

void ChangesThroughAnAliasOfStd(const char* a, const char* b) { cstd::rename(a, b); }

void ChangesAfterARawStringThatOpensAComment(const char* a) {
  const char* help = R"(usage: /*
)";
  unlink(a);
  help = "*/";
}

void ReadsARawStringThatNamesACall() {
  // The reverse case: the call stands inside the string and is mere text.
  const char* help = R"(
rename("a", "b")
)";
  (void)help;
}

using Drop = int (*)(const char*);

// Nothing is called here; handing out the address is what counts, as the caller can then use it
// under any name.
Drop ChangesByReturningTheFunction() { return ::unlink; }

void ChangesThroughACast(const char* a) {
  auto drop = (Drop)unlink;
  drop(a);
}

void ChangesThroughAFunctionKeptInData(const char* a) {
  // The initialiser is a constant, so the address of rmdir lies in the program's data. volatile
  // forces a load at each call, which keeps the compiler from turning it into a direct call.
  static volatile Drop drop = (Drop)rmdir;
  drop(a);
}

// The label sets the symbol name: the source says Gone, while the linker binds unlink.
extern "C" int Gone(const char*) __asm__("unlink");

void ObjectChangesThroughARenamedFunctionKeptInData(const char* a) {
  static volatile Drop drop = Gone;
  drop(a);
}

// Declared here and defined further down under another file name. noinline keeps it a function of
// its own, so the unlink is not merged into the caller.
template <typename Path>
__attribute__((noinline)) void OutsideDrop(Path a);

void ObjectChangesThroughAWrapperOfAnotherFolder(const char* a) { OutsideDrop(a); }

void ChangesByWxRename(const wxString& a, const wxString& b) { wxRename(a, b); }

void ChangesByWxFopen(const wxString& a) { fclose(wxFopen(a, "w")); }

void ChangesByWxOpen(const wxString& a) { close(wxOpen(a, O_WRONLY | O_CREAT, 0600)); }

// The first two files are read; the third is the one written.
void ChangesByWxConcatFiles(const wxString& a, const wxString& b, const wxString& c) { wxConcatFiles(a, b, c); }

// Choosing the name also creates the file, so this changes the folder even though the returned
// name is dropped.
void ChangesByWxFileNameCreateTempFileName(const wxString& a) { wxFileName::CreateTempFileName(a); }

void ChangesByWxExecute(const wxString& command) { wxExecute(command, wxEXEC_SYNC); }

// The same function opens for reading in the next case; only the mode string tells them apart.
void ChangesByTiffOpenForWriting(const char* a) { TIFFClose(TIFFOpen(a, "w")); }

void ReadsByTiffOpen(const char* a) { TIFFClose(TIFFOpen(a, "r")); }

void ChangesByRandWriteFile(const char* a) { RAND_write_file(a); }

// The path is given to the constructor, while write() names no file.
void ChangesByAQpdfWriterOnAPath(QPDF& pdf, const char* a) {
  QPDFWriter writer(pdf, a);
  writer.write();
}

void ChangesByLchmod(const char* a) { lchmod(a, 0600); }

// The first letter still creates or empties the file; the c after it is a glibc extension outside
// the standard modes.
void ChangesByFopenWithAModeItCannotRead(const char* a) { std::fclose(std::fopen(a, "wc")); }

// The raw string equals "w", but its source text does not look like it.
void ChangesByFopenWithARawStringMode(const char* a) { std::fclose(std::fopen(a, R"(w)")); }

// \x2b is the plus sign, so the mode is r+, which allows writing; taken as written, it seems to
// start a plain read.
void ChangesByFopenWithAnEscapedMode(const char* a) { std::fclose(std::fopen(a, "r\x2b")); }

void ChangesByAWxFFileWithAModeItCannotRead(const wxString& a) { wxFFile file(a, "wc"); }

void ChangesBySystemCallCreat(const char* a) { syscall(SYS_creat, a, 0600); }

void ChangesBySystemCallTruncate(const char* a) { syscall(SYS_truncate, a, 0); }

// Sets an extended attribute and leaves the content alone; that too is a change. The length 1
// covers the digit without its terminating zero.
void ChangesBySystemCallSetxattr(const char* a) { syscall(SYS_setxattr, a, "user.tol", "1", 1, 0); }

// Neither source nor program shows which system call this is, so it is refused as a possible
// change.
void ChangesByASystemCallNumberItCannotRead(long number, const char* a) { syscall(number, a); }

long ChangesByASystemCallInAssembly(const char* a) {
  long result;
  // The "0" ties the call number to the result's register rax, and "D" puts the path into rdi. The
  // syscall instruction overwrites rcx and r11, so both are listed as clobbered.
  asm volatile("syscall" : "=a"(result) : "0"(87L), "D"(a) : "rcx", "r11", "memory");
  return result;
}

long ChangesByASystemCallInAssemblyAfterAnEscape(const char* a) {
  long result;
  // In the source text the escape \t touches the instruction, so a search for the whole word meets
  // tsyscall unless escapes are read first. The & marks rax as written before the inputs are done
  // with.
  __asm__ __volatile__("mov %1, %%rax\n\tsyscall" : "=&a"(result) : "r"(87L), "D"(a) : "rcx", "r11", "memory");
  return result;
}

// Has the same escapes, but its instructions do not enter the kernel; inline assembly as such is
// accepted.
void ReadsByAssemblyWithoutASystemCall() { __asm__ __volatile__("nop\n\tpause" ::: "memory"); }

// Replaces the process with another program, whose effects cannot be seen here; execveat below
// does the same with a name relative to a folder.
void ChangesByFexecve(int fd, char* const* argv, char* const* env) { fexecve(fd, argv, env); }

void ChangesByExecveat(int folder, const char* a, char* const* argv, char* const* env) {
  execveat(folder, a, argv, env, 0);
}

void ChangesByQUtilSafeFopen(const char* a) { std::fclose(QUtil::safe_fopen(a, "w")); }

void ReadsByQUtilSafeFopen(const char* a) { std::fclose(QUtil::safe_fopen(a, "rb")); }

void ChangesByQUtilRenameFile(const char* a, const char* b) { QUtil::rename_file(a, b); }

void ChangesByQUtilRemoveFile(const char* a) { QUtil::remove_file(a); }

void ChangesByAPdfJob(const std::string& a, const std::string& b) {
  QPDFJob job;
  // The output path is set in this chain, and the file is written by run(), which names none.
  job.config()->inputFile(a)->outputFile(b)->checkConfiguration();
  job.run();
}

void ChangesByPngImageWriteToFile(png_image* image, const char* a, const void* pixels) {
  png_image_write_to_file(image, a, 0, pixels, 0, nullptr);
}

// The option just stores the name; libcurl writes the cookies later, for instance when the handle
// is cleaned up. This is therefore the call that shows the path.
void ChangesByACurlCookieJar(CURL* curl, const char* a) { curl_easy_setopt(curl, CURLOPT_COOKIEJAR, a); }

// The same function with an option that names no output file, so the option constant decides.
void ReadsByACurlOption(CURL* curl, const char* url) { curl_easy_setopt(curl, CURLOPT_URL, url); }

void ChangesByALog4cxxFileAppender(const log4cxx::LayoutPtr& layout, const log4cxx::LogString& a) {
  // Constructing the appender with a file name already opens the log file; no message has to be
  // logged.
  log4cxx::FileAppenderPtr appender(new log4cxx::FileAppender(layout, a));
}

// The settings file itself is read, but the appenders it describes can open log files for writing.
void ChangesByLog4cxxSettings(const log4cxx::File& a) { log4cxx::PropertyConfigurator::configure(a); }

void ChangesByAWxTempFFile(const wxString& a) {
  wxTempFFile file(a);
  // The data goes to a temporary file first, and Commit puts that in the place of the named file.
  file.Commit();
}

void ChangesByBioCtrlSettingAFileName(BIO* bio, const char* a) {
  // This is what the macro BIO_write_filename expands to. BIO_read_filename in the next case makes
  // the same call with BIO_FP_READ, so in the program the two differ by a flag value alone.
  BIO_ctrl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_WRITE, const_cast<char*>(a));
}

void ReadsByBioReadFilename(BIO* bio, const char* a) { BIO_read_filename(bio, a); }

void ChangesByTheDocumentApisWriteOutputFile(const std::string& a) {
  ostrelapi::core::helperio::WriteOutputFile(a, "x", 1);
}

void ChangesByTheDocumentApisWriteFileAtomic(const std::string& a) {
  ostrelapi::core::helperio::WriteFileAtomic(a, "x", 0600);
}

using Output = ostrelapi::core::helperio::AtomicOutput;

void ChangesByTheDocumentApisOutputUnderAnAlias(const std::string& a) {
  Output out(a);
  std::string error;
  // Commit runs only after a successful Open; both report through the same string.
  if (out.Open(&error)) out.Commit(&error);
}

// The type of files_ is declared in Cases.h, so this line alone does not tell that Remove belongs
// to the file system class.
void SeamHolder::SourceChangesThroughAMemberDeclaredInAHeader(const char* a) { files_.Remove(a); }

// With an absolute name the kernel ignores the folder descriptor, so holding a folder gives no
// limit here.
void ChangesByAnAtCallGivenAnAbsoluteName(int folder) { unlinkat(folder, "/tmp/tol-file-calls", 0); }

#define ELSEWHERE "/tmp/tol-file-calls"

// The same call, but its text shows a macro name where the absolute path would stand.
void ObjectChangesByAnAtCallGivenAnAbsoluteNameInAMacro(int folder) { unlinkat(folder, ELSEWHERE, 0); }

void ObjectChangesFromTheWorkingDirectoryThroughAConstantOfAHeader(const char* a, const char* b) {
  // kHere comes from Cases.h and equals AT_FDCWD; the program holds the plain value, while this
  // line could pass for a held folder.
  renameat(kHere, a, kHere, b);
}

std::ios_base::openmode WriteMode() { return std::ios::out; }

void ObjectChangesAfterADeclaredInputStream(const char* a) {
  std::ifstream in;
  // The mode is a function's result and the stream is declared for input, so nothing in this
  // function's text says that the file is opened for writing.
  in.rdbuf()->open(a, WriteMode());
}

// A word followed by a name and a bracket can also look like a declaration, as in int unlink(...).
// return here and else in the next case are words that begin a call instead.
int ChangesAfterReturn(const char* a) { return unlink(a); }

void ChangesAfterElse(const char* a, bool keep) {
  if (keep)
    return;
  else rename(a, "/tmp/tol-file-calls");
}

// A header of another folder (debug lines there): its function, not
// inlined, calls for its caller.
#line 1 "/outside/Wrapper.h"
template <typename Path>
void OutsideDrop(Path a) { unlink(a); }

// --- file: src/cases/Cases.h
// The seam's types as the tree declares them, a class that holds the seam
// as a member, and a constant that stands for the working directory.
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace Tollomar {
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Remove(const char* path);
  // Unlike the optional third argument of open, mode must be given even when the flags create no
  // file.
  virtual int Open(const char* path, int flags, mode_t mode);
};
FileSystem* CurrentFileSystem();
}  // namespace Tollomar

class HelperFileOps {
 public:
  virtual ~HelperFileOps() = default;
  virtual int Rename(const char* from, const char* to);
  static HelperFileOps& Current();
};

namespace ostrelapi {
namespace core {
namespace helperio {
class AtomicOutput {
 public:
  explicit AtomicOutput(const std::string& target);
  ~AtomicOutput();
  bool Open(std::string* error, mode_t mode = 0666, bool exactMode = false);
  bool Commit(std::string* error, bool requireFolderSync = false);

 private:
  std::string target_;
  int fd_ = -1;
};
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode, std::string* error = nullptr);
bool WriteOutputFile(const std::string& path, const void* data, size_t length, std::string* error = nullptr);
}  // namespace helperio
}  // namespace core
}  // namespace ostrelapi

class SeamHolder {
 public:
  // Keeps a reference and owns nothing, so the file system must outlive the holder.
  explicit SeamHolder(Tollomar::FileSystem& files) : files_(files) {}
  void SourceChangesThroughAMemberDeclaredInAHeader(const char* a);

 private:
  Tollomar::FileSystem& files_;
};

constexpr int kHere = AT_FDCWD;

// --- file: newtop/NewTop.cpp
// A static library of a new top folder, linked into the service.
#include <unistd.h>

void ChangesInANewTopFolder(const char* a) { unlink(a); }

// --- file: src/cases/HoldsPeers.cpp
// A library source that compiles the peers' code in.
#include "../../peers/Peer.cpp"

// --- file: peers/Peer.cpp
int PeerAnswer() { return 42; }

// --- file: tests/TestCode.cpp
// The tests' code, linked in whole.
int TestAnswer() { return 42; }
