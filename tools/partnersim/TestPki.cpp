/*
 * Generates a throw-away test PKI in memory: three P-256 keys, a CA certificate, a server
 * certificate signed by that CA, and a self-signed "rogue" certificate with the same names. Each
 * key and certificate pair is exported as PEM into TestPki. MakeTestPki calls the helpers in
 * order: NewKey, then MakeCert (which uses AddExt for each X.509v3 extension), then ToPem (which
 * uses BioText to copy memory-BIO contents). Any failure returns false with a short message in
 * error, and out may then be partly filled.
 */
#include "partnersim/TestPki.h"

#include "partnersim/OpenSslHandles.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace partnersim {
namespace {

using ossl::Bio;
using ossl::Cert;
using ossl::Ext;
using ossl::Pkey;

// EVP_PKEY_Q_keygen returns null on failure, so callers test the result for emptiness, as
// MakeTestPki does.
Pkey NewKey() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    // BIO_get_mem_data only points data at the BIO's own buffer, so the bytes are copied into the
    // string before the BIO is freed; a length of zero or less gives an empty string.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool AddExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The signer supplies the authority key identifier and the subject supplies its own key
    // identifier; for a self-signed certificate both are the same X509.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// issuer/issuerKey null: self-signed.
Cert MakeCert(EVP_PKEY* key, const char* commonName, bool isCa, X509* issuer, EVP_PKEY* issuerKey, int days)
{
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // Clearing the top bit keeps the 128-bit serial positive when it is read as a big-endian
    // integer, because certificate serials must be positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    // BN_to_ASN1_INTEGER writes into the certificate's own serial field, so sn is not freed here;
    // bn is freed on every path, including when it is null.
    ASN1_INTEGER* sn = bn ? BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) : nullptr;
    BN_free(bn);
    if (!sn)
        return nullptr;
    // The value 2 selects X.509 v3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    // Backdating notBefore by an hour tolerates clock skew. With the default 3650 days, notAfter
    // is 3650 * 86400 = 315,360,000 seconds ahead, multiplied as long.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Kestrel test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The subject name must be filled in before this point, since a self-signed certificate copies
    // its issuer name from its own subject.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name,
                          "DNS:localhost,IP:127.0.0.1,IP:::1");
    }
    // The certificate is signed with the issuer's key when one is given; otherwise it signs itself
    // with its own key.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

bool ToPem(X509* cert, EVP_PKEY* key, KeyPairPem& out)
{
    Bio c(BIO_new(BIO_s_mem()));
    Bio k(BIO_new(BIO_s_mem()));
    // The null cipher arguments write the private key unencrypted.
    if (!c || !k || PEM_write_bio_X509(c.get(), cert) != 1 ||
        PEM_write_bio_PrivateKey(k.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    out.certificate = BioText(c.get());
    out.privateKey = BioText(k.get());
    return true;
}

} // namespace

bool MakeTestPki(TestPki& out, std::string& error, int days)
{
    Pkey caKey = NewKey(), serverKey = NewKey(), rogueKey = NewKey();
    if (!caKey || !serverKey || !rogueKey) {
        error = "key generation failed";
        return false;
    }
    Cert ca = MakeCert(caKey.get(), "Kestrel test CA", true, nullptr, nullptr, days);
    // The server certificate is only attempted when the CA exists, since it needs the CA's
    // certificate and key to be signed.
    Cert server = ca ? MakeCert(serverKey.get(), "localhost", false, ca.get(), caKey.get(), days) : nullptr;
    // The rogue certificate carries the same CN and SANs as the server but has no chain to ca.
    Cert rogue = MakeCert(rogueKey.get(), "localhost", false, nullptr, nullptr, days);
    if (!ca || !server || !rogue) {
        error = "certificate creation failed";
        return false;
    }
    if (!ToPem(ca.get(), caKey.get(), out.ca) || !ToPem(server.get(), serverKey.get(), out.server) ||
        !ToPem(rogue.get(), rogueKey.get(), out.rogue)) {
        error = "PEM encoding failed";
        return false;
    }
    return true;
}

} // namespace partnersim
