/*
 * Draws a text as a QR code with QPainter, for a QML item and for a standalone QImage alike. Both
 * ways end in paintQr, which encodes the text anew at each call and fills one rectangle per dark
 * module. The item keeps only its text, so a new text or size shows at the next paint.
 */
#include "ui/qr_image.h"

#include <QPainter>

#include <cmath>

#include <qrcodegen.hpp>

namespace velmora::ui {

namespace {
constexpr qreal side = 200;
constexpr qreal margin = 12;
} // namespace

// The module size comes from the width alone and serves both directions, so `square` must have
// equal sides for the code to fill it evenly.
void paintQr(QPainter& painter, const QString& text, const QRectF& square, qreal margin) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(square, Qt::white);
    if (!text.isEmpty()) {
        const QByteArray utf8 = text.toUtf8();
        // Level M exactly: a code of the smallest version, not boosted to a higher level.
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
            qrcodegen::QrSegment::makeSegments(utf8.constData()), qrcodegen::QrCode::Ecc::MEDIUM,
            qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, false);
        const int count = code.getSize();
        const QRectF inner = square.adjusted(margin, margin, -margin, -margin);
        // With side 200, margin 12 and 21 modules, a module is 176 / 21 = 8.38 pixels: edges fall
        // at 12, 20 and 29, so neighbours are 8 and 9 pixels wide.
        const qreal module = inner.width() / count;
        // Each module spans from its own edge to the next one's, so neighbours meet without gaps.
        const auto edge = [&](qreal origin, int index) { return std::round(origin + index * module); };
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < count; ++x)
                if (code.getModule(x, y))
                    painter.fillRect(QRectF(QPointF(edge(inner.left(), x), edge(inner.top(), y)),
                                            QPointF(edge(inner.left(), x + 1), edge(inner.top(), y + 1))),
                                     Qt::black);
    }
    painter.restore();
}

QImage qrImage(const QString& text, int side, int margin) {
    // The new image's pixels are uninitialized; paintQr's white fill covers them all, even for an
    // empty text.
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    paintQr(painter, text, QRectF(0, 0, side, side), margin);
    return image;
}

QrImage::QrImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(side, side);
    setAntialiasing(false);
}

void QrImage::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    emit textChanged();
    update();
}

void QrImage::paint(QPainter* painter) {
    // The margin grows with the item: 12 at width 200, 24 at width 400.
    paintQr(*painter, _text, QRectF(0, 0, width(), height()), margin * width() / side);
}

} // namespace velmora::ui
