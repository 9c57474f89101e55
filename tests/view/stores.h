#pragma once

// Sample stores with explicit times for the view tests.

#include "view/channelstyles.h"
#include "waveform/waveformdata.h"

#include <QColor>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>

namespace kvq::waveform {

inline const char* const kColours[ChannelCount] = {"#FF069E45", "#FFE43C65", "#FF2880FE", "#FFC54A00",
                                                   "#FF27B7D1", "#FFC80202", "#FFC320C5", "#FF8A44FF",
                                                   "#FFED8102", "#FFFFFFFF"};

struct Values {
    double v = 5, a = 1, dp = 0.6, dm = 0.6, c1 = 1.7, c2 = 0;
};

// A store with the styles its views are to draw it with.
struct StyledStore : WaveformData {
    kvq::view::ChannelStyles styles;
};

// A recording with explicit times: `at(i)` gives sample i's values, samples
// are `stepMs` apart from time 0.
inline std::unique_ptr<StyledStore> makeStore(qint64 n, qint64 stepMs,
                                              const std::function<Values(qint64)>& at,
                                              std::initializer_list<int> shown = {Voltage})
{
    auto s = std::make_unique<StyledStore>();
    s->setRate(int(std::max<qint64>(1, 1000 / std::max<qint64>(stepMs, 1))));
    double energy = 0, capacity = 0;
    for (qint64 i = 0; i < n; ++i) {
        const Values x = at(i);
        energy += x.v * x.a * double(stepMs) / 3.6e6;
        capacity += x.a * double(stepMs) / 3.6e6;
        s->appendStoredSample(x.v, x.a, x.v * x.a, x.dp, x.dm, x.c1, x.c2, x.a != 0 ? x.v / x.a : 0, energy,
                              capacity, i * stepMs);
    }
    s->setEnergyTotal(energy);
    for (int c = 0; c < ChannelCount; ++c) {
        kvq::view::ChannelStyle st;
        st.visible = std::find(shown.begin(), shown.end(), c) != shown.end();
        st.colour = QColor(QString::fromLatin1(kColours[c]));
        s->styles.set(c, st);
    }
    return s;
}

} // namespace kvq::waveform
