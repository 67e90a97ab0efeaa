// The `files` channel: one side's FileTransfers fed what the other side may
// send. Lines: "T <text>" a text message, "B <n>" a binary message of n
// bytes, "S <n>" the user sends a file of n bytes, "C" the user cancels what
// is under way; any other line is a text message as it stands.
//
// Whatever arrives: received files land in the Downloads folder only, under
// names safeFileName keeps as they are, and once the channel closes no
// temporary file is left.

#include "fuzz/support.h"
#include "platform/local_files.h"
#include "session/file_transfer.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <charconv>
#include <cstdlib>
#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

qint64 number(std::string_view text, qint64 limit) {
    qint64 n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return std::clamp<qint64>(n, 0, limit);
}

void checkName(const QString& name) {
    const QString safe = safeFileName(name);
    if (safe.isEmpty() || safe.size() > 120 || safe.contains(QLatin1Char('/')) || safe.contains(QLatin1Char('\\')) ||
        safe.startsWith(QLatin1Char('.')) || safe.endsWith(QLatin1Char('.')) || safe.startsWith(QLatin1Char(' ')) ||
        safe.endsWith(QLatin1Char(' ')) || safe.back().isHighSurrogate())
        fuzz::fail("unsafe name:", safe);
    if (safeFileName(safe) != safe)
        fuzz::fail("safeFileName changes its own result:", safe);
}

} // namespace

namespace {

// Not in the extern "C" entry itself: GCC 12 gives coroutine lambdas in such a function clashing names.
int fuzzOne(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    const auto input = fuzz::lines(data, size);
    if (input.size() > 64)
        return 0;
    QTemporaryDir root;
    const QString downloads = root.filePath(QStringLiteral("downloads"));
    const QString temporary = root.filePath(QStringLiteral("temp"));
    QDir().mkpath(downloads);
    QDir().mkpath(temporary);
    {
        auto transfers = std::make_unique<FileTransfers>([](QString) {},
                                                         [downloads](QString file, QString name) {
                                                             return saveInto(downloads, std::move(file),
                                                                             std::move(name), ReceivedFile::consume);
                                                         },
                                                         temporary);
        transfers->attach([](QString) -> QCoro::Task<> { co_return; }, [](QByteArray) -> QCoro::Task<> { co_return; });
        for (std::string_view line : input) {
            if (line.substr(0, 2) == "T ") {
                const QString text = fuzz::utf8(line.substr(2));
                try {
                    Json message = json::parseObject(text.toUtf8());
                    if (auto name = message.find("name"); name != message.end() && name->is_string())
                        checkName(QString::fromStdString(name->get<std::string>()));
                } catch (...) {
                }
                transfers->onText(text);
            } else if (line.substr(0, 2) == "B ") {
                transfers->onBytes(QByteArray(int(number(line.substr(2), 2 * FileTransfers::blockSize)), 'x'));
            } else if (line.substr(0, 2) == "S ") {
                const qint64 n = number(line.substr(2), 3 * FileTransfers::blockSize);
                OutgoingFile file{QStringLiteral("envoi.bin"), n, [n]() -> std::unique_ptr<QIODevice> {
                                      auto buffer = std::make_unique<QBuffer>();
                                      buffer->setData(QByteArray(int(n), 'y'));
                                      buffer->open(QIODevice::ReadOnly);
                                      return buffer;
                                  }};
                transfers->sendAll({file});
            } else if (line == "C") {
                if (transfers->incoming())
                    transfers->cancel(*transfers->incoming());
                if (transfers->outgoing())
                    transfers->cancel(*transfers->outgoing());
            } else {
                transfers->onText(fuzz::utf8(line));
            }
            fuzz::settle();
        }
        try {
            test::runTask(transfers->close(), 5s);
        } catch (...) {
            fuzz::fail("closing failed or hung"); // closing never fails nor hangs
        }
        fuzz::settle();
        if (!QDir(temporary).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
            fuzz::fail("a temporary file outlived the channel");
    }
    fuzz::settle();
    // Nothing lands beside the two folders.
    const QStringList top =
        QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (top.size() != 2)
        fuzz::fail("something landed beside the two folders:", top.join(QLatin1Char(' ')));
    for (const QString& name :
         QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(QDir(downloads).filePath(name)).isDir())
            fuzz::fail("a folder in Downloads:", name);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzOne(data, size);
}
