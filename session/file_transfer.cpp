#include "session/file_transfer.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace velmora {

namespace {

using json::fields;

const QString sendLabel = QStringLiteral("Envoi");
const QString receiveLabel = QStringLiteral("Réception");

constexpr qsizetype maxNameLength = 120;
constexpr qsizetype maxExtensionLength = 12;

QString quoted(const QString& name) { return QStringLiteral("« ") + name + QStringLiteral(" »"); }

// The integer `id` of a message, or none when absent, null or not a whole number.
std::optional<qint64> messageId(const Json& message) {
    try {
        return json::optInteger(message, "id");
    } catch (const TypeError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<double> TransferProgress::fraction() const {
    if (!size || *size < 1)
        return std::nullopt;
    return std::clamp(static_cast<double>(transferred) / static_cast<double>(*size), 0.0, 1.0);
}

QString safeFileName(const QString& name) {
    static const QRegularExpression reserved(
        QStringLiteral("[\\\\/:*?\"<>|\\x{00}-\\x{1f}\\x{202a}-\\x{202e}\\x{2066}-\\x{2069}]"));
    static const QRegularExpression edges(QStringLiteral("^[. ]+|[. ]+$"));
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com\\d|lpt\\d)(\\.|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString safe = name;
    safe.replace(reserved, QStringLiteral("_"));
    safe.remove(edges);
    if (safe.isEmpty())
        safe = QStringLiteral("fichier");
    if (device.match(safe).hasMatch())
        safe.prepend(QLatin1Char('_'));
    if (safe.size() > maxNameLength) {
        QString extension;
        qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && safe.size() - dot <= maxExtensionLength)
            extension = safe.mid(dot);
        qsizetype keep = maxNameLength - extension.size();
        // Never cut a surrogate pair in two: half a character is no valid file name.
        if (keep > 0 && safe.at(keep - 1).isHighSurrogate())
            --keep;
        safe = safe.left(keep) + extension;
    }
    return safe;
}

FileTransfers::FileTransfers(Notice notice, SaveToDownloads saveToDownloads, QString temporaryFolder,
                             QObject* parent)
    : QObject(parent), _notice(notice ? std::move(notice) : Notice([](QString) {})),
      _saveToDownloads(std::move(saveToDownloads)),
      _temporaryFolder(temporaryFolder.isEmpty() ? QDir::tempPath() : std::move(temporaryFolder)) {}

FileTransfers::~FileTransfers() {
    // Lets a suspended sender finish, and never leaves a temporary file behind.
    _closed = true;
    _pendingFiles.clear();
    _waiter.resumeNow();
    _drained.resumeNow();
    if (_tempHandle)
        _tempHandle->close();
    if (!_tempFile.isEmpty())
        QFile::remove(_tempFile);
}

void FileTransfers::attach(TextSender sendText, BytesSender sendBytes) {
    _sender = std::move(sendText);
    _byteSender = std::move(sendBytes);
}

QCoro::Task<> FileTransfers::_message(const char* type, Json members) {
    if (!_sender)
        throw StateError(QStringLiteral("canal de fichiers non ouvert"));
    Json message = Json::object();
    message["type"] = type;
    for (auto it = members.begin(); it != members.end(); ++it)
        message[it.key()] = it.value();
    co_await _sender(QString::fromUtf8(json::dump(message)));
}

void FileTransfers::_notify() { emit changed(); }

void FileTransfers::greet() {
    if (_greeted)
        return;
    _greeted = true;
    spawn(_message("hello", Json::object()), sendLabel);
}

// ---- Sending ----

void FileTransfers::sendAll(QList<OutgoingFile> files) {
    if (_closed)
        return;
    _pendingFiles.append(std::move(files));
    _notify();
    if (!_pumping)
        spawn(_pump(), sendLabel);
}

QCoro::Task<> FileTransfers::_pump() {
    QPointer<FileTransfers> self(this);
    _pumping = true;
    while (!_pendingFiles.isEmpty() && !_closed) {
        OutgoingFile file = _pendingFiles.takeFirst();
        co_await _sendOne(std::move(file));
        if (!self)
            co_return;
    }
    _pumping = false;
}

void detail::Wakeup::wake(QObject* context) {
    if (!_handle || _posted)
        return;
    _posted = true;
    QMetaObject::invokeMethod(
        context,
        [this] {
            _posted = false;
            resumeNow();
        },
        Qt::QueuedConnection);
}

void detail::Wakeup::resumeNow() {
    if (auto h = std::exchange(_handle, nullptr))
        h.resume();
}

void FileTransfers::_wakeUp() { _waiter.wake(this); }

QCoro::Task<> FileTransfers::_sendOne(OutgoingFile file) {
    QPointer<FileTransfers> self(this);
    const qint64 id = ++_lastId;
    const QString name = file.name;
    _outgoing = TransferProgress{id, name, file.size, false, 0};
    _cancelled = false;
    _outcome.reset();
    _notify();

    std::exception_ptr failure;
    try {
        co_await _message("start", fields("id", id, "name", name.toStdString(), "size", file.size));
        if (!self)
            co_return;
        std::unique_ptr<QIODevice> stream = file.open ? file.open() : nullptr;
        if (!stream || !stream->isOpen())
            throw FileSystemError(QStringLiteral("Lecture impossible"), name);
        qint64 sent = 0;
        QByteArray slice;
        for (;;) {
            while (!_stopSending() && sent - _outgoing->transferred >= window) {
                co_await _waiter.wait();
                if (!self)
                    co_return;
            }
            if (_stopSending())
                break;
            slice.resize(blockSize);
            qint64 n = stream->read(slice.data(), blockSize);
            if (n < 0)
                throw FileSystemError(QStringLiteral("Lecture impossible"), name);
            if (n == 0) {
                if (stream->atEnd() || !stream->isSequential() || !stream->waitForReadyRead(30000))
                    break;
                continue;
            }
            slice.truncate(n);
            co_await _byteSender(slice);
            if (!self)
                co_return;
            sent += n;
        }
        stream.reset();
        if (!_stopSending()) {
            co_await _message("end", fields("id", id, "size", sent));
            if (!self)
                co_return;
        }
        while (!_closed && !_cancelled && !_outcome) {
            co_await _waiter.wait();
            if (!self)
                co_return;
        }
        if (_closed) {
            _outgoing.reset();
            co_return;
        }
        if (_outcome == true) {
            _notice(quoted(name) + QStringLiteral(" a été envoyé."));
        } else if (_cancelled) {
            co_await _message("abort", fields("id", id));
            if (!self)
                co_return;
        } else {
            _notice(QStringLiteral("L’autre appareil n’a pas reçu ") + quoted(name) + QStringLiteral("."));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(sendLabel, failure);
        if (!_closed) {
            _notice(quoted(name) + QStringLiteral(" n’a pas pu être envoyé."));
            try {
                co_await _message("abort", fields("id", id));
            } catch (...) {
            }
            if (!self)
                co_return;
        }
    }
    _outgoing.reset();
    if (!_closed)
        _notify();
}

// ---- Messages ----

void FileTransfers::onText(const QString& text) {
    Json message;
    try {
        message = json::parseObject(text.toUtf8());
    } catch (const FormatError&) {
        return;
    }
    auto typeIt = message.find("type");
    if (typeIt == message.end() || !typeIt->is_string())
        return;
    const std::string type = typeIt->get<std::string>();
    std::optional<qint64> id = messageId(message);
    const bool aboutOutgoing = _outgoing && id && *id == _outgoing->id;

    if (type == "hello") {
        _peerReady = true;
        greet();
        _notify();
    } else if (type == "received") {
        if (!aboutOutgoing)
            return;
        auto size = message.find("size");
        if (size == message.end() || !size->is_number_integer())
            return;
        _outgoing->transferred = size->get<qint64>();
        _wakeUp();
        _notify();
    } else if (type == "saved") {
        if (aboutOutgoing) {
            _outcome = true;
            _wakeUp();
        }
    } else if (type == "refused") {
        if (aboutOutgoing) {
            _outcome = false;
            _wakeUp();
        }
    } else if (type == "start" || type == "end" || type == "abort") {
        _enqueue([this, message = std::move(message)]() { return _receive(message); });
    }
}

void FileTransfers::onBytes(const QByteArray& bytes) {
    _enqueue([this, bytes]() { return _write(bytes); });
}

// ---- Incoming chain ----

void FileTransfers::_enqueue(std::function<QCoro::Task<>()> step) {
    _queue.push_back(std::move(step));
    if (!_chainRunning)
        spawn(_runChain(), receiveLabel);
}

QCoro::Task<> FileTransfers::_runChain() {
    QPointer<FileTransfers> self(this);
    _chainRunning = true;
    while (!_queue.empty()) {
        auto step = std::move(_queue.front());
        _queue.pop_front();
        if (_closed)
            continue;
        std::exception_ptr failure;
        try {
            co_await step();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!failure)
            continue;
        logFailure(receiveLabel, failure);
        if (_closed || !_incoming)
            continue;
        _notice(quoted(_incoming->name) + QStringLiteral(" n’a pas pu être enregistré."));
        try {
            co_await _refuse();
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    _chainRunning = false;
    _drained.wake(this);
}

QCoro::Task<> FileTransfers::_receive(Json message) {
    QPointer<FileTransfers> self(this);
    const qint64 id = json::integer(message, "id");
    const std::string type = message["type"].get<std::string>();
    if (type == "start") {
        _discard();
        QString name = safeFileName(json::string(message, "name"));
        std::optional<qint64> size = json::optInteger(message, "size");
        _incoming = TransferProgress{id, name, size, true, 0};
        _notify();
        const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        _tempFile = _temporaryFolder + QStringLiteral("/reception-") + QString::number(micros) + QLatin1Char('-') +
                    QString::number(id) + QStringLiteral(".part");
        _tempHandle = std::make_unique<QFile>(_tempFile);
        // The temporary folder is shared with other users: a fresh file only
        // this user can read, never one (or a link) someone put there first.
        if (!_tempHandle->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            const QString error = _tempHandle->errorString();
            const QString path = std::exchange(_tempFile, QString()); // not ours: never deleted
            _tempHandle.reset();
            throw FileSystemError(error, path);
        }
        co_return;
    }
    if (!_incoming || _incoming->id != id)
        co_return;
    const QString name = _incoming->name;
    if (type == "abort") {
        _notice(QStringLiteral("L’envoi de ") + quoted(name) + QStringLiteral(" a été annulé."));
        _discard();
        co_return;
    }
    // "end"
    if (json::integer(message, "size") != _incoming->transferred)
        throw FileSystemError(QStringLiteral("Fichier incomplet"), _tempFile);
    if (!_tempHandle->flush())
        throw FileSystemError(_tempHandle->errorString(), _tempFile);
    _tempHandle->close();
    QString place = co_await _saveToDownloads(_tempFile, name);
    if (!self)
        co_return;
    _discard();
    _notice(quoted(name) + QStringLiteral(" reçu dans ") + place + QStringLiteral("."));
    if (!_closed)
        co_await _message("saved", fields("id", id));
}

QCoro::Task<> FileTransfers::_write(QByteArray bytes) {
    if (!_incoming || !_tempHandle)
        co_return;
    if (_tempHandle->write(bytes) != bytes.size())
        throw FileSystemError(_tempHandle->errorString(), _tempFile);
    _incoming->transferred += bytes.size();
    const qint64 id = _incoming->id;
    const qint64 total = _incoming->transferred;
    QPointer<FileTransfers> self(this);
    co_await _message("received", fields("id", id, "size", total));
    if (self)
        _notify();
}

QCoro::Task<> FileTransfers::_refuse() {
    Json id = _incoming ? Json(_incoming->id) : Json(nullptr);
    _discard();
    if (!_closed)
        co_await _message("refused", fields("id", id));
}

void FileTransfers::_discard() {
    _incoming.reset();
    std::unique_ptr<QFile> handle = std::move(_tempHandle);
    QString file = std::exchange(_tempFile, QString());
    if (handle)
        handle->close();
    if (!file.isEmpty() && QFile::exists(file) && !QFile::remove(file))
        logFailure(receiveLabel, FileSystemError(QStringLiteral("Suppression impossible"), file).message());
    if (!_closed)
        _notify();
}

// ---- Cancel and close ----

void FileTransfers::cancel(const TransferProgress& progress) {
    if (!progress.incoming && _outgoing && _outgoing->id == progress.id) {
        _cancelled = true;
        _wakeUp();
    } else if (progress.incoming && _incoming && _incoming->id == progress.id) {
        const qint64 id = progress.id;
        _enqueue([this, id]() -> QCoro::Task<> {
            if (_incoming && _incoming->id == id)
                co_await _refuse();
        });
    }
}

QCoro::Task<> FileTransfers::close() {
    if (_closed)
        co_return;
    QPointer<FileTransfers> self(this);
    _closed = true;
    _pendingFiles.clear();
    _wakeUp();
    if (_outgoing)
        _notice(QStringLiteral("Envoi de ") + quoted(_outgoing->name) + QStringLiteral(" interrompu."));
    while (_chainRunning) {
        co_await _drained.wait();
        if (!self)
            co_return;
    }
    if (_incoming)
        _notice(QStringLiteral("Réception de ") + quoted(_incoming->name) + QStringLiteral(" interrompue."));
    _discard();
}

} // namespace velmora
