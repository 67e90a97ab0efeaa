#pragma once

// Screens and capture constraints, shared by both editions: the list of
// screens, the primary one, the selected screen's geometry and the
// constraints of a display capture.

#include "platform/host_types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvane {
class Messenger;
}

namespace velmora {

// "Écran N" entries over capture-source ids, in their order.
QList<ScreenEntry> namedScreens(const QStringList& sourceIds);

// The facade's screen state: `screenId` and the area handed to the input side.
class ScreenSelection {
public:
    // The capture component's screen-source ids, in its order.
    using SourceIds = std::function<QCoro::Task<QStringList>()>;
    // Receives the selected screen's area (none when cleared or unknown).
    using AreaSink = std::function<void(const std::optional<ScreenArea>&)>;

    ScreenSelection(const orvane::Messenger& messenger, SourceIds sources, AreaSink areaSink);

    QCoro::Task<QList<ScreenEntry>> screens();
    std::optional<QString> screenId() const { return _screenId; }
    QCoro::Task<> selectScreen(QString id);
    // Clears the selection, then lifts the privacy cover.
    QCoro::Task<> releaseCapture();
    // Raises AppException("capture_failed") when there is no screen.
    QCoro::Task<QVariantMap> captureConstraints();

    QCoro::Task<std::optional<ScreenArea>> _area(QString id);
    QCoro::Task<QString> _mainScreen(QList<ScreenEntry> entries);

private:
    const orvane::Messenger* _messenger;
    SourceIds _sources;
    AreaSink _areaSink;
    std::optional<QString> _screenId;
};

} // namespace velmora
