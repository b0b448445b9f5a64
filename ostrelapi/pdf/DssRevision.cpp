/*
 * Turns validation data into an incremental PDF revision. BuildDssRevision hashes the last
 * signature's /Contents into a VRI key, then runs each kind of blob through a DssList, which takes
 * in the array already in the file before adding new blobs, so a known blob is referenced again
 * instead of stored twice. Changed objects collect in one IncrementalUpdate, or in dssChanges when
 * they sit directly in the DSS dictionary, and are serialised once at the end. AppendDssRevision
 * does this for a file still being written, by reopening its temporary copy.
 */
#include "ostrelapi/pdf/DssRevision.h"

#include <openssl/sha.h>
#include <qpdf/Buffer.hh>

#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/IncrementalUpdate.h"
#include "ostrelapi/pdf/PdfDocument.h"
#include "ostrelapi/pdf/PdfSyntax.h"

namespace ostrelapi {
namespace pdf {

namespace {

std::string Sha256Hex(const unsigned char* data, std::size_t length) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(data, length, md);
  return HexUpper(md, sizeof md);
}

// One DSS array (/Certs, /OCSPs or /CRLs): its existing items plus the new
// blobs as streams, each blob once.
struct DssList {
  explicit DssList(const char* k) : key(k) {}
  std::string key;
  std::string items;                         // serialised items, existing ones first
  std::map<std::string, std::string> byHash;  // blob hash -> reference
  std::vector<std::string> refsForVri;       // references of this call's blobs

  void LoadExisting(QPDFObjectHandle array) {
    if (!array.isArray()) return;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
      QPDFObjectHandle item = array.getArrayItem(i);
      // A PDF stream is always an indirect object, so a direct item cannot be a certificate,
      // response or CRL and is not carried over.
      if (!item.isIndirect()) continue;
      std::string ref = PdfRef(item.getObjectID(), item.getGeneration());
      items += " " + ref;
      // Only unfiltered streams can be compared without decoding.
      if (item.isStream() && !item.getDict().hasKey("/Filter")) {
        std::shared_ptr<Buffer> raw = item.getRawStreamData();
        // A filtered stream gets no hash here, so an equal new blob is stored again beside it.
        byHash[Sha256Hex(raw->getBuffer(), raw->getSize())] = ref;
      }
    }
  }

  void Add(const std::vector<Bytes>& blobs, IncrementalUpdate& update) {
    for (const Bytes& blob : blobs) {
      if (blob.empty()) continue;
      std::string hash = Sha256Hex(blob.data(), blob.size());
      auto found = byHash.find(hash);
      std::string ref;
      // With blobs A, B, A and A already in the file, items gains just B, while refsForVri ends up
      // as A, B: the VRI entry names what this call was given, stored anew or not.
      if (found != byHash.end()) {
        ref = found->second;
      } else {
        int id = update.NewObjectId();
        update.SetStream(id, "", std::string(blob.begin(), blob.end()));
        ref = PdfRef(id);
        // Recorded at once, so a repeat later in the same call finds this object.
        byHash[hash] = ref;
        items += " " + ref;
      }
      bool listed = false;
      for (const std::string& r : refsForVri) listed = listed || r == ref;
      if (!listed) refsForVri.push_back(ref);
    }
  }

  // Without blobs of this kind the result is the empty array "[ ]", which is valid in the VRI
  // entry.
  std::string VriArray() const {
    std::string s = "[";
    for (const std::string& r : refsForVri) s += " " + r;
    return s + " ]";
  }
};

}  // namespace

std::string VriKey(const Bytes& contents) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(contents.data(), contents.size(), md);
  return HexUpper(md, sizeof md);
}

Result BuildDssRevision(PdfDocument& doc, const ValidationData& data, std::string* bytes) {
  if (data.empty()) return Result::Error(kErrInvalidArgument, "no validation data given");
  std::vector<PdfSignatureField> sigs = doc.SignatureFields();
  if (sigs.empty()) return Result::Error(kErrNoSignature, doc.path() + " holds no signature");

  // Validators key the VRI entry by the whole /Contents string, padding
  // included.
  std::string vriKey;
  // The last field in the list is taken as the newest signature, so the choice rests on the order
  // SignatureFields gives.
  QPDFObjectHandle contents = sigs.back().value.getKey("/Contents");
  // With no usable /Contents the key stays empty: the VRI entry is then left out, but the DSS
  // arrays are still written.
  if (contents.isString() && !contents.getStringValue().empty()) {
    std::string raw = contents.getStringValue();
    vriKey = VriKey(Bytes(raw.begin(), raw.end()));
  }

  QPDFObjectHandle root = doc.qpdf().getRoot();
  QPDFObjectHandle dss = root.getKey("/DSS");
  // The new dictionary is direct, which later leads to the branch that gives it an object number
  // and links it from the catalog.
  if (!dss.isDictionary()) dss = QPDFObjectHandle::newDictionary();
  IncrementalUpdate update(doc);
  // The order here must match blobs below and the fixed indices 0, 1 and 2 used for the VRI entry.
  DssList lists[3] = {DssList("/Certs"), DssList("/OCSPs"), DssList("/CRLs")};
  const std::vector<Bytes>* blobs[3] = {&data.certificates, &data.ocspResponses, &data.crls};
  std::map<std::string, std::string> dssChanges;
  for (int i = 0; i < 3; ++i) {
    QPDFObjectHandle existing = dss.getKey(lists[i].key);
    lists[i].LoadExisting(existing);
    lists[i].Add(*blobs[i], update);
    // Nothing old and nothing new to list: the key is left as it was.
    if (lists[i].items.empty()) continue;
    std::string array = "[" + lists[i].items + " ]";
    // An array that is an object of its own is rewritten under its old number, so the reference in
    // the DSS stays valid. A direct or absent one becomes part of the rewritten DSS.
    if (existing.isArray() && existing.isIndirect())
      update.SetObject(existing.getObjectID(), existing.getGeneration(), array);
    else
      dssChanges[lists[i].key] = array;
  }
  if (!vriKey.empty()) {
    std::string entry = "<< /Cert " + lists[0].VriArray() + " /OCSP " + lists[1].VriArray() +
                        " /CRL " + lists[2].VriArray() + " /TU " + PdfDate(std::time(nullptr)) +
                        " >>";
    QPDFObjectHandle vri = dss.getKey("/VRI");
    std::map<std::string, std::string> vriChange = {{"/" + vriKey, entry}};
    // The same choice as for the arrays: a VRI dictionary with its own number is replaced in
    // place, otherwise it travels inside the DSS.
    if (vri.isDictionary() && vri.isIndirect())
      update.SetObject(vri.getObjectID(), vri.getGeneration(), DictWithEntries(vri, vriChange));
    else if (vri.isDictionary())
      dssChanges["/VRI"] = DictWithEntries(vri, vriChange);
    else
      dssChanges["/VRI"] = "<< /" + vriKey + " " + entry + " >>";
  }
  dssChanges["/Type"] = "/DSS";

  // An indirect DSS keeps its number, so the catalog needs no change. A direct or new one moves to
  // a fresh object, and the catalog is rewritten to point at it.
  if (dss.isIndirect()) {
    update.SetObject(dss.getObjectID(), dss.getGeneration(), DictWithEntries(dss, dssChanges));
  } else {
    const int dssId = update.NewObjectId();
    update.SetObject(dssId, 0, DictWithEntries(dss, dssChanges));
    update.SetObject(root.getObjectID(), root.getGeneration(),
                     DictWithEntries(root, {{"/DSS", PdfRef(dssId)}}));
  }
  // qpdf resolves objects lazily, so damage may show only during the reads above. Checking here,
  // before *bytes is set, leaves the output untouched on an error.
  Result r = doc.CheckWarnings();
  if (!r.ok()) return r;
  *bytes = update.Serialize();
  return Result::Ok();
}

Result AppendDssRevision(OutputFile& out, const ValidationData& data, const core::StopToken& stop) {
  PdfDocument doc;
  Result r = doc.Open(out.tempPath(), stop);
  if (!r.ok()) return r;
  std::string bytes;
  r = BuildDssRevision(doc, data, &bytes);
  if (!r.ok()) return r;
  // The revision was built for the file exactly as it stood when opened, so nothing else may be
  // appended in between.
  if (!out.Append(bytes)) return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
  return Result::Ok();
}

}  // namespace pdf
}  // namespace ostrelapi
