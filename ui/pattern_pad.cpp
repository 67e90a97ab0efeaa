#include "ui/pattern_pad.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>

namespace velmora::ui {

namespace pattern {

namespace {
constexpr qreal spacing = 72; // between two centres, half of it as margin
int column(int n) {
    return n % 3;
}
int row(int n) {
    return n / 3;
}
} // namespace

QPointF centre(int n) {
    return {(2 * column(n) + 1) * spacing / 2, (2 * row(n) + 1) * spacing / 2};
}

void reachAt(QList<int>& trace, QPointF at) {
    for (int n = 0; n < 9; ++n) {
        if (trace.contains(n) || QLineF(at, centre(n)).length() > reach)
            continue;
        if (!trace.isEmpty()) {
            // A straight line over an untaken dot takes it on the way.
            const int last = trace.last();
            if ((column(n) + column(last)) % 2 == 0 && (row(n) + row(last)) % 2 == 0) {
                const int middle = (row(n) + row(last)) / 2 * 3 + (column(n) + column(last)) / 2;
                if (!trace.contains(middle))
                    trace << middle;
            }
        }
        trace << n;
    }
}

QString encode(const QList<int>& trace) {
    QString text;
    for (int n : trace)
        text += QChar(u'1' + n);
    return text;
}

} // namespace pattern

PatternPad::PatternPad(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(pattern::side, pattern::side);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    setAntialiasing(true);
}

void PatternPad::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    emit textChanged();
    // Emptied after sending or by another kind: a blank pad again.
    if (_text.isEmpty() && !drawing() && !_trace.isEmpty()) {
        _trace.clear();
        _changed();
    }
}

void PatternPad::setLineColor(const QColor& colour) {
    if (colour == _lineColor)
        return;
    _lineColor = colour;
    emit colorsChanged();
    update();
}

void PatternPad::setDotColor(const QColor& colour) {
    if (colour == _dotColor)
        return;
    _dotColor = colour;
    emit colorsChanged();
    update();
}

QString PatternPad::status() const {
    if (_error)
        return QStringLiteral("Reliez au moins 4 points.");
    if (!_trace.isEmpty() && !drawing())
        return QString::number(_trace.size()) + QStringLiteral(" points reliés. Redessinez pour corriger.");
    return QStringLiteral("Dessinez le schéma.");
}

void PatternPad::_changed() {
    emit traceChanged();
    update();
}

void PatternPad::down(QPointF at) {
    _trace.clear();
    _error = false;
    _pointer = at;
    emit edited(QString());
    moveTo(at);
}

void PatternPad::moveTo(QPointF at) {
    if (!_pointer)
        return;
    _pointer = at;
    pattern::reachAt(_trace, at);
    _changed();
}

void PatternPad::up() {
    if (!_pointer)
        return;
    _pointer.reset();
    _error = _trace.size() < pattern::minimumDots;
    if (_error)
        _trace.clear();
    _changed();
    emit edited(pattern::encode(_trace));
}

void PatternPad::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    if (!_trace.isEmpty()) {
        QPainterPath path(pattern::centre(_trace.first()));
        for (int n : _trace)
            path.lineTo(pattern::centre(n));
        if (_pointer)
            path.lineTo(*_pointer);
        painter->setPen(QPen(_lineColor, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    }
    painter->setPen(Qt::NoPen);
    for (int n = 0; n < 9; ++n) {
        const bool taken = _trace.contains(n);
        const qreal radius = taken ? 11 : 7;
        painter->setBrush(taken ? _lineColor : _dotColor);
        painter->drawEllipse(pattern::centre(n), radius, radius);
    }
}

// Every gesture that starts on the pad stays with it, so drawing never
// scrolls what holds the pad.
void PatternPad::mousePressEvent(QMouseEvent* event) {
    setKeepMouseGrab(true);
    down(event->position());
    event->accept();
}

void PatternPad::mouseMoveEvent(QMouseEvent* event) {
    moveTo(event->position());
    event->accept();
}

void PatternPad::mouseReleaseEvent(QMouseEvent* event) {
    moveTo(event->position());
    up();
    setKeepMouseGrab(false);
    event->accept();
}

void PatternPad::mouseUngrabEvent() {
    up();
    setKeepMouseGrab(false);
}

void PatternPad::touchEvent(QTouchEvent* event) {
    if (event->points().isEmpty())
        return;
    const QEventPoint& point = event->points().first();
    switch (point.state()) {
    case QEventPoint::Pressed:
        setKeepTouchGrab(true);
        down(point.position());
        break;
    case QEventPoint::Updated:
        moveTo(point.position());
        break;
    case QEventPoint::Released:
        moveTo(point.position());
        up();
        setKeepTouchGrab(false);
        break;
    default:
        break;
    }
    event->accept();
}

void PatternPad::touchUngrabEvent() {
    up();
    setKeepTouchGrab(false);
}

} // namespace velmora::ui
