/*
 * Returns the version text and number, from the version header or, when an override number is
 * defined, from the override macros.
 */
#include "base/appversion.h"

#include "version.h"

namespace kvq {

#ifndef KVQ_VERSION_OVERRIDE_NUM
const char* appVersion()
{
    return KVQ_APP_VERSION;
}
int appVersionNum()
{
    return KVQ_APP_VERSION_NUM;
}
#else
const char* appVersion()
{
    return KVQ_VERSION_OVERRIDE_TEXT;
}
int appVersionNum()
{
    return KVQ_VERSION_OVERRIDE_NUM;
}
#endif

} // namespace kvq
