// The update manifest. The first byte chooses what the input is: "s" a
// manifest text that the harness signs with a key of its own (so the
// fuzzer reaches what lies behind the signature), "k" a modulus, signature
// and message for isSigned (one a line), anything else the whole body of
// the server's update reply as it stands.
//
// A check answers an update, none, or fails with an error the application
// shows or logs (AppException, TypeError, FormatError); an unsigned reply
// never gives an update.

#include "base/errors.h"
#include "base/json.h"
#include "core/update_key.h"
#include "core/updater.h"
#include "fuzz/support.h"
#include "tests/core/updater_keys.h"
#include "tests/support/scripted_server.h"

#include <cstdlib>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

test::ScriptedServer& server() {
    static test::ScriptedServer* s = new test::ScriptedServer; // lives as long as the process
    return *s;
}

std::optional<AppUpdate> check(const QByteArray& body, const QString& key) {
    test::ScriptedServer::Reply reply;
    reply.body = body;
    server().fallback = reply;
    Updater updater;
    updater.server = server().url();
    updater.build = 3;
    updater.key = key;
    updater.platform = QStringLiteral("linux");
    updater.checkTimeout = 5s;
    try {
        return test::runTask(updater.check(), 20s);
    } catch (const AppException&) {
    } catch (const TypeError&) {
    } catch (const FormatError&) {
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] == 's') {
        const test::UpdateKeys& keys = test::UpdateKeys::shared();
        Json outer = Json::object();
        outer["manifest"] = rest.toStdString();
        outer["signature"] = keys.sign(rest).toBase64().toStdString();
        check(json::dump(outer), keys.modulusHex());
    } else if (data[0] == 'k') {
        const QList<QByteArray> parts = rest.split('\n');
        if (parts.size() < 3 || parts[0].size() > 1024)
            return 0;
        const QByteArray signature = QByteArray::fromBase64(parts[1]);
        (void)isSigned(parts[2], signature, QString::fromLatin1(parts[0]));
    } else {
        const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
        // Without the publisher's private key nothing the fuzzer writes is signed.
        if (check(body, updateKey()))
            fuzz::fail("an unsigned reply gave an update");
    }
    // As in the API harness: nothing of this input stays with the server.
    server().requests.clear();
    server().dropAll();
    fuzz::settle();
    return 0;
}
