#pragma once

// The program's version, in a unit of its own so that a build of the same
// code under another version (the next release in the update tests) differs
// by this one object only.

namespace kvq {

const char* appVersion(); // "1.0.1.6"
int appVersionNum();      // 1016

} // namespace kvq
