/*
 * Keeps an RSA key and a self-signed certificate in one PEM file. A file that exists is read and
 * parsed; otherwise the pair is built in memory with OpenSSL, written out, and the same bytes are
 * parsed. Both ways end in Load, so the two members hold only what Qt could read back.
 */
#include "mumble/CMumbleIdentity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// 630,720,000 seconds, which still fits a 32-bit long. Leap days are not counted, so it falls some
// five days short of twenty calendar years.
constexpr long ValidSeconds = 20L * 365 * 24 * 3600;

// Makes an OpenSSL free function part of the pointer's type, so an early return in Make releases
// whatever was created by then.
template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

QByteArray BioBytes(BIO* bio)
{
    // The pointer leads into the BIO's own buffer; QByteArray copies the bytes, so the result
    // outlives the BIO.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

bool Describe(X509* cert, const QString& commonName)
{
    // The name belongs to the certificate: adding the entry changes the subject in place, and
    // nothing here is to be freed. The issuer is set from it afterwards, since a self-signed
    // certificate names itself as issuer.
    X509_NAME* name = X509_get_subject_name(cert);
    const QByteArray cn = commonName.toUtf8();
    return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(cn.constData()),
                                      cn.size(), -1, 0) == 1 &&
           X509_set_issuer_name(cert, name) == 1;
}

} // namespace

bool CMumbleIdentity::LoadOrMake(const QString& path, const QString& commonName, QString* error)
{
    QFile file(path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly) && Load(file.readAll()))
            return true;
        *error = QCoreApplication::translate("CMumbleIdentity",
                                             "%1 holds no certificate and key the link can use: "
                                             "move it away to have a new one made")
                     .arg(path);
        return false;
    }
    const QByteArray pem = Make(commonName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed step leaves
    // no half-written file that the next start would refuse. Permissions are narrowed before the
    // key is written.
    QSaveFile save(path);
    if (pem.isEmpty() || !save.open(QIODevice::WriteOnly) ||
        !save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        save.write(pem) != pem.size() || !save.commit()) {
        *error = QCoreApplication::translate("CMumbleIdentity",
                                             "Cannot make the link's certificate in %1: %2")
                     .arg(path, save.errorString());
        return false;
    }
    return Load(pem);
}

bool CMumbleIdentity::Load(const QByteArray& pem)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    const QSslKey key(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (certificates.isEmpty() || key.isNull())
        return false;
    // Assigned only once both parts were read, so a failed load leaves the earlier pair as it was.
    Cert = certificates.first();
    PrivateKey = key;
    return true;
}

// The key and then the certificate, as PEM; empty when OpenSSL fails.
QByteArray CMumbleIdentity::Make(const QString& commonName)
{
    const KeyPtr key(EVP_RSA_gen(2048));
    const CertPtr cert(X509_new());
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!key || !cert || !bio)
        return {};
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QDateTime::currentSecsSinceEpoch()));
    // The chain stops at the first failure. Signing comes after every field is set, because the
    // signature covers them. Version 2 means X.509 v3, as the count starts at zero.
    const bool made =
        X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), ValidSeconds) &&
        X509_set_pubkey(cert.get(), key.get()) == 1 && Describe(cert.get(), commonName) &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0 &&
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            1 &&
        PEM_write_bio_X509(bio.get(), cert.get()) == 1;
    return made ? BioBytes(bio.get()) : QByteArray();
}
