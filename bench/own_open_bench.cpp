// The cost of one OpenForReading of a plain document (and of a document
// with a second link), with the service's usual set of own files and
// folders, while the process holds 10 and 1,000 other descriptors.
//
// Usage: own_open_bench [opens per figure, default 20000]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/string.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

namespace {

// Failures are not returned: a file that could not be made shows up later, when opening it is
// measured.
void Write(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) < 0) perror("write");
  close(fd);
}

wxString W(const std::string& path) { return wxString(path.c_str(), wxConvFile); }

// Average time of one open by name relative to the `folder` descriptor, or -1 once an open does
// not succeed. `file` goes out of scope in each round, so the figure includes closing the
// descriptor.
double MicrosPerOpen(int folder, const char* name, const Tollomar::ServiceFiles& own, int opens) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < opens; ++i) {
    // Reset each round, so a result left over from the round before cannot count as success.
    Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
    const Tollomar::UniqueFd file = Tollomar::OpenForReading(folder, name, own, &result);
    if (result != Tollomar::NamedOpen::Opened) {
      std::fprintf(stderr, "not opened: %s\n", name);
      return -1;
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / opens;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 1, because the count is the divisor of the average: atoi turns "abc" into 0, which
  // becomes 1.
  const int opens = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
  char made[] = "/tmp/tol-ownbench-XXXXXX";
  if (mkdtemp(made) == nullptr) return 1;
  const std::string home = made;
  for (const char* folder : {"/state", "/log", "/in", "/claims"}) mkdir((home + folder).c_str(), 0700);
  Write(home + "/config.xml", "config");
  Write(home + "/state/soap.journal", "journal");
  Write(home + "/log/tollomar-2024-01-01.log", "an earlier day");
  Write(home + "/tasks.db", "database");
  Write(home + "/in/doc.pdf", "document");
  Write(home + "/in/linked.pdf", "document");
  // Gives the file a link count of 2, the case the second figure measures.
  if (link((home + "/in/linked.pdf").c_str(), (home + "/in/linked-again.pdf").c_str()) != 0) perror("link");

  // Some of these names are registered but never created here, among them the key file, the lock
  // file, /work and the database's side files.
  Tollomar::ServiceFiles own;
  own.AddFile(W(home + "/config.xml"));
  own.AddFile(W(home + "/.tollomar.key"));
  own.AddFile(W(home + "/.tollomard.lock"));
  own.AddFolder(W(home + "/state"));
  own.AddFolder(W(home + "/log"));
  own.AddFolder(W(home + "/claims"));
  own.AddFolder(W(home + "/work"));
  for (const char* name : {"/tasks.db", "/tasks.db-journal", "/tasks.db-wal", "/tasks.db-shm"})
    own.AddFile(W(home + name));

  const Tollomar::UniqueFd in(open((home + "/in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Grows from one figure to the next: the second round adds 990 descriptors to the 10 already
  // held.
  std::vector<Tollomar::UniqueFd> held;
  std::printf("opens per figure: %d\n", opens);
  for (size_t descriptors : {size_t(10), size_t(1000)}) {
    while (held.size() < descriptors) held.emplace_back(open((home + "/config.xml").c_str(), O_RDONLY | O_CLOEXEC));
    // Both measurements run while the arguments are evaluated, before anything of this line is
    // printed.
    std::printf("%4zu descriptors held: %.2f us per open (one link), %.2f us (two links)\n", descriptors,
                MicrosPerOpen(in.get(), "doc.pdf", own, opens), MicrosPerOpen(in.get(), "linked.pdf", own, opens));
  }
  held.clear();
  const std::string remove = "rm -rf '" + home + "'";
  return system(remove.c_str()) == 0 ? 0 : 1;
}
