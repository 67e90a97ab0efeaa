#include "runner/linux/system_channel.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace velmora {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;
constexpr int kArphrdEther = 1;

QByteArray readSmall(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096).trimmed();
}

// MIME types with which password managers and private apps ask clipboard
// monitors to look away (KDE's hint, and the Windows names some apps also offer).
const char* const kPrivateFormats[] = {"x-kde-passwordManagerHint", "ExcludeClipboardContentFromMonitorProcessing",
                                       "CanIncludeInClipboardHistory"};

} // namespace

LinuxSystemChannel::LinuxSystemChannel(orvane::Messenger& messenger, Options options)
    : _messenger(&messenger), _options(std::move(options)), _context(std::make_unique<QObject>()) {
    if (_options.executable.isEmpty())
        _options.executable = QCoreApplication::applicationFilePath();
    if (_options.autostartFolder.isEmpty())
        _options.autostartFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    if (!_options.logind)
        _options.logind = systemLogind();
    if (_options.inputRecord.isEmpty()) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QString display = qEnvironmentVariable("DISPLAY");
        display.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (!runtime.isEmpty())
            _options.inputRecord = runtime + QStringLiteral("/velmora-entrees-bloquees") + display;
    }
    _blocker.setRecordFile(QFile::encodeName(_options.inputRecord).toStdString());
    _blocker.recover();
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui->clipboard(), &QClipboard::dataChanged, _context.get(), [this] { ++_clipboardChanges; });
    namespace system = channels::system;
    _table.on(system::autostart, [this] { return autostart(); })
        .on(
            system::setAutostart, [this](bool on) { return setAutostart(on); }, [] { return false; })
        .on(system::macs,
            [this] {
                orvane::Value::List list;
                for (const QString& mac : physicalMacs(_options.netRoot))
                    list.emplace_back(mac.toStdString());
                return list;
            })
        .on(
            system::screenArea, [this](std::int64_t index) { return areaReply(index); },
            [] { return orvane::Value::List{}; })
        .on(system::clipboardStamp, [this] { return clipboardStamp(); })
        // Nothing on X11 stays out of the capture.
        .on(
            system::setPrivacy, [](bool) { return false; }, [] { return false; })
        .on(
            system::setInputBlocked,
            [this](bool on) {
                const bool blocked = _blocker.setBlocked(on);
                watchDevices();
                return blocked;
            },
            [this] { return _blocker.blocked(); })
        .on(system::lock, [this] { return _options.logind->lockSession(); })
        .on(system::restart, [this] { return schedulePower(Logind::Power::reboot); })
        .on(system::shutdown, [this] { return schedulePower(Logind::Power::powerOff); });
    _messenger->setSyncHandler(std::string(system::channel),
                               [this](const orvane::MethodCall& call) { return handle(call); });
}

LinuxSystemChannel::~LinuxSystemChannel() {
    _deviceWatch.reset();
    _blocker.setBlocked(false);
    _messenger->removeHandler(std::string(channels::system::channel));
    if (_display)
        XCloseDisplay(_display);
}

void LinuxSystemChannel::watchDevices() {
    const int fd = _blocker.connection();
    if (!_blocker.blocked() || fd < 0) {
        _deviceWatch.reset();
        return;
    }
    if (_deviceWatch)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { _blocker.processEvents(); });
    _deviceWatch.reset(notifier);
}

std::optional<QByteArray> LinuxSystemChannel::autostartEntry(const QString& executable) {
    if (executable.isEmpty() || executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')) ||
        executable.contains(QChar(0)))
        return std::nullopt;
    // Exec quoting, then the escaping of a desktop entry's string values.
    QString quoted;
    for (QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Velmora\n"
                                        "Exec=\"%1\" --minimized\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quoted);
    return text.toUtf8();
}

QString LinuxSystemChannel::entryPath() const {
    return _options.autostartFolder + QStringLiteral("/velmora.desktop");
}

bool LinuxSystemChannel::autostart() const {
    const auto expected = autostartEntry(_options.executable);
    if (!expected)
        return false;
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxEntryBytes)
        return false;
    return f.readAll() == *expected;
}

bool LinuxSystemChannel::setAutostart(bool on) {
    const QString path = entryPath();
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);
    const auto expected = autostartEntry(_options.executable);
    if (!expected || !QDir().mkpath(_options.autostartFolder))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*expected) != expected->size())
        return false;
    return file.commit();
}

QStringList LinuxSystemChannel::physicalMacs(const QString& netRoot) {
    struct Row {
        int index;
        bool wifi;
        QString mac;
    };
    std::vector<Row> rows;
    const QDir root(netRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString dir = root.filePath(name);
        // A hardware interface has a device behind it; bridges, tunnels,
        // veth pairs and other virtual interfaces have none.
        if (!QFileInfo(dir + QStringLiteral("/device")).exists())
            continue;
        bool ok = false;
        const int type = readSmall(dir + QStringLiteral("/type")).toInt(&ok);
        if (!ok || type != kArphrdEther || readSmall(dir + QStringLiteral("/addr_len")) != "6")
            continue;
        const bool wifi = QFileInfo(dir + QStringLiteral("/wireless")).exists() ||
                          QFileInfo(dir + QStringLiteral("/phy80211")).exists();
        const QByteArray address = readSmall(dir + QStringLiteral("/address"));
        const QByteArray bytes = QByteArray::fromHex(QByteArray(address).replace(':', ""));
        if (address.size() != 17 || bytes.size() != 6)
            continue;
        const int index = readSmall(dir + QStringLiteral("/ifindex")).toInt(&ok);
        if (!ok)
            continue;
        QString mac;
        for (int i = 0; i < 6; ++i)
            mac += QString::asprintf(i ? ":%02x" : "%02x", static_cast<unsigned char>(bytes[i]));
        rows.push_back({index, wifi, mac});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.wifi != b.wifi ? !a.wifi : a.index < b.index; });
    QStringList out;
    for (const Row& r : rows)
        out << r.mac;
    return out;
}

std::vector<int> LinuxSystemChannel::screenArea(Display* display, long long index) {
    if (!display || index < 0)
        return {};
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    std::vector<int> out;
    if (monitors && index < count) {
        const XRRMonitorInfo& m = monitors[index];
        const int screen = DefaultScreen(display);
        out = {m.x, m.y, m.width, m.height, 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return out;
}

orvane::Value::List LinuxSystemChannel::areaReply(long long index) {
    if (!_display)
        _display = XOpenDisplay(nullptr);
    orvane::Value::List list;
    for (int v : screenArea(_display, index))
        list.emplace_back(v);
    return list;
}

qint64 LinuxSystemChannel::clipboardStamp() const {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui)
        return -1;
    if (const QMimeData* data = gui->clipboard()->mimeData(QClipboard::Clipboard))
        for (const char* format : kPrivateFormats)
            if (data->hasFormat(QString::fromLatin1(format)))
                return -1;
    return _clipboardChanges & 0x7FFFFFFF;
}

bool LinuxSystemChannel::schedulePower(Logind::Power action) {
    // The delay is logind's to keep: an answer of true holds even if the runner ends first.
    return _options.logind->canPower(action) && _options.logind->schedulePower(action, _options.powerDelay);
}

} // namespace velmora
