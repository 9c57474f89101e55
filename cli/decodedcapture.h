#pragma once

// A protocol file (.kvqcc) or a sigrok session (.sr) read and decoded whole,
// as the commands that work on a capture's messages need it.

#include "decode/decodecontroller.h"
#include "waveform/segment.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

struct DecodedCapture {
    QTemporaryDir work; // the capture's buffers; goes with the capture
    kvq::waveform::Segment store;
    std::vector<kvq::decode::BusSample> bus; // a protocol file's bus values
    std::unique_ptr<kvq::decode::DecodeController> controller;
    quint64 rateHz = 0;
    bool sigrok = false; // a sigrok session carries no bus values
};

// Reads `input` into `capture` and decodes all of it, with progress on stderr
// (Ctrl-C stops). Returns 0, or 1 after printing "kvqm: COMMAND: why".
int decodeCapture(const QString& command, const QString& input, const QString& probe,
                  DecodedCapture& capture);
