#pragma once

// The QR image of the two-step set-up: the text at error-correction level M
// in the smallest version that holds it, black square modules without
// smoothing on a white square with a white margin.

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace velmora::ui {

// Draws the code of `text` filling `square` (margin included); nothing for an empty text.
void paintQr(QPainter& painter, const QString& text, const QRectF& square, qreal margin);
// The same drawing as an image of side `side` pixels.
QImage qrImage(const QString& text, int side = 200, int margin = 12);

class QrImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit QrImage(QQuickItem* parent = nullptr);

    const QString& text() const { return _text; }
    void setText(const QString& text);
    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString _text;
};

} // namespace velmora::ui
