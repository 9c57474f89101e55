#pragma once

// The rules of the main window host that need no window: where a point of the
// frameless window is (caption, a border, or the client area), how the window
// comes back from minimised, which language the program starts in, which
// file named on the command line it opens.

#include <QLocale>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

namespace kvq::window {

// What a point of the frameless window is, as the system would see it.
enum class Hit {
    Client,
    Caption,
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// The caption: from x 238, y 4, 24 high, as wide as the title bar leaves
// between its left part (logo, version) and the window buttons.
QRect captionRect(int windowWidth, int border = 4, int leftReserved = 234, int rightReserved = 106,
                  int titleHeight = 24);

// Where the window first appears: 1134 × 610, or its minimum size where that
// is larger, centred on the available area; a dimension larger than the
// available one is cut to it at the area's origin, and then the minimum is
// cut to what fits (a window larger than its screen cannot be placed).
struct Placement {
    QRect geometry;
    QSize minimum;
};
Placement initialPlacement(const QRect& available, const QSize& minimum);

// Where a window comes back with the geometry it had at the last exit, given
// the available areas of the screens now attached (the window's own screen
// first): on the screen it overlaps most, else the first one (a monitor that
// is gone); as large as it was but at least the minimum and at most that
// screen; moved as little as needed to lie wholly on it. The minimum is cut
// to what fits, as for the first placement. A geometry without area, or no
// screen at all, gives the first placement.
Placement restoredPlacement(const QRect& saved, const QVector<QRect>& screens, const QSize& minimum);

// Border bands are `border` pixels inside each edge; corners first. A
// maximised window has no borders, only its caption.
Hit hitTest(const QPoint& pos, const QSize& window, int border, const QRect& caption, bool maximised);

// The edges to hand to the system resize for a border hit (none for others).
Qt::Edges edgesOf(Hit hit);

// Bookkeeping of minimise: a window minimised from maximised comes back
// maximised. `mark` is 1 while maximised, 2 while minimised from maximised.
struct StateStep {
    int mark = 0;
    bool maximiseAgain = false;
};
StateStep nextWindowState(int mark, Qt::WindowState state);

// The languages the program knows, in the order their marker files count.
const QStringList& languageCodes();
// The language of the first marker file that exists in `dataDir`, else the
// system's: English gives "en_US", Taiwan "zh_TW", everything else "zh_CN".
QString firstLanguage(const QString& dataDir, const QLocale& system);

// The first argument after the program that ends in ".kvqcc" and names an
// existing file; empty when none does.
QString runFileFrom(const QStringList& arguments);

} // namespace kvq::window
