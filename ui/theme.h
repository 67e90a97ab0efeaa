/*
 * Hands QML one object whose colour properties read from a single stored scheme. Writing the dark
 * property swaps that scheme and emits one signal, which every property names as its notifier, so
 * bindings on them are evaluated again. The two lifted surfaces are mixed from the scheme at each
 * read, and translucent variants come from a call that takes the colour as its argument.
 */
#pragma once

// The colours every screen draws with: the scheme of the seed colour for the
// light or the dark setting, switched live.

#include "ui/palette.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

// QML_SINGLETON lets the engine create the instance, which needs a constructor callable without
// arguments. Each engine gets its own, so a dark switch in one does not reach another.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY changed)
    // Surfaces lifted by a tint of the primary colour: cards, then dialogs and menus.
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(QColor raised READ raised NOTIFY changed)

public:
    explicit Theme(QObject* parent = nullptr);

    bool dark() const { return _dark; }
    void setDark(bool dark);

    QColor primary() const { return _scheme.primary; }
    QColor onPrimary() const { return _scheme.onPrimary; }
    QColor primaryContainer() const { return _scheme.primaryContainer; }
    QColor onPrimaryContainer() const { return _scheme.onPrimaryContainer; }
    QColor secondaryContainer() const { return _scheme.secondaryContainer; }
    QColor onSecondaryContainer() const { return _scheme.onSecondaryContainer; }
    QColor error() const { return _scheme.error; }
    QColor errorContainer() const { return _scheme.errorContainer; }
    QColor onErrorContainer() const { return _scheme.onErrorContainer; }
    QColor surface() const { return _scheme.surface; }
    QColor onSurface() const { return _scheme.onSurface; }
    QColor surfaceVariant() const { return _scheme.surfaceVariant; }
    QColor onSurfaceVariant() const { return _scheme.onSurfaceVariant; }
    QColor outline() const { return _scheme.outline; }
    QColor outlineVariant() const { return _scheme.outlineVariant; }
    QColor inverseSurface() const { return _scheme.inverseSurface; }
    QColor inverseOnSurface() const { return _scheme.inverseOnSurface; }
    // Mixed at each read, so it follows the scheme without a field that could go stale.
    QColor card() const { return tinted(0.05); }
    QColor raised() const { return tinted(0.11); }

    // The colour with the opacity, for disabled and state layers.
    Q_INVOKABLE QColor alpha(QColor colour, double opacity) const;

signals:
    // Emitted after both the flag and the scheme are replaced, so a binding never reads a mix of
    // old and new.
    void changed();

private:
    // The result is opaque; amount is meant from 0 to 1 and is not clamped.
    QColor tinted(double amount) const;

    // Must agree with the false that the constructor builds the scheme with: setDark() returns
    // early on an equal value and would leave a mismatch standing.
    bool _dark = false;
    Scheme _scheme;
};

} // namespace velmora::ui
