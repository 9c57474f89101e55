#pragma once

#include <memory>

class QQmlContext;

namespace kvq {

class SessionController;

namespace view {
class ChannelStyles;
}

namespace decode {
class NegotiationAnalysis;
}

// Registers the program's native QML types, in one place, before any engine
// exists. Tests that load the program's QML call it too.
void registerQmlTypes();

// The one set of display styles of the window's views and strips, set by the
// session's style requests from now on. Start-up hands it to the QML as the context
// property "channelStyles", where the views take it when they are complete.
std::unique_ptr<view::ChannelStyles> makeWindowStyles(SessionController& session);

// Hands the QML of `context` the session controller ("controller", the name
// its pages use) and the styles ("channelStyles"), where the window's views
// and strips find them when they are complete.
void publishToQml(QQmlContext& context, SessionController& session, view::ChannelStyles& styles);

// The live negotiation analysis of the session's pipeline: checks again as
// messages arrive, forgets when a capture is cleared or replaced.
std::unique_ptr<decode::NegotiationAnalysis> makeNegotiationAnalysis(SessionController& session);
// Hands it to the QML of `context` ("negotiationAnalysis"), where the message
// table and the negotiation list take its reports when they are complete.
void publishAnalysisToQml(QQmlContext& context, decode::NegotiationAnalysis& analysis);

} // namespace kvq
