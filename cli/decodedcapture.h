#pragma once

// A protocol data file (.kvqcc) or sigrok session (.sr) opened and decoded
// without a window, for the commands that print or write its messages:
// progress on stderr once a second, Ctrl-C (or a kill) stops the decoding.

#include "decode/decodecontroller.h"
#include "decode/negotiation.h"
#include "waveform/segment.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <vector>

struct DecodedCapture {
    QTemporaryDir work;
    kvq::waveform::Segment store;
    std::vector<kvq::decode::BusSample> bus;
    kvq::decode::DecodeController controller;
    QObject quitContext;
    bool interrupted = false;
    bool sigrok = false; // a sigrok session has no bus values
    quint64 rateHz = 0;
};

// Opens and decodes `input` (`probe`: a sigrok session's probe, empty for the
// busiest). On failure prints "kvqm: COMMAND: why" on stderr and returns false.
bool decodeCapture(DecodedCapture& capture, const QString& command, const QString& input,
                   const QString& probe);

// The negotiations, their timings and violations of the decoded messages
// (VBUS from the bus values a protocol file keeps); with the list lock held.
kvq::decode::NegotiationReport checkCapture(DecodedCapture& capture);
