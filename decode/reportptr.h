#pragma once

// A report as it travels between the analysis and its viewers: shared, never
// changed once published, so a viewer keeps the one it shows while a newer
// one is made.

#include "decode/negotiation.h"

#include <QMetaType>

#include <memory>

namespace kvq::decode {
using ReportPtr = std::shared_ptr<const NegotiationReport>;
}

Q_DECLARE_METATYPE(kvq::decode::ReportPtr)
