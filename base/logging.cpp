#include "base/logging.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace kvq {

Q_LOGGING_CATEGORY(lcLog, "kvq.log", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStartup, "kvq.startup", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDevice, "kvq.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReader, "kvq.reader", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "kvq.files", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCrash, "kvq.crash", QtInfoMsg)

namespace {

struct LoggerState {
    std::atomic<bool> enabled{false};
    QString folder;
    QFile file;
    QTextStream stream;
    std::mutex lock; // std::mutex rather than QMutex: ThreadSanitizer sees through it
    // Lines written within the echo window, oldest first, by writeLog
    // (logged) and by writeLogEcho (shown): each may be the other's echo,
    // in whichever order the two arrive.
    struct Written {
        QString text;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Written> logged;
    std::deque<Written> shown;
};

constexpr auto kEchoWindow = std::chrono::seconds(1);
constexpr std::size_t kMaxRecent = 256;

// Under the lock: whether `message` echoes a line of `other` (which it then
// takes up); else records it in `mine` as written now.
bool isEcho(std::deque<LoggerState::Written>& other, std::deque<LoggerState::Written>& mine,
            const QString& message)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto* list : {&other, &mine})
        while (!list->empty() && (now - list->front().at > kEchoWindow || list->size() > kMaxRecent))
            list->pop_front();
    const auto same = std::find_if(other.begin(), other.end(),
                                   [&](const LoggerState::Written& w) { return w.text == message; });
    if (same != other.end()) {
        other.erase(same);
        return true;
    }
    mine.push_back({message, now});
    return false;
}

// Under the lock: one line, handed to the file before the caller goes on, so
// a crashing or killed process has written every line it logged. Nothing
// waits under the lock: a writer on the window's thread never stalls behind it.
void writeLine(LoggerState& log, const QString& message)
{
    log.stream << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss.zzz"))
               << QLatin1String(": ") << message << '\n';
    log.stream.flush();
    log.file.flush();
}

LoggerState& logger()
{
    static LoggerState state;
    return state;
}

} // namespace

void startLog(const QString& folder)
{
    LoggerState& log = logger();
    std::lock_guard<std::mutex> locker(log.lock);
    log.enabled = false;
    log.folder = folder;
    try {
        QDir().mkpath(folder);
        const QString name = folder + QLatin1Char('/') +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")) +
                             QStringLiteral(".log");
        if (log.file.isOpen())
            log.file.close();
        log.file.setFileName(name);
        if (!log.file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return;
        log.stream.setDevice(&log.file);
        log.logged.clear();
        log.shown.clear();
        log.enabled = true;
    } catch (const std::exception& e) {
        qCWarning(lcLog).noquote() << "初始化日志失败:" << e.what();
    }
}

// Set while this thread holds the logger's lock: a message raised under it
// (which the message handler would log) is dropped rather than deadlocking.
static thread_local bool tl_writing = false;

// One line, unless it echoes one of `other`.
static void writeOnce(const QString& message, bool fromPanel)
{
    LoggerState& log = logger();
    if (!log.enabled || tl_writing)
        return;
    std::lock_guard<std::mutex> locker(log.lock);
    if (!log.enabled)
        return;
    if (fromPanel ? isEcho(log.logged, log.shown, message) : isEcho(log.shown, log.logged, message))
        return;
    tl_writing = true;
    qCDebug(lcLog).noquote() << "log:" << message;
    writeLine(log, message);
    tl_writing = false;
}

void writeLog(const QString& message, bool)
{
    writeOnce(message, false);
}

void writeLogEcho(const QString& message)
{
    writeOnce(message, true);
}

void closeLog()
{
    LoggerState& log = logger();
    std::lock_guard<std::mutex> locker(log.lock);
    if (!log.enabled)
        return;
    log.stream.flush();
    log.file.flush();
    log.stream.setDevice(nullptr);
    log.file.close();
    log.logged.clear();
    log.shown.clear();
    log.enabled = false;
}

namespace {

struct HandlerState {
    std::mutex lock;
    bool verbose = false;
    bool held = true;
    std::vector<QString> pending;
    QtMessageHandler previous = nullptr;
};

HandlerState& handlerState()
{
    static HandlerState state;
    return state;
}

// Enough for the notices of a start-up; a flood beyond it is not kept.
constexpr std::size_t kMaxHeld = 200;

QString logLineOf(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* kind = type == QtCriticalMsg ? "critical" : type == QtFatalMsg ? "fatal" : "warning";
    return QStringLiteral("Qt %1 [%2]: %3")
        .arg(QLatin1String(kind), QLatin1String(context.category ? context.category : "default"), message);
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    HandlerState& h = handlerState();
    bool toFile = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    bool toTerminal = type == QtFatalMsg; // the process ends: the reason must be seen
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> locker(h.lock);
        toTerminal = toTerminal || h.verbose;
        previous = h.previous;
        if (toFile && h.held) {
            if (h.pending.size() < kMaxHeld)
                h.pending.push_back(logLineOf(type, context, message));
            toFile = false;
        }
    }
    if (toFile)
        writeLog(logLineOf(type, context, message));
    if (toTerminal && previous)
        previous(type, context, message);
}

} // namespace

void installMessageHandler(bool verbose)
{
    HandlerState& h = handlerState();
    {
        std::lock_guard<std::mutex> locker(h.lock);
        // What QT_LOGGING_RULES lets through was asked for: it is printed.
        h.verbose = verbose || !qEnvironmentVariableIsEmpty("QT_LOGGING_RULES");
        h.held = true;
        h.pending.clear();
    }
    QLoggingCategory::setFilterRules(verbose ? QStringLiteral("kvq.*.debug=true") : QString());
    const QtMessageHandler previous = qInstallMessageHandler(&handleMessage);
    std::lock_guard<std::mutex> locker(h.lock);
    if (previous != &handleMessage)
        h.previous = previous;
}

void releaseHeldMessages()
{
    HandlerState& h = handlerState();
    std::vector<QString> pending;
    {
        std::lock_guard<std::mutex> locker(h.lock);
        h.held = false;
        pending.swap(h.pending);
    }
    for (const QString& line : pending)
        writeLog(line);
}

QString currentLogFile()
{
    LoggerState& log = logger();
    std::lock_guard<std::mutex> locker(log.lock);
    return log.enabled ? log.file.fileName() : QString();
}

} // namespace kvq
