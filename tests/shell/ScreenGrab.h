#pragma once
// What a person sees on the X display, grabbed from any thread through a
// connection of its own: the code under test may be holding the GUI thread,
// so neither Qt's screen grab nor its event loop can be used.

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdlib>
#include <cstring>

#ifdef FD_HAVE_XCB
#include <xcb/xcb.h>
#endif

// True when the tests run on a real X server (the xcb platform).
inline bool OnRealDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The folder the tests write their screenshots into: beside the test
// programs, in the build folder.
inline QString ScreenshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return QDir(dir).absoluteFilePath(name);
}

class ScreenGrabber {
public:
    ScreenGrabber() {
#ifdef FD_HAVE_XCB
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) screen_ = it.data;
#endif
    }
    ~ScreenGrabber() {
#ifdef FD_HAVE_XCB
        if (c_) xcb_disconnect(c_);
#endif
    }
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    bool ok() const {
#ifdef FD_HAVE_XCB
        return screen_ && screen_->root_depth >= 24;
#else
        return false;
#endif
    }

    // The whole screen; null when it could not be read.
    QImage Grab() {
#ifdef FD_HAVE_XCB
        if (!ok()) return {};
        const int w = screen_->width_in_pixels, h = screen_->height_in_pixels;
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, w, h, ~0u), nullptr);
        if (!r) return {};
        QImage img(w, h, QImage::Format_RGB32);
        const auto* data = xcb_get_image_data(r);
        const int length = xcb_get_image_data_length(r);
        if (length >= w * h * 4) {
            for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), data + std::size_t(y) * w * 4, std::size_t(w) * 4);
        } else {
            img = QImage();
        }
        std::free(r);
        return img;
#else
        return {};
#endif
    }

private:
#ifdef FD_HAVE_XCB
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
#endif
};
