// The files the configuration names (PKCS#12 signer, CA folder, appearance
// definition, profiles, reader list, plain XML helper files) are read only
// when nobody but the service user and root may change them, through the
// same check as the configuration; the service's own layout is read.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "config/entities/LogoConfiguration.h"
#include "config/entities/ProfilesConfiguration.h"
#include "config/entities/ReaderConfig.h"
#include "util/FolderEntry.h"
#include "ostrelapi/core/CaStore.h"
#include "ostrelapi/core/ConfiguredFile.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/Pkcs12File.h"
#include "peers/TestPki.h"
#include "support/AtAnyExit.h"
#include "support/TestSupport.h"
#include "util/CXmlHelper.h"
#include "util/TrustedFile.h"

using ostrelapi::core::CaStore;
using ostrelapi::core::ConfiguredFile;
using ostrelapi::core::Pkcs12File;

using Tollomar::Configuration::CProfilesConfiguration;
using Tollomar::Configuration::ReaderConfig;

namespace {

// Stands for a user who is neither root nor the service user. The expected texts in the layouts
// below spell out 65534, as does the ACL entry, so the number has to change in all of them
// together.
const uid_t kDepositor = 65534;

wxString Path(const std::string& path) { return wxString::FromUTF8(path); }

// What the service reads of `path`: empty when it is used, else why not.
using Reader = std::function<std::string(const std::string& path)>;

// Turns the result code into the Reader convention: empty for OK, else the detail text. The three
// pointers start as null, and OpenSSL's free functions accept null, so the clean-up is the same
// after a refusal.
std::string ReadPkcs12(const std::string& path) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* others = nullptr;
  std::string detail;
  const int rc = Pkcs12File::Load(path, toltest::TestPki::P12Password(), &key, &cert, &others, &detail);
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(others, X509_free);
  return rc == ostrelapi::core::ErrorCode::OK ? std::string() : detail;
}

// `path` is a file in the CA folder; the folder is read.
std::string ReadCaFolder(const std::string& path) {
  // The loader wants the folder, so the path is cut at its last slash: "/x/home/ca.pem" becomes
  // "/x/home". A refusal shows as a null stack with the reason in detail.
  std::string detail;
  STACK_OF(X509)* certs = CaStore::LoadFolder(path.substr(0, path.rfind('/')), &detail);
  sk_X509_pop_free(certs, X509_free);
  return certs != nullptr ? std::string() : detail;
}

// The prefix is added here, so that a refusal with an empty reason still differs from an accepted
// read. ReadProfiles and ReadReaders do the same.
std::string ReadAppearance(const std::string& path) {
  CLogoConfiguration appearance;
  if (appearance.loadConfig(Path(path))) return std::string();
  return "not loaded: " + std::string(appearance.getRefusal().utf8_str());
}

std::string ReadProfiles(const std::string& path) {
  CProfilesConfiguration profiles;
  if (profiles.loadConfig(Path(path))) return std::string();
  return "not loaded: " + std::string(profiles.getRefusal().utf8_str());
}

std::string ReadReaders(const std::string& path) {
  // Taken before the ReaderConfig is built, since its constructor does the loading and the file is
  // compared again right after it.
  const std::string before = toltest::ReadFile(path);
  Tollomar::NoteConfiguredFile(path);
  ReaderConfig readers(nullptr, Path(path));
  // A refused list is neither used nor replaced.
  if (toltest::ReadFile(path) != before) return "rewritten";
  // The fixture lists exactly one reader, so a count of one means that the file was used.
  if (readers.getReaderCount() == 1) return std::string();
  return "not loaded: " + std::string(readers.getRefusal().utf8_str());
}

// The helper reports a number and no reason, so the number itself is what gets compared: "state 0"
// for a file that was read, "state 2" for a refused one.
std::string ReadHelper(const std::string& path) {
  CXmlHelper helper("");
  return "state " + std::to_string(helper.ReadFile(Path(path)));
}

}  // namespace

// Runs six kinds of file through seven layouts, 42 combinations. Each gets a fresh folder, and
// what the reader says is compared with a text built from both table rows. The first two layouts
// must be read, the other five refused for the stated reason.
TEST(ConfiguredFilesTrust, EachIsReadOnlyWhenNobodyElseMayChangeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const toltest::TestPki& pki = toltest::TestPki::Get();
  // The opener is shared by the whole process, so it is put back to null on any way out, including
  // an ASSERT that returns early. Otherwise later tests in the same binary would run with the
  // checking opener.
  ConfiguredFile::SetOpener(&Tollomar::TrustedFile::OpenDescriptor);
  const toltest::OnExit restore([] { ConfiguredFile::SetOpener(nullptr); });
  const std::string data = toltest::TestDataDir() + "/config/appearance/";
  struct Kind {
    const char* name;
    std::string file;   // the file's name
    std::string bytes;  // what it holds
    Reader read;
    // %F stands for the file's path and %D for its folder; both are filled in once the temporary
    // folder is known. A prefix that ends in "(" gets the why and a closing bracket.
    std::string refusedPrefix;  // what a refusal says before its why
    std::string helperOk;       // what an accepted read gives (empty for most)
  };
  const Kind kinds[] = {
      {"PKCS#12 signer", "signer.p12", toltest::ReadFile(pki.p12()), ReadPkcs12,
       "the PKCS#12 file %F is not used: users other than the service user may change it (", ""},
      {"CA folder", "ca.pem", toltest::ReadFile(pki.caDir() + "/" + "ca.pem"), ReadCaFolder,
       "the CA folder %D is not used: users other than the service user may change %F (", ""},
      {"appearance", "logo.xml", toltest::ReadFile(data + "logo-good.xml"), ReadAppearance, "not loaded: ", ""},
      {"profiles", "profiles.xml", toltest::ReadFile(data + "profiles-good.xml"), ReadProfiles, "not loaded: ", ""},
      {"reader list", "readers.xml", "<readers><reader><id>0</id><alias>card</alias></reader></readers>", ReadReaders,
       "not loaded: ", ""},
      {"XML helper file", "index.xml", "<a>b</a>", ReadHelper, "state 2", "state 0"},
  };
  struct Layout {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    uid_t owner;      // of the file
    const char* why;  // null: read; else the why, %D the folder
    const char* folderAcl = nullptr;  // setfacl -m entry for the folder
    bool linked = false;  // the name is a root's link to the file in a folder of its own
  };
  // Each refused layout has one thing wrong, so the why is unambiguous. Mode 01777 also lets all
  // users write the folder, but there the expected why names the file's owner, while plain 0777 is
  // refused for the folder itself.
  const Layout layouts[] = {
      {"the service's folder and file (the README's home)", 0750, 0600, 0, nullptr},
      {"readable by all, changed by none", 0755, 0644, 0, nullptr},
      {"every user may write the file", 0750, 0666, 0, "every user may write it (mode 0666)"},
      {"a folder all may write", 0777, 0600, 0, "its folder %D: every user may write it (mode 0777)"},
      {"a depositor's file in a sticky folder all may write", 01777, 0600, kDepositor,
       "it belongs to user 65534"},
      {"an ACL entry lets a depositor write the folder", 0750, 0600, 0,
       "its folder %D: its ACL lets user 65534 write it", "u:65534:rwx"},
      {"a link in a folder all may write", 0777, 0600, 0, "its folder %D: every user may write it (mode 0777)",
       nullptr, true},
  };
  for (const Kind& kind : kinds) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(std::string(kind.name) + ", " + layout.name);
      // An empty fixture is reported, but the run goes on, so the other combinations still show
      // their results.
      if (kind.bytes.empty()) ADD_FAILURE() << "no fixture";
      toltest::TempDir dir("tol-cfgtrust");
      const std::string folder = dir.file("home");
      ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
      const std::string path = folder + "/" + kind.file;
      std::string file = path;
      // The target lies in a 0700 folder of its own, and the owner and mode below are set on the
      // target. What remains to object to is the folder that holds the link.
      if (layout.linked) {
        ASSERT_EQ(0, mkdir(dir.file("real").c_str(), 0700));
        file = dir.file("real/" + kind.file);
        ASSERT_EQ(0, symlink(file.c_str(), path.c_str()));
      }
      toltest::WriteFile(file, kind.bytes);
      // Owner and modes are set explicitly after writing, because the umask would cut modes such
      // as 0666 or 0777 at creation.
      ASSERT_EQ(0, chown(file.c_str(), layout.owner, 0));
      ASSERT_EQ(0, chmod(file.c_str(), layout.fileMode));
      ASSERT_EQ(0, chmod(folder.c_str(), layout.folderMode));
      // The ACL entry has to come after the chmod. On a folder with an ACL, chmod sets the group
      // bits as the mask, so a later 0750 would reduce the depositor's rwx to r-x.
      if (layout.folderAcl != nullptr)
        ASSERT_EQ(0, toltest::RunCommand("setfacl -m " + std::string(layout.folderAcl) + " " +
                                         toltest::ShellQuote(folder)));
      const std::string said = kind.read(path);
      if (layout.why == nullptr) {
        EXPECT_EQ(kind.helperOk, said);
        continue;
      }
      std::string expected = kind.refusedPrefix;
      // The XML helper gives no reason, so its prefix "state 2" is already the whole text. For a
      // PKCS#12 file with mode 0666 the end becomes "may change it (every user may write it (mode
      // 0666))".
      if (kind.helperOk.empty()) expected += layout.why + std::string(kind.refusedPrefix.back() == '(' ? ")" : "");
      auto replace = [](std::string text, const std::string& from, const std::string& to) {
        // Searches from the start after every replacement, so the new text must not contain the
        // placeholder or the loop would not end.
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        return text;
      };
      expected = replace(replace(expected, "%F", path), "%D", folder);
      EXPECT_EQ(expected, said);
    }
  }
}
