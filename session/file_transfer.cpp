#include "session/file_transfer.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"
#include "session/transfer_messages.h"

#include <QDir>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
#include <chrono>

namespace velmora {

namespace {

using json::fields;

const QString sendLabel = QStringLiteral("Envoi");
const QString receiveLabel = QStringLiteral("Réception");

constexpr qsizetype maxNameLength = 120;
constexpr qsizetype maxExtensionLength = 12;

QString quoted(const QString& name) {
    return QStringLiteral("« ") + name + QStringLiteral(" »");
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
    // Edges, emptiness and device names are checked again after a cut: cutting may leave a dot or a
    // space at the end, and stripping it may leave a device name.
    auto tidy = [](QString& safe) {
        safe.remove(edges);
        if (safe.isEmpty())
            safe = QStringLiteral("fichier");
        if (device.match(safe).hasMatch())
            safe.prepend(QLatin1Char('_'));
    };
    QString safe = name;
    safe.replace(reserved, QStringLiteral("_"));
    tidy(safe);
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
        tidy(safe);
    }
    return safe;
}

FileTransfers::FileTransfers(Notice notice, SaveToDownloads saveToDownloads, QString temporaryFolder, QObject* parent)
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

QCoro::Task<> FileTransfers::_message(std::string_view type, Json members) {
    if (!_sender)
        throw StateError(QStringLiteral("canal de fichiers non ouvert"));
    Json message = Json::object();
    message["type"] = std::string(type);
    for (auto it = members.begin(); it != members.end(); ++it)
        message[it.key()] = it.value();
    co_await _sender(QString::fromUtf8(json::dump(message)));
}

void FileTransfers::_notify() {
    emit changed();
}

void FileTransfers::greet() {
    if (_greeted)
        return;
    _greeted = true;
    spawn(_message(transfer::hello, Json::object()), sendLabel);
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
    const Alive alive(this);
    _pumping = true;
    while (!_pendingFiles.isEmpty() && !_closed) {
        OutgoingFile file = _pendingFiles.takeFirst();
        co_await _sendOne(std::move(file));
        if (!alive)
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

void FileTransfers::_wakeUp() {
    _waiter.wake(this);
}

// One file, start to end: announce it, stream its content within the window, wait for the receiver's verdict and
// tell the user. Whatever happens, the row goes away at the end.
QCoro::Task<> FileTransfers::_sendOne(OutgoingFile file) {
    const Alive alive(this);
    const qint64 id = _beginOutgoing(file);
    const QString name = file.name;
    std::exception_ptr failure;
    try {
        co_await _message(transfer::start, fields("id", id, "name", name.toStdString(), "size", file.size));
        if (!alive)
            co_return;
        co_await _sendContent(file, id);
        if (!alive)
            co_return;
        co_await _waitForOutcome();
        if (!alive)
            co_return;
        if (_closed) {
            _outgoing.reset();
            co_return;
        }
        co_await _reportOutcome(id, name);
        if (!alive)
            co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await _reportSendFailure(id, name, failure);
        if (!alive)
            co_return;
    }
    _outgoing.reset();
    if (!_closed)
        _notify();
}

qint64 FileTransfers::_beginOutgoing(const OutgoingFile& file) {
    const qint64 id = ++_lastId;
    _outgoing = TransferProgress{id, file.name, file.size, false, 0};
    _cancelled = false;
    _outcome.reset();
    _notify();
    return id;
}

// The content in blocks, then "end" with the size sent, unless the send was stopped meanwhile.
QCoro::Task<> FileTransfers::_sendContent(const OutgoingFile& file, qint64 id) {
    const Alive alive(this);
    qint64 sent = 0;
    {
        std::unique_ptr<QIODevice> stream = file.open ? file.open() : nullptr;
        if (!stream || !stream->isOpen())
            throw FileSystemError(QStringLiteral("Lecture impossible"), file.name);
        sent = co_await _sendBlocks(*stream, file.name);
        if (!alive)
            co_return;
    }
    if (!_stopSending())
        co_await _message(transfer::end, fields("id", id, "size", sent));
}

// Sends blocks while fewer than a window's worth are unacknowledged; answers how many bytes went out.
QCoro::Task<qint64> FileTransfers::_sendBlocks(QIODevice& stream, QString name) {
    const Alive alive(this);
    qint64 sent = 0;
    QByteArray slice;
    for (;;) {
        while (!_stopSending() && sent - _outgoing->transferred >= window) {
            co_await _waiter.wait();
            if (!alive)
                co_return sent;
        }
        if (_stopSending())
            break;
        slice.resize(blockSize);
        qint64 n = stream.read(slice.data(), blockSize);
        if (n < 0)
            throw FileSystemError(QStringLiteral("Lecture impossible"), name);
        if (n == 0) {
            // A pipe may only be slow: wait for more before calling it the end.
            if (stream.atEnd() || !stream.isSequential() || !stream.waitForReadyRead(30000))
                break;
            continue;
        }
        slice.truncate(n);
        co_await _byteSender(slice);
        if (!alive)
            co_return sent;
        sent += n;
    }
    co_return sent;
}

// Until the receiver says "saved" or "refused", the user cancels, or the channel closes.
QCoro::Task<> FileTransfers::_waitForOutcome() {
    const Alive alive(this);
    while (!_closed && !_cancelled && !_outcome) {
        co_await _waiter.wait();
        if (!alive)
            co_return;
    }
}

QCoro::Task<> FileTransfers::_reportOutcome(qint64 id, QString name) {
    if (_outcome == true)
        _notice(quoted(name) + QStringLiteral(" a été envoyé."));
    else if (_cancelled)
        co_await _message(transfer::abort, fields("id", id));
    else
        _notice(QStringLiteral("L’autre appareil n’a pas reçu ") + quoted(name) + QStringLiteral("."));
}

QCoro::Task<> FileTransfers::_reportSendFailure(qint64 id, QString name, std::exception_ptr failure) {
    logFailure(sendLabel, failure);
    if (_closed)
        co_return;
    _notice(quoted(name) + QStringLiteral(" n’a pas pu être envoyé."));
    try {
        co_await _message(transfer::abort, fields("id", id));
    } catch (...) {
    }
}

// ---- Messages ----

void FileTransfers::onText(const QString& text) {
    Json message;
    try {
        message = json::parseObject(text.toUtf8());
    } catch (const FormatError&) {
        return;
    }
    const std::optional<std::string> type = transfer::typeOf(message);
    if (!type)
        return;
    if (*type == transfer::hello)
        _onHello();
    else if (*type == transfer::received)
        _onReceived(transfer::Received::read(message));
    else if (*type == transfer::saved || *type == transfer::refused)
        _onVerdict(transfer::Reply::read(message), *type == transfer::saved);
    else if (*type == transfer::start || *type == transfer::end || *type == transfer::abort) {
        if (*type == transfer::start)
            _overrun = false;
        _enqueue([this, message = std::move(message)]() { return _receive(message); });
    }
}

// Blocks wait on the chain while it is busy (a slow disk, acknowledgements held
// up by a full channel). A sender that keeps to the window never has more than
// receiveLimit of them there; one that ignores it would grow this side's memory
// without bound, so its file is refused and its further blocks dropped on arrival.
void FileTransfers::onBytes(const QByteArray& bytes) {
    if (_closed || _overrun)
        return;
    if (_unacknowledged + bytes.size() > receiveLimit) {
        _overrun = true;
        _enqueue([this]() -> QCoro::Task<> {
            if (_incoming)
                throw StateError(QStringLiteral("Fenêtre d’envoi dépassée"));
            co_return;
        });
        return;
    }
    _unacknowledged += bytes.size();
    _enqueue([this, bytes]() { return _write(bytes); });
}

void FileTransfers::_onHello() {
    _peerReady = true;
    greet();
    _notify();
}

bool FileTransfers::_isAboutOutgoing(std::optional<qint64> id) const {
    return _outgoing && id && *id == _outgoing->id;
}

void FileTransfers::_onReceived(const transfer::Received& received) {
    if (!_isAboutOutgoing(received.id) || !received.size)
        return;
    _outgoing->transferred = *received.size;
    _wakeUp();
    _notify();
}

void FileTransfers::_onVerdict(const transfer::Reply& reply, bool saved) {
    if (!_isAboutOutgoing(reply.id))
        return;
    _outcome = saved;
    _wakeUp();
}

// ---- Incoming chain ----

void FileTransfers::_enqueue(std::function<QCoro::Task<>()> step) {
    _queue.push_back(std::move(step));
    if (!_chainRunning)
        spawn(_runChain(), receiveLabel);
}

QCoro::Task<> FileTransfers::_runChain() {
    const Alive alive(this);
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
        if (!alive)
            co_return;
        if (failure) {
            co_await _giveUpIncoming(failure);
            if (!alive)
                co_return;
        }
    }
    _chainRunning = false;
    _drained.wake(this);
}

// A step of the incoming chain failed: the file being received is dropped and its sender told.
QCoro::Task<> FileTransfers::_giveUpIncoming(std::exception_ptr failure) {
    logFailure(receiveLabel, failure);
    if (_closed || !_incoming)
        co_return;
    _notice(quoted(_incoming->name) + QStringLiteral(" n’a pas pu être enregistré."));
    try {
        co_await _refuse();
    } catch (...) {
    }
}

QCoro::Task<> FileTransfers::_receive(Json message) {
    // The id is read before anything else: without one, the message fails whatever it is.
    const qint64 id = transfer::fileId(message);
    const std::string type = message["type"].get<std::string>();
    if (type == transfer::start) {
        _discard();
        _openIncoming(transfer::Start::read(message));
        co_return;
    }
    if (!_incoming || _incoming->id != id)
        co_return;
    if (type == transfer::abort) {
        _notice(QStringLiteral("L’envoi de ") + quoted(_incoming->name) + QStringLiteral(" a été annulé."));
        _discard();
        co_return;
    }
    co_await _finishIncoming(transfer::End::read(message));
}

void FileTransfers::_openIncoming(const transfer::Start& start) {
    _incoming = TransferProgress{start.id, safeFileName(start.name), start.size, true, 0};
    _notify();
    // A file that cannot fit is refused before it fills the disk.
    const QStorageInfo storage(_temporaryFolder);
    if (start.size && storage.isValid() && *start.size > storage.bytesAvailable())
        throw FileSystemError(QStringLiteral("Espace insuffisant"), _temporaryFolder);
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    _tempFile = _temporaryFolder + QStringLiteral("/reception-") + QString::number(micros) + QLatin1Char('-') +
                QString::number(start.id) + QStringLiteral(".part");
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
}

// All bytes are in: the file goes to Downloads and the sender hears it was saved.
QCoro::Task<> FileTransfers::_finishIncoming(transfer::End end) {
    const Alive alive(this);
    const QString name = _incoming->name;
    if (end.size != _incoming->transferred)
        throw FileSystemError(QStringLiteral("Fichier incomplet"), _tempFile);
    if (!_tempHandle->flush())
        throw FileSystemError(_tempHandle->errorString(), _tempFile);
    _tempHandle->close();
    QString place = co_await _saveToDownloads(_tempFile, name);
    if (!alive)
        co_return;
    _discard();
    _notice(quoted(name) + QStringLiteral(" reçu dans ") + place + QStringLiteral("."));
    if (!_closed)
        co_await _message(transfer::saved, fields("id", end.id));
}

QCoro::Task<> FileTransfers::_write(QByteArray bytes) {
    // Off the queue: written and acknowledged next, or dropped.
    _unacknowledged -= bytes.size();
    if (!_incoming || !_tempHandle)
        co_return;
    if (_incoming->size && _incoming->transferred + bytes.size() > *_incoming->size)
        throw FileSystemError(QStringLiteral("Fichier plus grand qu’annoncé"), _tempFile);
    if (_tempHandle->write(bytes) != bytes.size())
        throw FileSystemError(_tempHandle->errorString(), _tempFile);
    _incoming->transferred += bytes.size();
    const qint64 id = _incoming->id;
    const qint64 total = _incoming->transferred;
    const Alive alive(this);
    co_await _message(transfer::received, fields("id", id, "size", total));
    if (alive)
        _notify();
}

QCoro::Task<> FileTransfers::_refuse() {
    Json id = _incoming ? Json(_incoming->id) : Json(nullptr);
    _discard();
    if (!_closed)
        co_await _message(transfer::refused, fields("id", id));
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
    const Alive alive(this);
    _closed = true;
    _pendingFiles.clear();
    _wakeUp();
    if (_outgoing)
        _notice(QStringLiteral("Envoi de ") + quoted(_outgoing->name) + QStringLiteral(" interrompu."));
    while (_chainRunning) {
        co_await _drained.wait();
        if (!alive)
            co_return;
    }
    if (_incoming)
        _notice(QStringLiteral("Réception de ") + quoted(_incoming->name) + QStringLiteral(" interrompue."));
    _discard();
}

} // namespace velmora
