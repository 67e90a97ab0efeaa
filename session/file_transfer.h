#pragma once

// The endpoint of the `files` data channel. Each side sends its queued files
// one after the other (65536-byte blocks, at most 1 MiB unacknowledged) and
// receives one file at a time into a temporary file, which is copied into
// Downloads when complete. Both directions run at once.

#include "base/json.h"
#include "platform/host_types.h"
#include "session/channel_endpoints.h"
#include "session/transfer_messages.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora {

// One row of the transfer bar.
struct TransferProgress {
    qint64 id = 0;
    QString name;
    std::optional<qint64> size;
    bool incoming = false;
    qint64 transferred = 0; // acknowledged (outgoing) or written (incoming)

    // None when the size is unknown or below 1, else transferred / size in 0..1.
    std::optional<double> fraction() const;
    bool operator==(const TransferProgress&) const = default;
};

// A received name made safe to create in the Downloads folder: no folder
// separators, reserved characters, control or bidirectional characters, no
// leading or trailing dots and spaces, no device names, at most 120 UTF-16 units.
QString safeFileName(const QString& name);

namespace detail {
// Where one coroutine waits until something wakes it. The wake-up resumes it
// from the event loop, never inside the caller; a wake-up with nobody
// waiting is lost, so waiters re-check their conditions.
class Wakeup {
public:
    struct Awaiter {
        Wakeup* wakeup;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { wakeup->_handle = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    void wake(QObject* context);
    // Resumes the waiter at once (used while its owner is being destroyed).
    void resumeNow();

private:
    std::coroutine_handle<> _handle;
    bool _posted = false;
};
} // namespace detail

class FileTransfers : public QObject, public TransferEndpoint {
    Q_OBJECT
    Q_PROPERTY(bool peerReady READ peerReady NOTIFY changed)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY changed)

public:
    using SaveToDownloads = std::function<QCoro::Task<QString>(QString receivedFile, QString name)>;
    using Notice = std::function<void(QString)>;

    static constexpr qsizetype blockSize = 65536;
    static constexpr qint64 window = 1048576;
    // What a received file may have queued and not yet acknowledged: the
    // window, plus the last block a sender may start just under it.
    static constexpr qint64 receiveLimit = window + blockSize;

    // temporaryFolder empty: the system's temporary folder.
    FileTransfers(Notice notice, SaveToDownloads saveToDownloads, QString temporaryFolder = {},
                  QObject* parent = nullptr);
    ~FileTransfers() override;

    // TransferEndpoint.
    void attach(TextSender sendText, BytesSender sendBytes) override;
    void onText(const QString& text) override;
    void onBytes(const QByteArray& bytes) override;
    void greet() override;
    QCoro::Task<> close() override;

    void sendAll(QList<OutgoingFile> files);
    void cancel(const TransferProgress& progress);

    bool peerReady() const { return _peerReady; }
    int pendingCount() const { return static_cast<int>(_pendingFiles.size()); }
    const std::optional<TransferProgress>& outgoing() const { return _outgoing; }
    const std::optional<TransferProgress>& incoming() const { return _incoming; }
    bool sending() const { return _pumping; }
    // The temporary file of the incoming transfer, if one is open.
    QString temporaryFile() const { return _tempFile; }
    bool isClosed() const { return _closed; }

signals:
    void changed();

private:
    QCoro::Task<> _message(std::string_view type, Json members);
    QCoro::Task<> _pump();
    QCoro::Task<> _sendOne(OutgoingFile file);
    qint64 _beginOutgoing(const OutgoingFile& file);
    QCoro::Task<> _sendContent(const OutgoingFile& file, qint64 id);
    QCoro::Task<qint64> _sendBlocks(QIODevice& stream, QString name);
    QCoro::Task<> _waitForOutcome();
    QCoro::Task<> _reportOutcome(qint64 id, QString name);
    QCoro::Task<> _reportSendFailure(qint64 id, QString name, std::exception_ptr failure);
    void _wakeUp();
    bool _stopSending() const { return _closed || _cancelled || _outcome == false; }

    void _enqueue(std::function<QCoro::Task<>()> step);
    QCoro::Task<> _runChain();
    void _onHello();
    bool _isAboutOutgoing(std::optional<qint64> id) const;
    void _onReceived(const transfer::Received& received);
    void _onVerdict(const transfer::Reply& reply, bool saved);
    QCoro::Task<> _giveUpIncoming(std::exception_ptr failure);
    QCoro::Task<> _receive(Json message);
    void _openIncoming(const transfer::Start& start);
    QCoro::Task<> _finishIncoming(transfer::End end);
    QCoro::Task<> _write(QByteArray bytes);
    QCoro::Task<> _refuse();
    void _discard();
    void _notify();

    Notice _notice;
    SaveToDownloads _saveToDownloads;
    QString _temporaryFolder;
    TextSender _sender;
    BytesSender _byteSender;
    bool _greeted = false;
    bool _closed = false;
    bool _peerReady = false;

    QList<OutgoingFile> _pendingFiles;
    bool _pumping = false;
    qint64 _lastId = 0;
    std::optional<TransferProgress> _outgoing;
    bool _cancelled = false;
    std::optional<bool> _outcome;
    detail::Wakeup _waiter;

    std::optional<TransferProgress> _incoming;
    QString _tempFile;
    std::unique_ptr<QFile> _tempHandle;
    std::deque<std::function<QCoro::Task<>()>> _queue;
    qint64 _unacknowledged = 0; // bytes on the chain, not yet written and acknowledged
    bool _overrun = false;      // the arriving file passed the limit: its blocks are dropped until a new "start"
    bool _chainRunning = false;
    detail::Wakeup _drained;
};

} // namespace velmora
