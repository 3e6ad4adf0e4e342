#ifndef CMUMBLEIDENTITY_H
#define CMUMBLEIDENTITY_H

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The link's own certificate and key, which a Mumble server knows a user by:
// made on first use (RSA 2048, self-signed, the user's name as its common
// name) and kept in one PEM file that only its owner may read.
class CMumbleIdentity
{
public:
    // Loads the file, or makes it when there is none; false with the reason
    // when neither works (a file that does not hold a key and a certificate
    // is never overwritten).
    bool LoadOrMake(const QString& path, const QString& commonName, QString* error);
    const QSslCertificate& Certificate() const { return Cert; }
    const QSslKey& Key() const { return PrivateKey; }

private:
    bool Load(const QByteArray& pem);
    static QByteArray Make(const QString& commonName);

    QSslCertificate Cert;
    QSslKey PrivateKey;
};

#endif
