#pragma once

// A catalogue that also answers for classes in namespaces under their plain
// names: lupdate files a class's texts under its full name only where it can
// read the class's declaration (scripts/lupdate gives it the include path);
// a text it filed under the plain name (a declaration it could not place)
// would otherwise stay Chinese in the English interface.

#include <QTranslator>

namespace kvq {

class Translator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};

} // namespace kvq
