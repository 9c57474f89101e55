#include "base/translator.h"

#include <cstring>

namespace kvq {

QString Translator::translate(const char* context, const char* sourceText, const char* disambiguation,
                              int n) const
{
    QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    if (!text.isNull() || !context)
        return text;
    const char* bare = nullptr;
    for (const char* p = std::strstr(context, "::"); p; p = std::strstr(p + 2, "::"))
        bare = p + 2;
    return bare && *bare ? QTranslator::translate(bare, sourceText, disambiguation, n) : text;
}

} // namespace kvq
