#pragma once

#include <QProxyStyle>

namespace kvq {

// The platform style, except that Alt does not move focus into a menu bar:
// the QML pages use Alt with other keys as shortcuts of their own.
class MenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override
    {
        if (hint == QStyle::SH_MenuBar_AltKeyNavigation)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace kvq
