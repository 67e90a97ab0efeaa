#pragma once

// The drawing pad of a phone's unlock pattern: nine dots in a 216-pixel
// square, joined by dragging. The pattern's text is its dots in the order
// reached, each as its number plus one (1 to 9, row by row from the top left).

#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora::ui {

namespace pattern {

constexpr qreal side = 216;
constexpr qreal reach = 24; // how close to a dot's centre the pointer takes it
constexpr int minimumDots = 4;

// The centre of dot `n` (0 to 8) in the pad.
QPointF centre(int n);
// Adds to `trace` the dot the pointer at `at` reaches, if it is not taken
// yet; a dot halfway between it and the last one is taken first.
void reachAt(QList<int>& trace, QPointF at);
QString encode(const QList<int>& trace);

} // namespace pattern

class PatternPad : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The secret's text, the owner's: the pad reports what it draws through
    // `edited` and empties itself when the text is emptied from outside.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor dotColor READ dotColor WRITE setDotColor NOTIFY colorsChanged)
    Q_PROPERTY(int count READ count NOTIFY traceChanged)
    Q_PROPERTY(bool drawing READ drawing NOTIFY traceChanged)
    Q_PROPERTY(bool error READ error NOTIFY traceChanged)
    Q_PROPERTY(QString status READ status NOTIFY traceChanged)

public:
    explicit PatternPad(QQuickItem* parent = nullptr);

    const QString& text() const { return _text; }
    void setText(const QString& text);
    QColor lineColor() const { return _lineColor; }
    void setLineColor(const QColor& colour);
    QColor dotColor() const { return _dotColor; }
    void setDotColor(const QColor& colour);
    int count() const { return static_cast<int>(_trace.size()); }
    bool drawing() const { return _pointer.has_value(); }
    bool error() const { return _error; }
    QString status() const;
    const QList<int>& trace() const { return _trace; }

    // The gesture at points of the pad.
    void down(QPointF at);
    void moveTo(QPointF at);
    void up();

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void edited(const QString& text);
    void colorsChanged();
    void traceChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void touchEvent(QTouchEvent* event) override;
    void touchUngrabEvent() override;

private:
    void _changed();

    QString _text;
    QColor _lineColor{Qt::darkCyan};
    QColor _dotColor{Qt::gray};
    QList<int> _trace;
    std::optional<QPointF> _pointer;
    bool _error = false;
};

} // namespace velmora::ui
