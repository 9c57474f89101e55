#pragma once

// A catalogue that also answers for classes in namespaces: lupdate files the
// texts of kvq::decode::DecodeController under "DecodeController", while
// tr() asks with the full class name. Without the second look those texts
// would stay Chinese in the English interface.

#include <QTranslator>

namespace kvq {

class Translator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};

} // namespace kvq
