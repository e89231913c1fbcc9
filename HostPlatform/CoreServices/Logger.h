#pragma once

#include <CoreServices/CoreServicesExport.h>

#include <functional>
#include <string>

class wxString;

// How serious a log record is. The numbers are part of the interface.
enum SeverityLevel
{
    SeverityTrace = 0,
    SeverityDebug = 1,
    SeverityInfo = 2,
    SeverityWarning = 3,
    SeverityError = 4,
    SeverityFatal = 5
};

// One log record. It collects the pieces streamed into it and writes them as
// one line when it is destroyed, that is at the end of the statement that made
// it:
//
//     SetLevelAndGetLogger(SeverityError, "Dir/File", "Class::Method", __LINE__)
//         << "text " << number;
//
// Each line holds the local time (ISO 8601 with milliseconds), the severity's
// name, the source path, the function, the line and the message. Lines go to
// stderr and, when asked for, are appended to a file; lines written from
// several threads never interleave. Logging never fails to its caller.
class CORESERVICES_EXPORT LogRecord
{
public:
    LogRecord(SeverityLevel severity, const char* file, const char* function, long line);
    LogRecord(LogRecord&& other) noexcept;
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;
    LogRecord& operator=(LogRecord&&) = delete;
    ~LogRecord();

    void Append(const char* text, std::size_t length) const;

private:
    SeverityLevel m_severity;
    const char* m_file;
    const char* m_function;
    long m_line;
    mutable std::string m_message;
    bool m_active;
};

CORESERVICES_EXPORT LogRecord SetLevelAndGetLogger(SeverityLevel severity, const char* file,
                                                   const char* function, long line);

CORESERVICES_EXPORT const LogRecord& operator<<(const LogRecord& record, const char* text);
CORESERVICES_EXPORT const LogRecord& operator<<(const LogRecord& record, const std::string& text);
CORESERVICES_EXPORT const LogRecord& operator<<(const LogRecord& record, const int& number);

namespace Logging
{
/// Appends every later line to the file at path as well (UTF-8 text). Without
/// a call, the environment variable DORVAN_LOG_FILE names the file, if set.
/// May be called from any thread.
/// @param path the file; an empty path stops writing to a file.
/// @return false when the file cannot be opened (no file is written then).
CORESERVICES_EXPORT bool SetLogFile(const wxString& path);

/// Turns the copy of each line on stderr on or off (on by default). May be
/// called from any thread.
/// @param enabled whether lines go to stderr.
CORESERVICES_EXPORT void SetStderrEnabled(bool enabled);

/// The name used in log lines for a severity.
/// @param severity any number.
/// @return "trace", "debug", "info", "warning", "error", "fatal"; "level-N"
///         for any other number N.
CORESERVICES_EXPORT std::string SeverityName(SeverityLevel severity);

/// A host's receiver of log records, for routing them into its own logger.
/// It gets each record's severity, source path, function, line and message
/// (the message on one line: line breaks appear as the two characters \n
/// and \r, as in the log file). It is called on the thread that logged the
/// record, mostly one of the connector's worker threads, never two calls at
/// once; it must not wait for the GUI thread, and what it throws is ignored.
/// A record it logs itself is not handed to it again.
using Sink = std::function<void(SeverityLevel severity, const char* file, const char* function, long line,
                                const std::string& message)>;

/// Where a sink's records go besides the sink.
enum class SinkPlacement
{
    BesideDefaultOutputs,   ///< every record also goes to stderr and the log file, as without a sink
    InsteadOfDefaultOutputs ///< stderr and the log file get nothing while the sink is installed
};

/// Installs the host's sink, replacing any earlier one. May be called from
/// any thread but not from inside a sink. When it returns, the earlier sink
/// is no longer running and is never called again: a host removes its sink
/// (an empty Sink) before it destroys what the sink uses, e.g. its log window.
/// @param sink the receiver; an empty one removes the sink, and all records
///        go to the default outputs again.
/// @param minimumSeverity records less severe than this are not handed to
///        the sink (the default outputs still get every record when placement
///        keeps them).
/// @param placement whether stderr and the log file still get the records.
CORESERVICES_EXPORT void SetSink(Sink sink, SeverityLevel minimumSeverity = SeverityTrace,
                                 SinkPlacement placement = SinkPlacement::BesideDefaultOutputs);
} // namespace Logging
