#pragma once

// An RSA-3072 key pair made at run time for update tests; its private half
// lives only in this process.

#include <QByteArray>
#include <QString>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace velmora::test {

class UpdateKeys {
public:
    static const UpdateKeys& shared() {
        static const UpdateKeys keys;
        return keys;
    }

    // The public modulus as hexadecimal digits, as updateKey gives it.
    QString modulusHex() const { return _modulusHex; }

    // PKCS#1 v1.5 SHA-256 signature of the bytes.
    QByteArray sign(const QByteArray& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        size_t length = 0;
        if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, _key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                           size_t(message.size())) != 1)
            throw std::runtime_error("signing failed");
        QByteArray signature(int(length), Qt::Uninitialized);
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) != 1)
            throw std::runtime_error("signing failed");
        signature.resize(int(length));
        return signature;
    }

    // The private key in PEM, for a signing tool that reads a key file.
    QByteArray privatePem() const;

private:
    UpdateKeys() : _key(EVP_RSA_gen(3072), &EVP_PKEY_free) {
        if (!_key)
            throw std::runtime_error("no RSA key");
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(_key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        char* hex = BN_bn2hex(n);
        _modulusHex = QString::fromLatin1(hex).toLower();
        OPENSSL_free(hex);
        BN_free(n);
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _key;
    QString _modulusHex;
};

} // namespace velmora::test

#include <openssl/pem.h>

inline QByteArray velmora::test::UpdateKeys::privatePem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), _key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(length));
}
