// Makes the signed PDFs of this folder with two other PDF libraries (see
// README). Run once by make-foreign-pdfs.sh; the tests use its output only.
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Security;
import java.security.cert.Certificate;
import java.security.cert.X509Certificate;
import java.util.Arrays;
import java.util.Calendar;

import org.apache.pdfbox.pdmodel.PDDocument;
import org.apache.pdfbox.pdmodel.PDPage;
import org.apache.pdfbox.pdmodel.PDPageContentStream;
import org.apache.pdfbox.pdmodel.font.PDType1Font;
import org.apache.pdfbox.pdmodel.interactive.digitalsignature.PDSignature;
import org.bouncycastle.cert.jcajce.JcaCertStore;
import org.bouncycastle.cms.CMSProcessableByteArray;
import org.bouncycastle.cms.CMSSignedDataGenerator;
import org.bouncycastle.cms.jcajce.JcaSignerInfoGeneratorBuilder;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.operator.jcajce.JcaContentSignerBuilder;
import org.bouncycastle.operator.jcajce.JcaDigestCalculatorProviderBuilder;

import com.itextpdf.text.pdf.PdfReader;
import com.itextpdf.text.pdf.PdfSignatureAppearance;
import com.itextpdf.text.pdf.PdfStamper;
import com.itextpdf.text.pdf.security.BouncyCastleDigest;
import com.itextpdf.text.pdf.security.MakeSignature;
import com.itextpdf.text.pdf.security.PrivateKeySignature;

public class MakeForeignPdfs {
  static PrivateKey key;
  static Certificate[] chain;

  // MakeForeignPdfs <p12> <password> <command> <in> <out>
  // command: create (in unused), pdfbox-sign, itext-sign
  public static void main(String[] args) throws Exception {
    Security.addProvider(new BouncyCastleProvider());
    KeyStore store = KeyStore.getInstance("PKCS12");
    try (InputStream in = new FileInputStream(args[0])) {
      store.load(in, args[1].toCharArray());
    }
    String alias = store.aliases().nextElement();
    key = (PrivateKey) store.getKey(alias, args[1].toCharArray());
    chain = store.getCertificateChain(alias);
    switch (args[2]) {
      case "create": create(args[4]); break;
      case "pdfbox-sign": pdfboxSign(args[3], args[4]); break;
      case "itext-sign": itextSign(args[3], args[4]); break;
      default: throw new IllegalArgumentException(args[2]);
    }
  }

  static void create(String out) throws Exception {
    try (PDDocument doc = new PDDocument()) {
      for (int i = 1; i <= 2; ++i) {
        PDPage page = new PDPage();
        doc.addPage(page);
        try (PDPageContentStream text = new PDPageContentStream(doc, page)) {
          text.beginText();
          text.setFont(PDType1Font.HELVETICA, 18);
          text.newLineAtOffset(72, 700);
          text.showText("Page " + i + " of a document from another producer");
          text.endText();
        }
      }
      doc.save(out);
    }
  }

  static byte[] cms(InputStream content) throws java.io.IOException {
    try {
      return cmsOf(content);
    } catch (java.io.IOException e) {
      throw e;
    } catch (Exception e) {
      throw new java.io.IOException(e);
    }
  }

  static byte[] cmsOf(InputStream content) throws Exception {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    content.transferTo(bytes);
    CMSSignedDataGenerator generator = new CMSSignedDataGenerator();
    generator.addSignerInfoGenerator(
        new JcaSignerInfoGeneratorBuilder(new JcaDigestCalculatorProviderBuilder().build())
            .build(new JcaContentSignerBuilder("SHA256withRSA").build(key), (X509Certificate) chain[0]));
    generator.addCertificates(new JcaCertStore(Arrays.asList(chain)));
    return generator.generate(new CMSProcessableByteArray(bytes.toByteArray()), false).getEncoded();
  }

  static void pdfboxSign(String in, String out) throws Exception {
    try (PDDocument doc = PDDocument.load(new File(in)); FileOutputStream output = new FileOutputStream(out)) {
      PDSignature signature = new PDSignature();
      signature.setFilter(PDSignature.FILTER_ADOBE_PPKLITE);
      signature.setSubFilter(PDSignature.SUBFILTER_ADBE_PKCS7_DETACHED);
      signature.setName("Foreign Signer");
      signature.setReason("signed by another producer");
      signature.setSignDate(Calendar.getInstance());
      doc.addSignature(signature, MakeForeignPdfs::cms);
      doc.saveIncremental(output);
    }
  }

  static void itextSign(String in, String out) throws Exception {
    PdfReader reader = new PdfReader(in);
    try (FileOutputStream output = new FileOutputStream(out)) {
      PdfStamper stamper = PdfStamper.createSignature(reader, output, '\0', null, true);
      PdfSignatureAppearance appearance = stamper.getSignatureAppearance();
      appearance.setReason("signed by another producer");
      appearance.setLocation("elsewhere");
      MakeSignature.signDetached(appearance, new BouncyCastleDigest(),
                                 new PrivateKeySignature(key, "SHA-256", "BC"), chain, null, null, null, 0,
                                 MakeSignature.CryptoStandard.CMS);
    }
  }
}
