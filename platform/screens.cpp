#include "platform/screens.h"

#include "base/errors.h"
#include "platform/runner_call.h"

#include <cstdint>

namespace velmora {

namespace {

std::optional<ScreenArea> areaFromValue(const orvane::Value& reply) {
    const orvane::Value::List* list = reply.toList();
    if (!list || list->size() != 8)
        return std::nullopt;
    ScreenArea area;
    for (std::size_t i = 0; i < 8; ++i) {
        auto n = (*list)[i].toInteger();
        if (!n || *n < INT32_MIN || *n > INT32_MAX)
            return std::nullopt;
        area.bounds[i] = static_cast<int>(*n);
    }
    return area;
}

} // namespace

QList<ScreenEntry> namedScreens(const QStringList& sourceIds) {
    QList<ScreenEntry> entries;
    entries.reserve(sourceIds.size());
    for (int i = 0; i < sourceIds.size(); ++i)
        entries.append({sourceIds[i], QStringLiteral("Écran %1").arg(i + 1)});
    return entries;
}

ScreenSelection::ScreenSelection(const orvane::Messenger& messenger, SourceIds sources, AreaSink areaSink)
    : _messenger(&messenger), _sources(std::move(sources)), _areaSink(std::move(areaSink)) {}

QCoro::Task<QList<ScreenEntry>> ScreenSelection::screens() {
    const QStringList ids = co_await _sources();
    co_return namedScreens(ids);
}

QCoro::Task<> ScreenSelection::selectScreen(QString id) {
    const std::optional<ScreenArea> area = co_await _area(id);
    if (_areaSink)
        _areaSink(area);
    _screenId = id;
}

QCoro::Task<> ScreenSelection::releaseCapture() {
    _screenId.reset();
    if (_areaSink)
        _areaSink(std::nullopt);
    co_await callRunner(*_messenger, channels::system::setPrivacy, false);
}

QCoro::Task<QVariantMap> ScreenSelection::captureConstraints() {
    if (!_screenId) {
        const QList<ScreenEntry> entries = co_await screens();
        if (entries.isEmpty())
            throw AppException(QStringLiteral("capture_failed"));
        co_await selectScreen(co_await _mainScreen(entries));
    }
    QVariantMap video{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), *_screenId}}},
                      {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}};
    co_return QVariantMap{{QStringLiteral("video"), video}, {QStringLiteral("audio"), true}};
}

QCoro::Task<std::optional<ScreenArea>> ScreenSelection::_area(QString id) {
    bool ok = false;
    const int index = id.toInt(&ok, 10);
    if (!ok)
        co_return std::nullopt;
    const orvane::Value reply = co_await callRunner(*_messenger, channels::system::screenArea, index);
    co_return areaFromValue(reply);
}

QCoro::Task<QString> ScreenSelection::_mainScreen(QList<ScreenEntry> entries) {
    for (const ScreenEntry& entry : entries) {
        const std::optional<ScreenArea> area = co_await _area(entry.id);
        if (area && isMain(area->bounds))
            co_return entry.id;
    }
    co_return entries.isEmpty() ? QString() : entries.first().id;
}

} // namespace velmora
