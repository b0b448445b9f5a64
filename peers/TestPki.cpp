/*
 * Builds a small certificate authority and its end-entity certificates by running openssl command
 * lines, and hands out the paths of the results. The first Get() constructs the object and runs
 * make(), which has CopyCachedFolder fill the folder with GeneratePki as the generator, then
 * records the paths and writes the time-stamp settings. The names and serials in make() repeat
 * those given in GeneratePki, so the two lists must change together. issueSigner() can add
 * certificates afterwards, signed with the same CA key.
 */
#include "peers/TestPki.h"

#include <mutex>
#include <stdexcept>

namespace toltest {

namespace {

// Written out as ext.cnf; each certificate picks its section by name through -extensions. The
// sections qc and qcseal build the qualified statements from nested SEQUENCE sections: they share
// qc_compliance and differ in the type, whose identifier ends in .1 for a signature and .2 for a
// seal.
const char kExtensions[] = R"(
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[signer]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[qc]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qc_statements

[qc_statements]
compliance = SEQUENCE:qc_compliance
type = SEQUENCE:qc_type_esign

[qc_compliance]
id = OID:0.4.0.1862.1.1

[qc_type_esign]
id = OID:0.4.0.1862.1.6
types = SEQUENCE:qc_types_esign

[qc_types_esign]
esign = OID:0.4.0.1862.1.6.1

[qcseal]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qc_seal_statements

[qc_seal_statements]
compliance = SEQUENCE:qc_compliance
type = SEQUENCE:qc_type_eseal

[qc_type_eseal]
id = OID:0.4.0.1862.1.6
types = SEQUENCE:qc_types_eseal

[qc_types_eseal]
eseal = OID:0.4.0.1862.1.6.2

[email]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
subjectAltName = email:signer@example.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[tsa]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Turns a non-zero exit status into an exception, which ends the generation at the first broken
// step. Where a command sends its stderr to /dev/null, the message lacks the tool's own
// explanation.
void Run(const std::string& command) {
  std::string output;
  if (RunCommand(command, &output) != 0)
    throw std::runtime_error("test PKI: '" + command + "' failed: " + output);
}

// Keys, certificates and the PKCS#12 file, made in the folder `g`.
void GeneratePki(const std::string& g) {
  const std::string q = ShellQuote(g);
  WriteFile(g + "/ext.cnf", kExtensions);
  // Makes key, request, certificate and DER copy, joined by && so that a failed step stops the
  // rest. The CA files are named relative to the folder, so the CA must exist before the first
  // call. Only the subject is quoted; name, section and serial reach the shell bare and must be
  // plain words.
  auto issue = [&](const std::string& name, const std::string& subject, const std::string& section,
                   const std::string& serial, const std::string& keyAlg) {
    Run("cd " + q + " && openssl genpkey " + keyAlg + " -out " + name + ".key 2>/dev/null" +
        " && openssl req -new -key " + name + ".key -subj " + ShellQuote(subject) + " -out " +
        name + ".csr" + " && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key" +
        " -set_serial 0x" + serial + " -days 3650 -sha256 -extfile ext.cnf -extensions " +
        section + " -out " + name + ".pem 2>/dev/null" + " && openssl x509 -in " + name +
        ".pem -outform DER -out " + name + ".der");
  };
  const std::string rsa = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
  const std::string ec = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";

  // The CA signs itself and comes first, since issue() needs ca.pem and ca.key. The plain mkdir
  // fails when a folder is already there, so this expects a folder not filled before.
  Run("cd " + q + " && openssl genpkey " + ec + " -out ca.key 2>/dev/null" +
      " && openssl req -x509 -new -key ca.key -subj '/C=DE/O=Tollomar Test/CN=Tollomar Test CA'" +
      " -set_serial 0x01 -days 3650 -sha256 -config ext.cnf -extensions ca -out ca.pem" +
      " && openssl x509 -in ca.pem -outform DER -out ca.der" +
      " && mkdir cadir othercadir && cp ca.pem cadir/ca.pem");
  // -nodes leaves the key without a passphrase, so openssl does not stop to ask for one. The
  // certificate goes into othercadir alone, apart from the CA that signs the others.
  Run("cd " + q + " && openssl req -x509 -newkey EC -pkeyopt ec_paramgen_curve:P-256 -nodes" +
      " -keyout other.key -subj '/CN=Unrelated Test CA' -days 3650 -out othercadir/other.pem" +
      " 2>/dev/null");

  // The serials are set by hand and openssl keeps no account of them here, so a new certificate
  // needs a value not yet used under this CA. They are hexadecimal digits without 0x, which
  // issue() puts in front.
  issue("signer", "/C=DE/O=Tollomar Test/CN=Plain Signer", "signer", "0A1B2C3D", rsa);
  issue("qcsigner", "/C=DE/O=Tollomar Test/CN=Qualified Signer", "qc", "0B0001", rsa);
  issue("emailsigner", "/C=DE/O=Tollomar Test/CN=Mail Signer", "email", "0C0001", rsa);
  issue("qcseal", "/C=DE/O=Tollomar Test/CN=Qualified Seal", "qcseal", "0D0001", ec);
  issue("tsa", "/C=DE/O=Tollomar Test/CN=Test TSA", "tsa", "0E0001", ec);

  // Needs the files of emailsigner, so it follows the issue() calls. The password goes to the
  // shell unquoted and must hold no character special to it.
  Run("cd " + q + " && openssl pkcs12 -export -in emailsigner.pem -inkey emailsigner.key" +
      " -certfile ca.pem -name 'Mail Signer' -passout pass:" + TestPki::P12Password() +
      " -out signer.p12");
}

}  // namespace

const TestPki& TestPki::Get() {
  // Destroyed at exit, which removes the folder.
  static std::unique_ptr<TestPki> pki;
  static std::once_flag once;
  // Concurrent first callers wait here until one has finished. If make() throws, the flag stays
  // unset and the next Get() starts again with a new object and folder.
  std::call_once(once, [] {
    pki.reset(new TestPki());
    pki->make();
  });
  return *pki;
}

TestPki::TestPki() : dir_(std::make_unique<TempDir>("tol-pki")) {}

std::string TestPki::CacheKey() {
  // These macros give the moment this source was compiled, so an edit to the extensions or
  // commands above also leads to a new key. Blanks and colons are replaced below: 12:34:56 becomes
  // 12_34_56.
  std::string key = std::string("pki-") + __DATE__ + "-" + __TIME__;
  for (char& c : key)
    if (c == ' ' || c == ':') c = '_';
  return key;
}

void TestPki::make() {
  const std::string d = dir();
  // Key generation is the slow part; it runs once per build tree.
  CopyCachedFolder(CacheKey(), GeneratePki, d);

  // Derives the paths from the file name alone and does not check that the files exist.
  auto identity = [&](Identity* id, const std::string& name, const std::string& serial) {
    id->cert = d + "/" + name + ".pem";
    id->key = d + "/" + name + ".key";
    id->der = d + "/" + name + ".der";
    id->serial = serial;
  };
  identity(&ca_, "ca", "01");
  identity(&signer_, "signer", "0A1B2C3D");
  identity(&qcSigner_, "qcsigner", "0B0001");
  identity(&emailSigner_, "emailsigner", "0C0001");
  identity(&qcSeal_, "qcseal", "0D0001");
  identity(&tsa_, "tsa", "0E0001");

  // openssl reads the serial of the next time stamp from this file and writes the following one
  // back.
  WriteFile(d + "/tsaserial", "01\n");
  // Holds full paths into this process's own folder, so it is written after the copy and not kept
  // with the cached files. It reads tsa_ and ca_, which must be filled in by then.
  WriteFile(tsaConfig(), "[ tsa ]\n"
                         "default_tsa = tsa_config\n"
                         "[ tsa_config ]\n"
                         "serial = " + d + "/tsaserial\n"
                         "crypto_device = builtin\n"
                         "signer_cert = " + tsa_.cert + "\n"
                         "certs = " + ca_.cert + "\n"
                         "signer_key = " + tsa_.key + "\n"
                         "signer_digest = sha256\n"
                         "default_policy = 1.2.3.4.1\n"
                         "other_policies = 1.2.3.4.5\n"
                         "digests = sha256, sha384, sha512\n"
                         "accuracy = secs:1\n"
                         "ordering = yes\n"
                         "tsa_name = yes\n"
                         "ess_cert_id_chain = no\n"
                         "ess_cert_id_alg = sha256\n");
}

TestPki::Identity TestPki::issueSigner(const std::string& folder, const std::string& name,
                                      const std::string& commonName, const std::string& serialHex,
                                      const std::string& ocspUrl, const std::string& crlUrl) const {
  // The settings file is named after the signer, so several signers can share a folder as long as
  // their names differ.
  std::string ext =
      "[s]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,nonRepudiation\n"
      "extendedKeyUsage = emailProtection\nsubjectKeyIdentifier = hash\n"
      "authorityKeyIdentifier = keyid\n";
  // An empty URL leaves its extension out altogether. Neither URL may hold a comma, which
  // separates entries in an OpenSSL extension value.
  if (!ocspUrl.empty()) ext += "authorityInfoAccess = OCSP;URI:" + ocspUrl + "\n";
  if (!crlUrl.empty()) ext += "crlDistributionPoints = URI:" + crlUrl + "\n";
  WriteFile(folder + "/" + name + ".cnf", ext);
  Identity id;
  id.cert = folder + "/" + name + ".pem";
  id.key = folder + "/" + name + ".key";
  id.der = folder + "/" + name + ".der";
  id.serial = serialHex;
  const std::string q = ShellQuote(folder);
  // The shell has changed into the target folder, so the new files go by bare name while the CA's
  // files, which lie in dir(), need their quoted paths.
  Run("cd " + q + " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + name +
      ".key 2>/dev/null && openssl req -new -key " + name + ".key -subj " +
      ShellQuote("/C=DE/O=Tollomar Test/CN=" + commonName) + " -out " + name + ".csr" +
      " && openssl x509 -req -in " + name + ".csr -CA " + ShellQuote(ca_.cert) + " -CAkey " +
      ShellQuote(ca_.key) + " -set_serial 0x" + serialHex + " -days 3650 -sha256 -extfile " + name +
      ".cnf -extensions s -out " + name + ".pem 2>/dev/null && openssl x509 -in " + name +
      ".pem -outform DER -out " + name + ".der && openssl pkcs12 -export -in " + name +
      ".pem -inkey " + name + ".key -certfile " + ShellQuote(ca_.cert) + " -name " +
      ShellQuote(commonName) + " -passout pass:" + p12Password() + " -out " + name + ".p12");
  return id;
}

}  // namespace toltest
