#pragma once

// The look of the waveform view that no setting changes: the colours of its
// axes, grid, cursors and panels and its font. The parts of the view (axes,
// traces, overlay, screenshot) take them from here, so that one change of the
// look is made in one place.

#include <QColor>
#include <QFont>
#include <QString>

namespace kvq::view {

struct ViewStyle {
    static inline const QColor axis{0x99, 0x99, 0x99};
    static inline const QColor grid{0x44, 0x49, 0x56};
    static inline const QColor stripe{0x2A, 0x2E, 0x39};
    static inline const QColor cursor{0xE4, 0x3C, 0x65};
    static inline const QColor panelText{244, 247, 251};
    // Behind the read-outs and the "T2 - T1" box.
    static inline const QColor readoutBack{0, 0, 0, 160};
    // A screenshot's own background and its statistics box.
    static inline const QColor screenshotBack{14, 15, 19};
    static inline const QColor statisticsBack{23, 23, 23, 160};

    static QFont font(int pixels)
    {
        QFont f(QStringLiteral("OPPOSans B"));
        f.setPixelSize(pixels);
        return f;
    }
    // A hovered trace and its markers: brighter, as opaque as they were.
    static QColor lighter(const QColor& c)
    {
        QColor l = c.lighter(125);
        l.setAlpha(c.alpha());
        return l;
    }
};

} // namespace kvq::view
