/*
 * Publishes an update: installs one platform's archive in the data directory, then writes a signed
 * manifest that gives its size and SHA-256. The manifest is serialised once, and that exact text
 * is both signed and stored as a string inside the outer JSON. Entries for other platforms are
 * carried over from the manifest in place when it is of the same build. Both files are written
 * under a temporary name and renamed, and a failure along the way is thrown to the caller.
 */
#include "server/publish.h"

#include "server/crypto.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace velmora::server {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// These deleters let unique_ptr release the OpenSSL objects when a check throws as well as on
// return.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> readKey(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("clé privée illisible : " + path);
    // With no password callback given, OpenSSL asks on the terminal for the passphrase of an
    // encrypted key.
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key)
        throw std::runtime_error("clé privée PEM invalide : " + path);
    // Owned before the checks, so a key of the wrong type or size is freed when they throw.
    std::unique_ptr<EVP_PKEY, PkeyFree> owned(key);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 3072)
        throw std::runtime_error("la clé doit être une clé RSA de 3072 bits");
    return owned;
}

// RSA signature with PKCS#1 v1.5 padding over the SHA-256 of the message. For a 3072-bit key it is
// 3072 / 8 = 384 raw bytes.
std::string sign(EVP_PKEY* key, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Belongs to the digest context, so it is not freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        throw std::runtime_error("signature impossible");
    std::size_t len = 0;
    // With no output buffer, this call only reports the largest size the signature can take; the
    // next one signs and sets the real length.
    if (EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw std::runtime_error("signature impossible");
    std::string out(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signature impossible");
    out.resize(len);
    return out;
}

// Copies the archive beside its final place while hashing it, then renames it in.
std::pair<std::uint64_t, std::string> installArchive(const std::string& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw std::runtime_error("archive illisible : " + from);
    // In the same directory as the target, so the rename stays within one file system and replaces
    // the old archive in one step.
    fs::path tmp = to;
    tmp += ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("écriture impossible : " + tmp.string());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    std::uint64_t size = 0;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // still count. An archive of 100,000 bytes gives 65,536, then 34,464, and the loop ends.
        auto n = in.gcount();
        if (n <= 0)
            break;
        EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n));
        out.write(buffer.data(), n);
        size += static_cast<std::uint64_t>(n);
    }
    out.flush();
    // Checked before the rename, so a full disk or a read error leaves the archive in place
    // untouched. The temporary file stays and is overwritten by the next run.
    if (!out || in.bad())
        throw std::runtime_error("copie de l’archive interrompue");
    out.close();
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    fs::rename(tmp, to);
    return {size, hexLower(std::string(reinterpret_cast<char*>(digest), 32))};
}

// Readers see the old text or the new one, never half of it. The inner block closes the file
// before it is renamed.
void writeAtomically(const fs::path& path, const std::string& text) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            throw std::runtime_error("écriture impossible : " + tmp.string());
    }
    fs::rename(tmp, path);
}

// The "files" of the published manifest when it is of this build: other platforms' entries stay only then.
Json filesOfBuild(const fs::path& manifestPath, long long build) {
    std::ifstream in(manifestPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsing without exceptions: a missing, empty or broken file gives a value that is not an
    // object, and so an empty list.
    Json current = Json::parse(ss.str(), nullptr, false);
    if (current.is_object() && current.contains("manifest") && current["manifest"].is_string()) {
        Json old = Json::parse(current["manifest"].get<std::string>(), nullptr, false);
        // With build 12 in place, publishing another platform for 12 keeps the existing entries;
        // publishing 13 starts from none.
        if (old.is_object() && old.value("build", -1LL) == build && old.contains("files") && old["files"].is_object())
            return old["files"];
    }
    return Json::object();
}

} // namespace

void publishUpdate(const Publish& p) {
    // Read first, so an unusable key stops the command before anything on disk changes.
    auto key = readKey(p.keyFile);
    fs::path data(p.dataDir);
    fs::create_directories(data / "telecharger");
    fs::path manifestPath = data / "mise-a-jour.json";

    Json files = filesOfBuild(manifestPath, p.build);
    // The archive goes in before the manifest that carries its new size and digest.
    auto [size, digest] = installArchive(p.archive, data / "telecharger" / p.platform);
    Json entry;
    entry["size"] = size;
    entry["sha256"] = digest;
    // Replaces the entry if this platform was already published for the build.
    files[p.platform] = entry;

    Json manifest;
    manifest["build"] = p.build;
    manifest["name"] = p.name;
    manifest["notes"] = p.notes;
    manifest["files"] = files;
    // A verifier needs these exact bytes: parsing and dumping the manifest again could change them
    // and break the signature.
    std::string text = manifest.dump();
    Json published;
    published["manifest"] = text;
    published["signature"] = base64(sign(key.get(), text));
    writeAtomically(manifestPath, published.dump());
    std::printf("Mise à jour publiée : build %lld, %s, %llu octets, sha256 %s\n", p.build, p.platform.c_str(),
                static_cast<unsigned long long>(size), digest.c_str());
}

} // namespace velmora::server
