#include "webrtc/capture_tracks.h"

#include "base/errors.h"
#include "base/log.h"

#include <gst/app/gstappsink.h>

#include <QDateTime>
#include <QMetaObject>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#ifdef __linux__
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
#endif

namespace velmora::webrtc {

using Clock = std::chrono::steady_clock;

#ifdef __linux__

namespace {

// Xlib reports protocol errors through one process-wide handler whose default
// ends the process. Errors on our capture connections are recorded instead.
std::mutex errorMutex;
std::vector<Display*> captureDisplays;
std::atomic<int> captureErrors{0};
XErrorHandler previousHandler = nullptr;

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

void watchErrors(Display* display) {
    std::lock_guard lock(errorMutex);
    if (captureDisplays.empty()) {
        XErrorHandler old = XSetErrorHandler(onXError);
        if (old != onXError)
            previousHandler = old;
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

} // namespace

ScreenTrack::ScreenTrack(QRect area, double frameRate)
    : MediaStreamTrack(MediaKind::video, false), _area(area), _frameRate(frameRate > 0 ? frameRate : 30.0) {}

std::shared_ptr<ScreenTrack> ScreenTrack::open(const QByteArray& displayName, QRect area, double frameRate) {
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
    std::shared_ptr<ScreenTrack> track(new ScreenTrack(area, frameRate));
    track->_display = display;
    track->setFrameSize(area.size());
    if (pipe2(track->_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        unwatchErrors(display);
        XCloseDisplay(display);
        throw AppException(QStringLiteral("capture_failed"));
    }
    track->_thread = std::thread([t = track.get()] { t->_run(); });
    return track;
}

ScreenTrack::~ScreenTrack() { _halt(); }

void ScreenTrack::_halt() {
    if (_thread.joinable()) {
        _stopping = true;
        char c = 1;
        [[maybe_unused]] ssize_t n = write(_wake[1], &c, 1);
        _thread.join();
    }
    if (_display) {
        unwatchErrors(static_cast<Display*>(_display));
        XCloseDisplay(static_cast<Display*>(_display));
        _display = nullptr;
    }
    for (int& fd : _wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void ScreenTrack::stop() {
    _halt();
    MediaStreamTrack::stop();
}

void ScreenTrack::requestFrame() {
    _requested = true;
    if (_wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = write(_wake[1], &c, 1);
    }
}

void ScreenTrack::_run() {
    auto* display = static_cast<Display*>(_display);
    Window root = DefaultRootWindow(display);
    int screen = DefaultScreen(display);
    const int width = _area.width();
    const int height = _area.height();

    // A few shared-memory images that frames are grabbed into and handed on
    // without a copy; an image is reused once the encoder let go of it.
    auto ring = std::make_shared<ShmRing>();
    bool ok = true;
    for (int i = 0; ok && i < 3; ++i) {
        auto frame = std::make_unique<ShmFrame>();
        frame->image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                       ZPixmap, nullptr, &frame->info, unsigned(width), unsigned(height));
        ok = frame->image && frame->image->bits_per_pixel == 32 && frame->image->bytes_per_line == width * 4;
        if (ok) {
            frame->info.shmid = shmget(IPC_PRIVATE, size_t(frame->image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
            ok = frame->info.shmid >= 0;
        }
        if (ok) {
            frame->info.shmaddr = frame->image->data = static_cast<char*>(shmat(frame->info.shmid, nullptr, 0));
            frame->info.readOnly = False;
            ok = frame->info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &frame->info);
            frame->attached = ok;
            XSync(display, False);
            shmctl(frame->info.shmid, IPC_RMID, nullptr); // freed once both sides detach
        }
        ring->frames.push_back(std::move(frame));
    }
    XImage* image = ok ? ring->frames.front()->image : nullptr;
    int damageEvent = 0, damageError = 0;
    Damage damage = 0;
    bool haveDamage = XDamageQueryExtension(display, &damageEvent, &damageError);
    if (haveDamage) {
        int major = 1, minor = 1;
        haveDamage = XDamageQueryVersion(display, &major, &minor);
    }
    if (haveDamage)
        damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    XFlush(display);

    const char* format = (image && image->red_mask == 0xff0000) ? "BGRx" : "RGBx";
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    const size_t frameBytes = size_t(width) * 4 * size_t(height);

    const auto refresh = std::chrono::milliseconds(1000);
    // The pointer is not part of the framebuffer and damage does not report
    // its moves: it is polled (fast while it moves) and drawn on each frame.
    int fixesEvent = 0, fixesError = 0;
    int fixesMajor = 4, fixesMinor = 0;
    const bool haveFixes = XFixesQueryExtension(display, &fixesEvent, &fixesError) &&
                           XFixesQueryVersion(display, &fixesMajor, &fixesMinor) && fixesMajor >= 1;
    XFixesCursorImage* cursor = nullptr;
    int cursorX = INT_MIN, cursorY = INT_MIN;
    unsigned long cursorSerial = 0;
    Clock::time_point lastCursorPoll = Clock::now() - std::chrono::hours(1);
    Clock::time_point lastCursorMove = lastCursorPoll;
    auto pollCursor = [&](Clock::time_point now) {
        lastCursorPoll = now;
        XFixesCursorImage* next = XFixesGetCursorImage(display);
        if (!next)
            return false;
        bool changed = !cursor || next->x != cursorX || next->y != cursorY || next->cursor_serial != cursorSerial;
        if (cursor)
            XFree(cursor);
        cursor = next;
        cursorX = next->x;
        cursorY = next->y;
        cursorSerial = next->cursor_serial;
        if (changed)
            lastCursorMove = now;
        return changed;
    };
    auto drawCursor = [&](uint8_t* pixels) {
        if (!cursor)
            return;
        const int left = cursor->x - cursor->xhot - _area.x();
        const int top = cursor->y - cursor->yhot - _area.y();
        for (int cy = 0; cy < cursor->height; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= height)
                continue;
            for (int cx = 0; cx < cursor->width; ++cx) {
                const int x = left + cx;
                if (x < 0 || x >= width)
                    continue;
                // Premultiplied ARGB, one per unsigned long.
                const auto argb = uint32_t(cursor->pixels[cy * cursor->width + cx]);
                const uint32_t alpha = argb >> 24;
                if (!alpha)
                    continue;
                uint8_t* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
                const uint32_t rgb[3] = {argb & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff}; // B, G, R
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(std::min<uint32_t>(255, rgb[c] + p[c] * (255 - alpha) / 255));
            }
        }
    };

    Clock::time_point lastGrab = Clock::now() - std::chrono::hours(1);
    bool dirty = true;
    int errorsSeen = captureErrors.load();

    // Damage elsewhere on the X screen (another monitor) is not ours.
    const XserverRegion damaged = haveDamage && haveFixes ? XFixesCreateRegion(display, nullptr, 0) : 0;
    const QRect area = _area;
    while (ok && !_stopping) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (!haveDamage || event.type != damageEvent + XDamageNotify)
                continue;
            if (!damaged) {
                dirty = true;
                continue;
            }
            XDamageSubtract(display, damage, None, damaged);
            int count = 0;
            XRectangle bounds{};
            if (XRectangle* rects = XFixesFetchRegionAndBounds(display, damaged, &count, &bounds))
                XFree(rects);
            if (count > 0 && area.intersects(QRect(bounds.x, bounds.y, bounds.width, bounds.height)))
                dirty = true;
        }
        if (!haveDamage)
            dirty = true; // no damage reports: poll at the frame rate
        double interval = std::max(1.0 / _frameRate, minFrameInterval());
        auto spacing = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
        Clock::time_point now = Clock::now();
        if (haveFixes) {
            // Every frame interval while the pointer moves, ten times a second when it rests.
            auto cursorPeriod = now - lastCursorMove < std::chrono::seconds(1) ? spacing : std::chrono::milliseconds(100);
            if (now - lastCursorPoll >= cursorPeriod && pollCursor(now))
                dirty = true;
        }
        bool want = dirty || _requested || now - lastGrab >= refresh;
        if (want && now >= lastGrab + spacing) {
            if (haveDamage && dirty && !damaged) {
                // Cleared before the grab, so a change during it reports again.
                XDamageSubtract(display, damage, None, None);
            }
            dirty = false;
            _requested = false;
            lastGrab = now;
            ShmFrame* frame = nullptr;
            for (auto& f : ring->frames)
                if (!f->busy.load()) {
                    frame = f.get();
                    break;
                }
            if (!frame) {
                // Every image is still being encoded: try again shortly.
                dirty = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!XShmGetImage(display, root, frame->image, _area.x(), _area.y(), AllPlanes) ||
                captureErrors.load() != errorsSeen) {
                // The monitor left the screen (mode change): the track ends.
                break;
            }
            drawCursor(reinterpret_cast<uint8_t*>(frame->image->data));
            frame->busy = true;
            auto* hold = new ShmHold{ring, frame};
            GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, frame->image->data, frameBytes, 0,
                                                            frameBytes, hold, releaseShm);
            GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
            gst_buffer_unref(buffer);
            deliver(sample);
            gst_sample_unref(sample);
            ++_frames;
            continue;
        }
        Clock::time_point wake = want ? lastGrab + spacing : lastGrab + refresh;
        if (haveFixes)
            wake = std::min(wake, lastCursorPoll + (now - lastCursorMove < std::chrono::seconds(1)
                                                        ? spacing
                                                        : Clock::duration(std::chrono::milliseconds(100))));
        int timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (XPending(display) == 0)
            poll(fds, 2, std::max(0, timeout));
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(_wake[0], drain, sizeof drain) > 0) {
            }
        }
    }

    if (cursor)
        XFree(cursor);
    if (damaged)
        XFixesDestroyRegion(display, damaged);
    gst_caps_unref(caps);
    if (haveDamage && damage)
        XDamageDestroy(display, damage);
    // The server lets go now; the mappings go with the last frame still held downstream.
    for (auto& f : ring->frames)
        if (f->attached)
            XShmDetach(display, &f->info);
    (void)image;
    XSync(display, False);
    if (!_stopping) {
        // Ended by itself: tell the loop.
        QMetaObject::invokeMethod(this, [this] { markEnded(); }, Qt::QueuedConnection);
    }
}

#else

std::shared_ptr<ScreenTrack> ScreenTrack::open(const QByteArray&, QRect, double) {
    throw AppException(QStringLiteral("capture_failed"));
}
ScreenTrack::ScreenTrack(QRect area, double frameRate)
    : MediaStreamTrack(MediaKind::video, false), _area(area), _frameRate(frameRate) {}
ScreenTrack::~ScreenTrack() = default;
void ScreenTrack::stop() { MediaStreamTrack::stop(); }
void ScreenTrack::requestFrame() {}
void ScreenTrack::_run() {}
void ScreenTrack::_halt() {}

#endif

// ---- PipelineTrack ----

PipelineTrack::PipelineTrack(MediaKind kind) : MediaStreamTrack(kind, false) {}

std::shared_ptr<PipelineTrack> PipelineTrack::launch(MediaKind kind, const QString& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error) {
        if (pipeline)
            gst_object_unref(pipeline);
        detail::raise(QStringLiteral("capture"), error);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    if (!sink) {
        gst_object_unref(pipeline);
        throw VelmoraError(QStringLiteral("capture : pas de sortie"));
    }
    std::shared_ptr<PipelineTrack> track(new PipelineTrack(kind));
    track->_pipeline = pipeline;
    track->_relay = std::make_shared<detail::LoopRelay>(track.get());
    g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(onSample), track.get());
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                auto* self = static_cast<PipelineTrack*>(data);
                QString text;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                    GError* e = nullptr;
                    gst_message_parse_error(message, &e, nullptr);
                    text = detail::fromGChar(e ? e->message : nullptr);
                    if (e)
                        g_error_free(e);
                }
                self->_relay->post([self, text] {
                    logFailure(QStringLiteral("Capture"), text.isEmpty() ? QStringLiteral("fin du flux") : text);
                    self->markEnded();
                });
            }
            return GST_BUS_DROP;
        },
        track.get(), nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        track->stop();
        throw VelmoraError(QStringLiteral("capture : le flux n’a pas démarré"));
    }
    return track;
}

PipelineTrack::~PipelineTrack() { stop(); }

GstFlowReturn PipelineTrack::onSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<PipelineTrack*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    if (self->kind() == MediaKind::video) {
        if (GstCaps* caps = gst_sample_get_caps(sample)) {
            int w = 0, h = 0;
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &w);
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &h);
            self->setFrameSize(QSize(w, h));
        }
    }
    self->deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void PipelineTrack::stop() {
    if (_pipeline) {
        _relay->detach();
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(_pipeline);
        _pipeline = nullptr;
    }
    MediaStreamTrack::stop();
}

} // namespace velmora::webrtc
