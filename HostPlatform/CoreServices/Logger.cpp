#include <CoreServices/Logger.h>

#include <CoreServices/GlobalUtils.h>

#include <wx/datetime.h>
#include <wx/string.h>
#include <wx/utils.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

namespace
{
// Set while this thread runs the host's sink: a record the sink logs itself
// then goes to the default outputs only, instead of recursing.
thread_local bool t_inSink = false;

// A record's message must stay on its one line.
std::string Escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        if (c == '\n')
        {
            out += "\\n";
        }
        else if (c == '\r')
        {
            out += "\\r";
        }
        else
        {
            out += c;
        }
    }
    return out;
}

std::string FormatLine(SeverityLevel severity, const char* file, const char* function, long line,
                       const std::string& escapedMessage)
{
    // The local time to the millisecond, "2026-03-04T05:06:07.089": written
    // out from its fields, which costs a fraction of wxDateTime::Format.
    const wxDateTime::Tm now = wxDateTime::UNow().GetTm();
    char stamp[64]; // room for any field values, so that nothing is cut
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", now.year, static_cast<int>(now.mon) + 1,
                  static_cast<int>(now.mday), static_cast<int>(now.hour), static_cast<int>(now.min),
                  static_cast<int>(now.sec), static_cast<int>(now.msec));
    std::string text = stamp;
    text += ' ';
    text += Logging::SeverityName(severity);
    text += ' ';
    text += file ? file : "?";
    text += ' ';
    text += function ? function : "?";
    text += ':';
    text += std::to_string(line);
    text += ' ';
    text += escapedMessage;
    text += '\n';
    return text;
}

// Where the lines go. One process-wide object, created on first use and never
// destroyed, so that worker threads may still log while the process exits.
//
// Two locks: m_mutex guards the default outputs (stderr, the file) and is
// never held while the host's sink runs; m_sinkMutex guards the sink and is
// held while it runs, so that calls never overlap and SetSink() can promise
// that the sink it replaces has finished.
class LogSink
{
public:
    static LogSink& Instance()
    {
        static LogSink* sink = new LogSink();
        return *sink;
    }

    void Write(SeverityLevel severity, const char* file, const char* function, long line,
               const std::string& message)
    {
        const std::string escaped = Escaped(message);
        if (DoWriteDefaultOutputs(severity, file, function, line, escaped))
        {
            DoCallSink(severity, file, function, line, escaped);
        }
    }

    bool SetFile(const wxString& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return OpenFile(path);
    }

    void SetStderrEnabled(bool enabled)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stderrEnabled = enabled;
    }

    void SetSink(Logging::Sink sink, SeverityLevel minimumSeverity, Logging::SinkPlacement placement)
    {
        std::lock_guard<std::mutex> sinkLock(m_sinkMutex);
        m_sink = std::move(sink);
        m_minimumSeverity = minimumSeverity;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hasSink = static_cast<bool>(m_sink);
        m_defaultOutputsEnabled = !m_hasSink || placement == Logging::SinkPlacement::BesideDefaultOutputs;
    }

private:
    LogSink()
    {
        wxString path;
        if (wxGetEnv("DORVAN_LOG_FILE", &path) && !path.empty())
        {
            OpenFile(path);
        }
    }

    // Writes the line to stderr and the file unless a sink replaces them.
    // Returns whether a sink is installed.
    bool DoWriteDefaultOutputs(SeverityLevel severity, const char* file, const char* function, long line,
                               const std::string& escaped)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_defaultOutputsEnabled && !t_inSink)
        {
            return m_hasSink;
        }
        const std::string text = FormatLine(severity, file, function, line, escaped);
        if (m_stderrEnabled)
        {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        }
        if (m_file && m_file->is_open())
        {
            m_file->write(text.data(), static_cast<std::streamsize>(text.size()));
            m_file->flush();
        }
        return m_hasSink;
    }

    void DoCallSink(SeverityLevel severity, const char* file, const char* function, long line,
                    const std::string& escaped)
    {
        if (t_inSink)
        {
            return;
        }
        std::lock_guard<std::mutex> sinkLock(m_sinkMutex);
        if (!m_sink || static_cast<int>(severity) < static_cast<int>(m_minimumSeverity))
        {
            return;
        }
        t_inSink = true;
        try
        {
            m_sink(severity, file ? file : "?", function ? function : "?", line, escaped);
        }
        catch (...)
        {
            // The host's sink cannot make logging fail.
        }
        t_inSink = false;
    }

    bool OpenFile(const wxString& path)
    {
        m_file.reset();
        if (path.empty())
        {
            return true;
        }
        auto file = std::make_unique<std::ofstream>(GlobalUtils::ToFileSystemPath(path),
                                                    std::ios::out | std::ios::app | std::ios::binary);
        if (!file->is_open())
        {
            return false;
        }
        m_file = std::move(file);
        return true;
    }

    std::mutex m_mutex;
    bool m_stderrEnabled = true;
    bool m_defaultOutputsEnabled = true;
    bool m_hasSink = false;
    std::unique_ptr<std::ofstream> m_file;

    std::mutex m_sinkMutex;
    Logging::Sink m_sink;
    SeverityLevel m_minimumSeverity = SeverityTrace;
};
} // namespace

LogRecord::LogRecord(SeverityLevel severity, const char* file, const char* function, long line)
    : m_severity(severity), m_file(file), m_function(function), m_line(line), m_active(true)
{
}

LogRecord::LogRecord(LogRecord&& other) noexcept
    : m_severity(other.m_severity),
      m_file(other.m_file),
      m_function(other.m_function),
      m_line(other.m_line),
      m_message(std::move(other.m_message)),
      m_active(other.m_active)
{
    other.m_active = false;
}

LogRecord::~LogRecord()
{
    if (!m_active)
    {
        return;
    }
    try
    {
        LogSink::Instance().Write(m_severity, m_file, m_function, m_line, m_message);
    }
    catch (...)
    {
        // Logging never fails to its caller.
    }
}

void LogRecord::Append(const char* text, std::size_t length) const
{
    try
    {
        m_message.append(text, length);
    }
    catch (...)
    {
    }
}

LogRecord SetLevelAndGetLogger(SeverityLevel severity, const char* file, const char* function, long line)
{
    return LogRecord(severity, file, function, line);
}

const LogRecord& operator<<(const LogRecord& record, const char* text)
{
    if (text)
    {
        record.Append(text, std::char_traits<char>::length(text));
    }
    return record;
}

const LogRecord& operator<<(const LogRecord& record, const std::string& text)
{
    record.Append(text.data(), text.size());
    return record;
}

const LogRecord& operator<<(const LogRecord& record, const int& number)
{
    const std::string text = std::to_string(number);
    record.Append(text.data(), text.size());
    return record;
}

namespace Logging
{
bool SetLogFile(const wxString& path)
{
    return LogSink::Instance().SetFile(path);
}

void SetStderrEnabled(bool enabled)
{
    LogSink::Instance().SetStderrEnabled(enabled);
}

void SetSink(Sink sink, SeverityLevel minimumSeverity, SinkPlacement placement)
{
    LogSink::Instance().SetSink(std::move(sink), minimumSeverity, placement);
}

std::string SeverityName(SeverityLevel severity)
{
    switch (severity)
    {
    case SeverityTrace:
        return "trace";
    case SeverityDebug:
        return "debug";
    case SeverityInfo:
        return "info";
    case SeverityWarning:
        return "warning";
    case SeverityError:
        return "error";
    case SeverityFatal:
        return "fatal";
    }
    return "level-" + std::to_string(static_cast<int>(severity));
}
} // namespace Logging
