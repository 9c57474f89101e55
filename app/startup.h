#pragma once

#include <functional>

class QObject;

namespace kvq {

// The whole life of the main program: process set-up, folders, logging, crash
// dumps, QML types and context, the main QML file and the event loop.
// `whenUp` (end-to-end tests) runs once the window exists, before the loop.
int runMainProgram(int argc, char** argv, const std::function<void(QObject* root)>& whenUp = {});

} // namespace kvq
