/*
 * Holds one ChannelStyle per channel, starting from defaults in which only voltage, current and
 * power are visible. Styles change one channel at a time or all at once from per-channel lists,
 * and each accepted change emits changed() once.
 */
#include "view/channelstyles.h"

using kvq::waveform::ChannelCount;

namespace kvq::view {

ChannelStyles::ChannelStyles(QObject* parent) : QObject(parent)
{
    for (int c = 0; c < ChannelCount; ++c)
        m_styles[size_t(c)] = defaultOf(c);
}

ChannelStyle ChannelStyles::defaultOf(int channel)
{
    ChannelStyle style;
    style.visible =
        channel == waveform::Voltage || channel == waveform::Current || channel == waveform::Power;
    return style;
}

ChannelStyle ChannelStyles::at(int channel) const
{
    // An out-of-range channel gets a default-constructed style: hidden, black, one pixel wide.
    return channel >= 0 && channel < ChannelCount ? m_styles[size_t(channel)] : ChannelStyle();
}

void ChannelStyles::set(int channel, const ChannelStyle& style)
{
    if (channel < 0 || channel >= ChannelCount)
        return;
    m_styles[size_t(channel)] = style;
    emit changed();
}

void ChannelStyles::setVisible(int channel, bool visible)
{
    ChannelStyle style = at(channel);
    // For an out-of-range channel, at() hands back a default and set() then drops it, so nothing
    // changes and nothing is emitted.
    style.visible = visible;
    set(channel, style);
}

template <typename Apply> void ChannelStyles::setEach(const QVariantList& values, Apply apply)
{
    // A list of the wrong length applies nothing and emits nothing; a list of the right length is
    // applied in one pass with a single changed().
    if (values.size() != ChannelCount)
        return;
    for (int c = 0; c < ChannelCount; ++c)
        apply(m_styles[size_t(c)], values[c]);
    emit changed();
}

void ChannelStyles::setColours(const QVariantList& colours)
{
    // QColor parses the name; a name it does not recognise gives an invalid colour.
    setEach(colours, [](ChannelStyle& s, const QVariant& v) { s.colour = QColor(v.toString()); });
}

void ChannelStyles::setLineWidths(const QVariantList& widths)
{
    setEach(widths, [](ChannelStyle& s, const QVariant& v) { s.lineWidth = quint8(v.toInt()); });
}

void ChannelStyles::setShadows(const QVariantList& shadows)
{
    setEach(shadows, [](ChannelStyle& s, const QVariant& v) { s.shadow = v.toInt() != 0; });
}

} // namespace kvq::view
