#pragma once

// How each channel is drawn: shown or not, colour, line width, shade. The
// window keeps one set for every view and strip, whichever store they show,
// so that a new recording or a loaded file is drawn as the user set it.
//
// GUI thread only.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <array>

#include "waveform/waveformdata.h"

namespace kvq::view {

struct ChannelStyle {
    bool visible = false;
    QColor colour = QColor(0, 0, 0);
    quint8 lineWidth = 1;
    bool shadow = false;
};

class ChannelStyles : public QObject {
    Q_OBJECT

public:
    using Array = std::array<ChannelStyle, waveform::ChannelCount>;

    // Every channel in its default style.
    explicit ChannelStyles(QObject* parent = nullptr);

    // Voltage, current and power shown in black, one pixel wide, the rest hidden.
    static ChannelStyle defaultOf(int channel);
    // The style of `channel`; a hidden default for a channel out of range.
    ChannelStyle at(int channel) const;
    const Array& all() const { return m_styles; }

    // Each change emits changed(); a channel out of range changes nothing.
    void set(int channel, const ChannelStyle& style);
    void setVisible(int channel, bool visible);
    // One entry per channel in channel order, as the settings keep them: a
    // colour name, a width in pixels, a shade flag (0 or 1). A list of
    // another length changes nothing.
    void setColours(const QVariantList& colours);
    void setLineWidths(const QVariantList& widths);
    void setShadows(const QVariantList& shadows);

signals:
    // The legend, the axes and the traces of the views depend on it.
    void changed();

private:
    // Applies `apply` to each channel with its list entry.
    template <typename Apply> void setEach(const QVariantList& values, Apply apply);

    Array m_styles;
};

// Points `held` at `next` and connects `next`'s changes to `onChange` of
// `receiver` instead of those of the set held before; false when `next` is
// held already.
template <typename Receiver, typename Slot>
bool holdStyles(QPointer<ChannelStyles>& held, ChannelStyles* next, Receiver* receiver, Slot onChange)
{
    if (next == held)
        return false;
    if (held)
        QObject::disconnect(held, nullptr, receiver, nullptr);
    held = next;
    if (next)
        QObject::connect(next, &ChannelStyles::changed, receiver, onChange);
    return true;
}

} // namespace kvq::view
