// The host's media in a session: the screen capture, screen switches, the
// lock screen and the speakers. Each step takes the session it works for and,
// after every wait, releases what it obtained when that session has ended.

#include "core/app_controller.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"
#include "core/settings.h"
#include "platform/host_platform.h"
#include "session/peer_session.h"
#include "session/session_controls.h"
#include "webrtc/desktop_capturer.h"
#include "webrtc/media_stream.h"

#include <exception>

namespace velmora {

namespace {

using namespace std::chrono_literals;

QString codeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.code();
    } catch (...) {
        return QStringLiteral("capture_failed");
    }
}

} // namespace

QCoro::Task<webrtc::StreamPtr> AppController::_openDisplay() {
    const QVariantMap constraints = co_await _hostPlatform.captureConstraints();
    co_return co_await webrtc::DesktopCapturer::getDisplayMedia(constraints);
}

// The system's sound, when the facade captures it apart from the screen; none when that fails.
QCoro::Task<webrtc::TrackPtr> AppController::_captureSound() {
    webrtc::TrackPtr sound;
    try {
        if (co_await _hostPlatform.captureSound())
            sound = co_await webrtc::DesktopCapturer::captureSystemSound();
    } catch (...) {
        logFailure(QStringLiteral("Son"), std::current_exception());
    }
    co_return sound;
}

QCoro::Task<bool> AppController::_capture(std::shared_ptr<ActiveSession> session) {
    webrtc::StreamPtr stream;
    std::exception_ptr error;
    try {
        if (!co_await _hostPlatform.prepareCapture())
            throw AppException(QStringLiteral("capture_failed"));
        stream = co_await _openDisplay();
    } catch (...) {
        error = std::current_exception();
        logFailure(QStringLiteral("Capture"), error);
    }

    if (_isCurrent(session) && stream) {
        const webrtc::TrackPtr sound = co_await _captureSound();
        if (_isCurrent(session)) {
            session->sound = sound;
            session->stream = stream;
            co_return true;
        }
        if (sound)
            sound->stop();
    }

    if (!_isCurrent(session)) {
        co_await _disposeStream(stream);
        if (!_session) {
            try {
                co_await _hostPlatform.releaseCapture();
            } catch (...) {
                logFailure(QStringLiteral("Capture"), std::current_exception());
            }
        }
        co_return false;
    }

    _post(describeError(error ? codeOf(error) : QStringLiteral("capture_failed")));
    if (session->controls) {
        co_await session->controls->reportCaptureFailure();
        co_await delay(500ms);
        if (!_isCurrent(session))
            co_return false;
    }
    co_await endSession();
    co_return false;
}

// Selects and opens screen `id`; when that fails, goes back to `previous`, or
// fails as well when there was none.
QCoro::Task<webrtc::StreamPtr> AppController::_openScreen(QString id, std::optional<QString> previous) {
    webrtc::StreamPtr stream;
    std::exception_ptr wanted;
    try {
        co_await _hostPlatform.selectScreen(id);
        stream = co_await _openDisplay();
    } catch (...) {
        wanted = std::current_exception();
    }
    if (!wanted)
        co_return stream;
    logFailure(QStringLiteral("Écran ") + id, wanted);
    if (!previous)
        std::rethrow_exception(wanted);
    co_await _hostPlatform.selectScreen(*previous);
    stream = co_await _openDisplay();
    co_return stream;
}

QCoro::Task<> AppController::_switchScreen(std::shared_ptr<ActiveSession> session, QString id) {
    if (!_isCurrent(session) || !session->isHost)
        co_return;
    const std::optional<QString> previous = _hostPlatform.screenId();
    // Nothing to switch behind the lock screen, and one switch at a time.
    if (!session->stream || session->switching)
        co_return;
    session->switching = true;

    std::exception_ptr failure;
    try {
        if (session->peer)
            co_await session->peer->replaceStream(nullptr);
        co_await _disposeStream(std::exchange(session->stream, nullptr));
        co_await delay(300ms);

        const webrtc::StreamPtr stream = co_await _openScreen(id, previous);
        if (!_isCurrent(session)) {
            co_await _disposeStream(stream);
            if (!_session)
                co_await _hostPlatform.releaseCapture();
            session->switching = false;
            co_return;
        }
        session->stream = stream;
        if (session->peer)
            co_await session->peer->replaceStream(stream, session->sound);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        logFailure(QStringLiteral("Changement d’écran"), failure);
        session->switching = false;
        if (!_isCurrent(session))
            co_return;
        _post(describeError(QStringLiteral("screen_failed")));
        co_await endSession();
        co_return;
    }
    session->switching = false;
    emit changed();
}

QCoro::Task<> AppController::_onLockChanged(std::shared_ptr<ActiveSession> session, bool locked) {
    if (!_isCurrent(session) || !session->isHost)
        co_return;
    session->locked = locked;
    emit changed();

    if (locked) {
        LockState state;
        try {
            state = co_await _hostPlatform.lockState();
        } catch (...) {
            logFailure(QStringLiteral("Verrouillage"), std::current_exception());
            co_return;
        }
        if (!_isCurrent(session) || state.captures)
            co_return;
        // The lock screen cannot be captured: send nothing until unlocked.
        const webrtc::StreamPtr stream = std::exchange(session->stream, nullptr);
        const webrtc::TrackPtr sound = std::exchange(session->sound, nullptr);
        if (session->peer)
            co_await session->peer->replaceStream(nullptr);
        if (sound)
            sound->stop();
        co_await _disposeStream(stream);
        co_await _hostPlatform.releaseCapture();
        emit changed();
        co_return;
    }

    if (session->stream)
        co_return;
    if (!co_await _capture(session))
        co_return;
    if (session->peer)
        co_await session->peer->replaceStream(session->stream, session->sound);
    spawn(_muteWhileControlled(session), QStringLiteral("Son"));
    emit changed();
}

QCoro::Task<bool> AppController::_isLocked() {
    try {
        const LockState state = co_await _hostPlatform.lockState();
        co_return state.locked;
    } catch (...) {
        logFailure(QStringLiteral("Verrouillage"), std::current_exception());
    }
    co_return false;
}

QCoro::Task<> AppController::_muteWhileControlled(std::shared_ptr<ActiveSession> session) {
    if (!session)
        co_return;
    const bool sendsSound = session->sound || (session->stream && !session->stream->getAudioTracks().empty());
    if (!sendsSound)
        co_return;
    if (!co_await _hostPlatform.muteSpeakers())
        co_return;
    co_await _settings.setMutedByApp(true);
    // The session ended while the speakers were being muted.
    if (!_isCurrent(session))
        co_await _restoreSound();
}

QCoro::Task<> AppController::_disposeStream(webrtc::StreamPtr stream) {
    if (!stream)
        co_return;
    for (const webrtc::TrackPtr& track : stream->getAudioTracks())
        track->stop();
    for (const webrtc::TrackPtr& track : stream->getVideoTracks())
        track->stop();
    stream->dispose();
}

} // namespace velmora
