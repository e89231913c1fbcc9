#pragma once

/// @file
/// Logging of the connector and the host platform libraries.

#include <CoreServices/CoreServicesExport.h>

#include <functional>
#include <string>

class wxString;

/// How serious a log record is. The numbers are part of the interface.
enum SeverityLevel
{
    SeverityTrace = 0,   ///< step by step
    SeverityDebug = 1,   ///< details for developers
    SeverityInfo = 2,    ///< what happened
    SeverityWarning = 3, ///< something unexpected, handled
    SeverityError = 4,   ///< a failure
    SeverityFatal = 5    ///< a failure the process cannot go on from
};

/// One log record. It collects the pieces streamed into it and writes them as
/// one line when it is destroyed, that is at the end of the statement that made
/// it:
///
///     SetLevelAndGetLogger(SeverityError, "Dir/File", "Class::Method", __LINE__)
///         << "text " << number;
///
/// Each line holds the local time (ISO 8601 with milliseconds), the severity's
/// name, the source path, the function, the line and the message. Lines go to
/// stderr and, when asked for, are appended to a file, and to the host's sink
/// (Logging::SetSink()); lines written from several threads never interleave.
/// Logging never fails to its caller. Usable from any thread.
class CORESERVICES_EXPORT LogRecord
{
public:
    /// An empty record.
    /// @param severity how serious it is.
    /// @param file the source path, e.g. "Dir/File" (must outlive the record).
    /// @param function the function's name (must outlive the record).
    /// @param line the source line.
    LogRecord(SeverityLevel severity, const char* file, const char* function, long line);
    /// Takes over the other's pieces; the other then writes nothing.
    /// @param other the record moved from.
    LogRecord(LogRecord&& other) noexcept;
    LogRecord(const LogRecord&) = delete;            ///< not copyable
    LogRecord& operator=(const LogRecord&) = delete; ///< not copyable
    LogRecord& operator=(LogRecord&&) = delete;      ///< not assignable
    ~LogRecord(); ///< Writes the record, unless it was moved from.

    /// Adds text to the message.
    /// @param text the characters (UTF-8).
    /// @param length how many.
    void Append(const char* text, std::size_t length) const;

private:
    SeverityLevel m_severity;
    const char* m_file;
    const char* m_function;
    long m_line;
    mutable std::string m_message;
    bool m_active;
};

/// Starts a log record, written at the end of the statement.
/// @param severity how serious it is.
/// @param file the source path, e.g. "Dir/File".
/// @param function the function's name.
/// @param line the source line.
/// @return the record, to stream the message's pieces into.
CORESERVICES_EXPORT LogRecord SetLevelAndGetLogger(SeverityLevel severity, const char* file,
                                                   const char* function, long line);

/// Adds text to a record's message.
/// @param record the record.
/// @param text UTF-8 text; null adds nothing.
/// @return the record.
CORESERVICES_EXPORT const LogRecord& operator<<(const LogRecord& record, const char* text);
/// Adds text to a record's message.
/// @param record the record.
/// @param text UTF-8 text.
/// @return the record.
CORESERVICES_EXPORT const LogRecord& operator<<(const LogRecord& record, const std::string& text);
/// Adds a number, in decimal, to a record's message.
/// @param record the record.
/// @param number the number.
/// @return the record.
CORESERVICES_EXPORT const LogRecord& operator<<(const LogRecord& record, const int& number);

/// Where log records go: stderr, a file, and the host's sink. Every function
/// may be called from any thread.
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
/// (the message on one line: line breaks appear as the two characters `\n`
/// and `\r`, as in the log file). It is called on the thread that logged the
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
