/*
 * Pure window rules that need no window: caption geometry, first and restored placement on
 * screens, border hit-testing, minimise bookkeeping, start language and the file to open. Each
 * function computes from its arguments alone.
 */
#include "app/windowrules.h"

#include <QFileInfo>

#include <algorithm>

namespace kvq::window {

QRect captionRect(int windowWidth, int border, int leftReserved, int rightReserved, int titleHeight)
{
    // With the defaults and a 1134-wide window: 1134 − 8 − 234 − 106 − 1 = 785. The left edge
    // stays at 238 whatever leftReserved is, and a negative width becomes 0.
    const int width = windowWidth - 2 * border - leftReserved - rightReserved - 1;
    return QRect(238, 4, std::max(0, width), titleHeight);
}

Placement initialPlacement(const QRect& available, const QSize& minimum)
{
    QRect g(QPoint(0, 0), QSize(1134, 610).expandedTo(minimum));
    g.moveCenter(available.center());
    // A dimension too large for the area is cut to it and moved to the area's edge, undoing the
    // centring on that axis.
    if (g.width() > available.width()) {
        g.setWidth(available.width());
        g.moveLeft(available.left());
    }
    if (g.height() > available.height()) {
        g.setHeight(available.height());
        g.moveTop(available.top());
    }
    // The returned minimum never exceeds the geometry, so it cannot force the window beyond the
    // area.
    return {g, minimum.boundedTo(g.size())};
}

Placement restoredPlacement(const QRect& saved, const QVector<QRect>& screens, const QSize& minimum)
{
    // screens.value gives the default area only when the list is empty.
    if (screens.isEmpty() || saved.width() <= 0 || saved.height() <= 0)
        return initialPlacement(screens.value(0, QRect(0, 0, 1134, 610)), minimum);
    QRect area = screens.first();
    // Strict comparison: ties keep the earlier screen, and no overlap at all keeps the first one.
    qint64 best = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(saved);
        // 64-bit product, so large rectangles cannot overflow int.
        const qint64 overlap = qint64(common.width()) * common.height();
        if (overlap > best) {
            best = overlap;
            area = screen;
        }
    }
    const QSize kept = minimum.boundedTo(area.size());
    QRect g(saved.topLeft(), saved.size().expandedTo(kept).boundedTo(area.size()));
    // The clamp range is valid because the width is already at most the area's. For example, an
    // area spanning 0–1920 and an 800-wide window at left 1500 gives 1120.
    g.moveLeft(std::clamp(g.left(), area.left(), area.left() + area.width() - g.width()));
    g.moveTop(std::clamp(g.top(), area.top(), area.top() + area.height() - g.height()));
    return {g, kept};
}

Hit hitTest(const QPoint& pos, const QSize& window, int border, const QRect& caption, bool maximised)
{
    const int x = pos.x(), y = pos.y(), w = window.width(), h = window.height();
    // Points outside the window count as client area.
    if (x < 0 || y < 0 || x >= w || y >= h)
        return Hit::Client;
    if (!maximised) {
        // Corners are tested before single edges, so a point in two bands gives the corner.
        const bool left = x < border, right = x >= w - border, top = y < border, bottom = y >= h - border;
        if (left && top)
            return Hit::TopLeft;
        if (right && top)
            return Hit::TopRight;
        if (left && bottom)
            return Hit::BottomLeft;
        if (right && bottom)
            return Hit::BottomRight;
        if (left)
            return Hit::Left;
        if (right)
            return Hit::Right;
        if (top)
            return Hit::Top;
        if (bottom)
            return Hit::Bottom;
    }
    // The caption only counts where no border band applies.
    return caption.contains(pos) ? Hit::Caption : Hit::Client;
}

Qt::Edges edgesOf(Hit hit)
{
    switch (hit) {
    case Hit::Left:
        return Qt::LeftEdge;
    case Hit::Right:
        return Qt::RightEdge;
    case Hit::Top:
        return Qt::TopEdge;
    case Hit::Bottom:
        return Qt::BottomEdge;
    case Hit::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case Hit::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case Hit::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case Hit::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    default:
        return {};
    }
}

StateStep nextWindowState(int mark, Qt::WindowState state)
{
    StateStep step;
    // For example, maximised gives mark 1; minimising from there gives 2; restoring to the normal
    // state gives mark 0 with maximiseAgain set. A mark that is neither 1 nor 2 always resets to
    // 0.
    if (state == Qt::WindowMaximized) {
        step.mark = 1;
    } else if (mark != 1 && mark != 2) {
        step.mark = 0;
    } else if (state == Qt::WindowMinimized) {
        step.mark = 2;
    } else {
        step.mark = 0;
        step.maximiseAgain = mark == 2 && state == Qt::WindowNoState;
    }
    return step;
}

const QStringList& languageCodes()
{
    // A function-local static, built once; its order decides which marker file wins.
    static const QStringList codes{QStringLiteral("zh_CN"), QStringLiteral("en_US"), QStringLiteral("zh_TW")};
    return codes;
}

QString firstLanguage(const QString& dataDir, const QLocale& system)
{
    // The first code in list order whose marker file exists wins, before the system locale is
    // looked at.
    for (const QString& code : languageCodes())
        if (QFileInfo::exists(dataDir + QLatin1Char('/') + code))
            return code;
    if (system.language() == QLocale::English)
        return QStringLiteral("en_US");
    if (system.country() == QLocale::Taiwan)
        return QStringLiteral("zh_TW");
    return QStringLiteral("zh_CN");
}

QString runFileFrom(const QStringList& arguments)
{
    // Index 0, the program, is skipped; the suffix test is case-sensitive.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a.endsWith(QLatin1String(".kvqcc")) && QFileInfo(a).isFile())
            return a;
    }
    return QString();
}

} // namespace kvq::window
