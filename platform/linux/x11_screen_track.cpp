#include "platform/linux/x11_screen_track.h"

#include "base/errors.h"

#include <gst/gst.h>

#include <QMetaObject>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace velmora {

using Clock = std::chrono::steady_clock;

namespace {

// Xlib reports protocol errors through one process-wide handler whose default
// ends the process. Errors on our capture connections are recorded instead.
std::mutex errorMutex;
std::vector<Display*> captureDisplays;
std::atomic<int> captureErrors{0};
XErrorHandler previousHandler = nullptr;
XIOErrorHandler previousIoHandler = nullptr;
std::vector<Display*> lostDisplays;

int onXError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(errorMutex);
        if (std::find(captureDisplays.begin(), captureDisplays.end(), display) != captureDisplays.end()) {
            ++captureErrors;
            return 0;
        }
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

// A broken connection is worse: both the handler above and the display's exit handler would end the
// process, from whichever thread met it, racing the main thread's own exit. A capture connection's
// thread ends its track instead.
int onXIoError(Display* display) {
    {
        std::lock_guard lock(errorMutex);
        if (std::find(captureDisplays.begin(), captureDisplays.end(), display) != captureDisplays.end())
            return 0;
    }
    return previousIoHandler ? previousIoHandler(display) : 0;
}

void captureConnectionLost(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

void watchErrors(Display* display) {
    std::lock_guard lock(errorMutex);
    if (captureDisplays.empty()) {
        XErrorHandler old = XSetErrorHandler(onXError);
        if (old != onXError)
            previousHandler = old;
        XIOErrorHandler oldIo = XSetIOErrorHandler(onXIoError);
        if (oldIo != onXIoError)
            previousIoHandler = oldIo;
    }
    captureDisplays.push_back(display);
}

void unwatchErrors(Display* display) {
    std::lock_guard lock(errorMutex);
    captureDisplays.erase(std::remove(captureDisplays.begin(), captureDisplays.end(), display), captureDisplays.end());
}

struct ShmFrame {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;
    std::atomic<bool> busy{false};
};

struct ShmRing {
    std::vector<std::unique_ptr<ShmFrame>> frames;
    ~ShmRing() {
        for (auto& f : frames) {
            if (f->info.shmaddr && f->info.shmaddr != reinterpret_cast<char*>(-1))
                shmdt(f->info.shmaddr);
            if (f->image) {
                f->image->data = nullptr;
                XDestroyImage(f->image);
            }
        }
    }
};

struct ShmHold {
    std::shared_ptr<ShmRing> ring;
    ShmFrame* frame;
};

void releaseShm(gpointer data) {
    auto* hold = static_cast<ShmHold*>(data);
    hold->frame->busy = false;
    delete hold;
}

constexpr auto restingPointerPeriod = std::chrono::milliseconds(100);

// What the capture thread holds on the X server for one monitor: the
// shared-memory images, the damage watch and the pointer's image. Used on
// that thread only.
class X11Grabber {
public:
    X11Grabber(Display* display, QRect area);
    ~X11Grabber();
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    // The images are attached: frames can be grabbed.
    bool ready() const { return _ok; }
    // Without DAMAGE nothing says when the screen changed.
    bool reportsDamage() const { return _haveDamage; }
    // Reads the pending events; true when damage touched the area.
    bool takeDamage();
    // Before a grab after whole-screen damage, so a change during it reports again.
    void clearDamage();
    // Polls the pointer when due; true when it moved or changed shape.
    bool pollPointer(Clock::time_point now, Clock::duration spacing);
    // `wake`, or earlier when the pointer is due a poll before.
    Clock::time_point pointerDue(Clock::time_point wake, Clock::time_point now, Clock::duration spacing) const;
    // An image downstream has let go of, or null.
    ShmFrame* freeFrame();
    // The monitor grabbed into `frame` with the pointer drawn on it, as a
    // sample that wraps the image; null when the monitor left the screen.
    GstSample* grab(ShmFrame* frame);
    // Waits for X events, the wake pipe or the timeout, and empties the pipe.
    void sleep(int wakeFd, Clock::duration timeout);

private:
    void _createImages();
    void _watchDamage();
    void _watchPointer();
    Clock::duration _pointerPeriod(Clock::time_point now, Clock::duration spacing) const;
    void _drawPointer(uint8_t* pixels) const;

    Display* _display;
    Window _root;
    const QRect _area;
    const int _width;
    const int _height;
    const size_t _frameBytes;
    bool _ok = true;
    // A few images frames are grabbed into and handed on without a copy; an
    // image is reused once the encoder let go of it.
    std::shared_ptr<ShmRing> _ring = std::make_shared<ShmRing>();
    GstCaps* _caps = nullptr;

    int _damageEvent = 0;
    Damage _damage = 0;
    bool _haveDamage = false;
    // Damage elsewhere on the X screen (another monitor) is not ours.
    XserverRegion _damaged = 0;
    int _errorsSeen = 0;

    // The pointer is not part of the framebuffer and damage does not report
    // its moves: it is polled (fast while it moves) and drawn on each frame.
    bool _haveFixes = false;
    XFixesCursorImage* _cursor = nullptr;
    int _cursorX = INT_MIN, _cursorY = INT_MIN;
    unsigned long _cursorSerial = 0;
    Clock::time_point _lastCursorPoll = Clock::now() - std::chrono::hours(1);
    Clock::time_point _lastCursorMove = _lastCursorPoll;
};

X11Grabber::X11Grabber(Display* display, QRect area)
    : _display(display), _root(DefaultRootWindow(display)), _area(area), _width(area.width()), _height(area.height()),
      _frameBytes(size_t(area.width()) * 4 * size_t(area.height())) {
    _createImages();
    _watchDamage();
    XImage* image = _ok ? _ring->frames.front()->image : nullptr;
    const char* format = (image && image->red_mask == 0xff0000) ? "BGRx" : "RGBx";
    _caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, _width, "height",
                                G_TYPE_INT, _height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    _watchPointer();
    _errorsSeen = captureErrors.load();
    if (_haveDamage && _haveFixes)
        _damaged = XFixesCreateRegion(_display, nullptr, 0);
}

void X11Grabber::_createImages() {
    const int screen = DefaultScreen(_display);
    for (int i = 0; _ok && i < 3; ++i) {
        auto frame = std::make_unique<ShmFrame>();
        frame->image =
            XShmCreateImage(_display, DefaultVisual(_display, screen), unsigned(DefaultDepth(_display, screen)),
                            ZPixmap, nullptr, &frame->info, unsigned(_width), unsigned(_height));
        _ok = frame->image && frame->image->bits_per_pixel == 32 && frame->image->bytes_per_line == _width * 4;
        if (_ok) {
            frame->info.shmid =
                shmget(IPC_PRIVATE, size_t(frame->image->bytes_per_line) * size_t(_height), IPC_CREAT | 0600);
            _ok = frame->info.shmid >= 0;
        }
        if (_ok) {
            frame->info.shmaddr = frame->image->data = static_cast<char*>(shmat(frame->info.shmid, nullptr, 0));
            frame->info.readOnly = False;
            _ok = frame->info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(_display, &frame->info);
            frame->attached = _ok;
            XSync(_display, False);
            shmctl(frame->info.shmid, IPC_RMID, nullptr); // freed once both sides detach
        }
        _ring->frames.push_back(std::move(frame));
    }
}

void X11Grabber::_watchDamage() {
    int damageError = 0;
    _haveDamage = XDamageQueryExtension(_display, &_damageEvent, &damageError);
    if (_haveDamage) {
        int major = 1, minor = 1;
        _haveDamage = XDamageQueryVersion(_display, &major, &minor);
    }
    if (_haveDamage)
        _damage = XDamageCreate(_display, _root, XDamageReportNonEmpty);
    XFlush(_display);
}

void X11Grabber::_watchPointer() {
    int fixesEvent = 0, fixesError = 0;
    int fixesMajor = 4, fixesMinor = 0;
    _haveFixes = XFixesQueryExtension(_display, &fixesEvent, &fixesError) &&
                 XFixesQueryVersion(_display, &fixesMajor, &fixesMinor) && fixesMajor >= 1;
}

X11Grabber::~X11Grabber() {
    if (_cursor)
        XFree(_cursor);
    if (_damaged)
        XFixesDestroyRegion(_display, _damaged);
    gst_caps_unref(_caps);
    if (_haveDamage && _damage)
        XDamageDestroy(_display, _damage);
    // The server lets go now; the mappings go with the last frame still held downstream.
    for (auto& f : _ring->frames)
        if (f->attached)
            XShmDetach(_display, &f->info);
    XSync(_display, False);
}

bool X11Grabber::takeDamage() {
    bool dirty = false;
    while (XPending(_display) > 0) {
        XEvent event;
        XNextEvent(_display, &event);
        if (!_haveDamage || event.type != _damageEvent + XDamageNotify)
            continue;
        if (!_damaged) {
            dirty = true;
            continue;
        }
        XDamageSubtract(_display, _damage, None, _damaged);
        int count = 0;
        XRectangle bounds{};
        if (XRectangle* rects = XFixesFetchRegionAndBounds(_display, _damaged, &count, &bounds))
            XFree(rects);
        if (count > 0 && _area.intersects(QRect(bounds.x, bounds.y, bounds.width, bounds.height)))
            dirty = true;
    }
    return dirty;
}

void X11Grabber::clearDamage() {
    if (_haveDamage && !_damaged)
        XDamageSubtract(_display, _damage, None, None);
}

Clock::duration X11Grabber::_pointerPeriod(Clock::time_point now, Clock::duration spacing) const {
    // Every frame interval while the pointer moves, ten times a second when it rests.
    return now - _lastCursorMove < std::chrono::seconds(1) ? spacing : Clock::duration(restingPointerPeriod);
}

bool X11Grabber::pollPointer(Clock::time_point now, Clock::duration spacing) {
    if (!_haveFixes || now - _lastCursorPoll < _pointerPeriod(now, spacing))
        return false;
    _lastCursorPoll = now;
    XFixesCursorImage* next = XFixesGetCursorImage(_display);
    if (!next)
        return false;
    bool changed = !_cursor || next->x != _cursorX || next->y != _cursorY || next->cursor_serial != _cursorSerial;
    if (_cursor)
        XFree(_cursor);
    _cursor = next;
    _cursorX = next->x;
    _cursorY = next->y;
    _cursorSerial = next->cursor_serial;
    if (changed)
        _lastCursorMove = now;
    return changed;
}

Clock::time_point X11Grabber::pointerDue(Clock::time_point wake, Clock::time_point now, Clock::duration spacing) const {
    if (!_haveFixes)
        return wake;
    return std::min(wake, _lastCursorPoll + _pointerPeriod(now, spacing));
}

void X11Grabber::_drawPointer(uint8_t* pixels) const {
    if (!_cursor)
        return;
    const int left = _cursor->x - _cursor->xhot - _area.x();
    const int top = _cursor->y - _cursor->yhot - _area.y();
    for (int cy = 0; cy < _cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= _height)
            continue;
        for (int cx = 0; cx < _cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= _width)
                continue;
            // Premultiplied ARGB, one per unsigned long.
            const auto argb = uint32_t(_cursor->pixels[cy * _cursor->width + cx]);
            const uint32_t alpha = argb >> 24;
            if (!alpha)
                continue;
            uint8_t* p = pixels + (size_t(y) * size_t(_width) + size_t(x)) * 4;
            const uint32_t rgb[3] = {argb & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff}; // B, G, R
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::min<uint32_t>(255, rgb[c] + p[c] * (255 - alpha) / 255));
        }
    }
}

ShmFrame* X11Grabber::freeFrame() {
    for (auto& f : _ring->frames)
        if (!f->busy.load())
            return f.get();
    return nullptr;
}

GstSample* X11Grabber::grab(ShmFrame* frame) {
    if (!XShmGetImage(_display, _root, frame->image, _area.x(), _area.y(), AllPlanes) ||
        captureErrors.load() != _errorsSeen)
        return nullptr;
    _drawPointer(reinterpret_cast<uint8_t*>(frame->image->data));
    frame->busy = true;
    auto* hold = new ShmHold{_ring, frame};
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, frame->image->data, _frameBytes, 0,
                                                    _frameBytes, hold, releaseShm);
    GstSample* sample = gst_sample_new(buffer, _caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    return sample;
}

void X11Grabber::sleep(int wakeFd, Clock::duration timeout) {
    // To the microsecond: a timeout in whole milliseconds, rounded up so as
    // not to wake early, made every frame interval a millisecond longer.
    const auto left = std::max(Clock::duration::zero(), timeout);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{time_t(seconds.count()), long(std::chrono::nanoseconds(left - seconds).count())};
    pollfd fds[2] = {{ConnectionNumber(_display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (XPending(_display) == 0)
        ppoll(fds, 2, &wait, nullptr);
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wakeFd, drain, sizeof drain) > 0) {
        }
    }
}

} // namespace

X11ScreenTrack::X11ScreenTrack(QRect area, double frameRate)
    : MediaStreamTrack(webrtc::MediaKind::video, false), _area(area), _frameRate(frameRate > 0 ? frameRate : 30.0) {}

std::shared_ptr<X11ScreenTrack> X11ScreenTrack::open(const QByteArray& displayName, QRect area, double frameRate) {
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        throw AppException(QStringLiteral("capture_failed"));
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) {
        XCloseDisplay(display);
        throw AppException(QStringLiteral("capture_failed"));
    }
    watchErrors(display);
    std::shared_ptr<X11ScreenTrack> track(new X11ScreenTrack(area, frameRate));
    track->_display = display;
    XSetIOErrorExitHandler(display, captureConnectionLost, &track->_connectionLost);
    track->setFrameSize(area.size());
    if (pipe2(track->_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        unwatchErrors(display);
        XCloseDisplay(display);
        throw AppException(QStringLiteral("capture_failed"));
    }
    track->_thread = std::thread([t = track.get()] { t->_run(); });
    return track;
}

X11ScreenTrack::~X11ScreenTrack() {
    _halt();
}

void X11ScreenTrack::_wakeThread() {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(_wake[1], &c, 1);
}

void X11ScreenTrack::_halt() {
    if (_thread.joinable()) {
        _stopping = true;
        _wakeThread();
        _thread.join();
    }
    if (_display) {
        auto* display = static_cast<Display*>(_display);
        unwatchErrors(display);
        if (_connectionLost) {
            // Closing a connection broken under another thread waits forever on Xlib's own lock:
            // only its socket goes; the few bytes of its record stay.
            ::close(ConnectionNumber(display));
            std::lock_guard lock(errorMutex);
            lostDisplays.push_back(display);
        } else {
            XCloseDisplay(display);
        }
        _display = nullptr;
    }
    for (int& fd : _wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void X11ScreenTrack::stop() {
    _halt();
    MediaStreamTrack::stop();
}

void X11ScreenTrack::requestFrame() {
    _requested = true;
    if (_wake[1] >= 0)
        _wakeThread();
}

Clock::duration X11ScreenTrack::_spacing() const {
    const double interval = std::max(1.0 / _frameRate, minFrameInterval());
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
}

void X11ScreenTrack::_run() {
    {
        X11Grabber grabber(static_cast<Display*>(_display), _area);
        // Without changes, a frame a second all the same.
        const auto refresh = std::chrono::milliseconds(1000);
        Clock::time_point lastGrab = Clock::now() - std::chrono::hours(1);
        bool dirty = true;
        while (grabber.ready() && !_stopping && !_connectionLost) {
            if (grabber.takeDamage() || !grabber.reportsDamage())
                dirty = true; // without damage reports: poll at the frame rate
            const Clock::duration spacing = _spacing();
            const Clock::time_point now = Clock::now();
            if (grabber.pollPointer(now, spacing))
                dirty = true;
            const bool want = dirty || _requested || now - lastGrab >= refresh;
            if (want && now >= lastGrab + spacing) {
                ShmFrame* frame = grabber.freeFrame();
                if (!frame) {
                    // Every image is still being encoded: try again shortly.
                    dirty = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                if (dirty)
                    grabber.clearDamage();
                dirty = false;
                _requested = false;
                // While the screen keeps changing, grabs keep to a grid of the
                // frame interval: stepping from each grab's own (late) time
                // gave fewer frames than the rate.
                lastGrab = now < lastGrab + 2 * spacing ? lastGrab + spacing : now;
                GstSample* sample = grabber.grab(frame);
                if (!sample)
                    break; // the monitor left the screen (mode change): the track ends
                deliver(sample);
                gst_sample_unref(sample);
                ++_frames;
                continue;
            }
            const Clock::time_point wake =
                grabber.pointerDue(want ? lastGrab + spacing : lastGrab + refresh, now, spacing);
            grabber.sleep(_wake[0], wake - now);
        }
    }
    if (!_stopping) {
        // Ended by itself: tell the loop.
        QMetaObject::invokeMethod(
            this, [this] { markEnded(); }, Qt::QueuedConnection);
    }
}

} // namespace velmora
