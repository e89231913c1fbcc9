/*
 * Runs the end-to-end programs as child processes and gathers what they print. ChildProcess sends
 * stdout and stderr into one pipe, and a reader thread drains it into a shared string under a
 * mutex, waking waiters on a condition variable. The end of the pipe is taken as the end of the
 * process, after which WaitForExit reaps it once. StandIn starts a helper on port 0 and reads its
 * port and CA path from its output. Host copies a host program into the test's sandbox, writes its
 * quarlconfig.json and runs it with its own user data and log file.
 */
#include "Processes.h"

#include "TestHost.h"

#include <CoreServices/GlobalUtils.h>

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <stdexcept>

namespace EndToEnd
{
// The reader thread starts in the body, once every member and m_handle exist, because Collect uses
// them at once.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
{
    Poco::Process::Env env(environment.begin(), environment.end());
    m_handle = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(program, arguments, std::string(), nullptr, &m_pipe, &m_pipe, env));
    m_reader = std::thread([this] { Collect(); });
}

ChildProcess::~ChildProcess()
{
    // Kills the child if its output is still open and reaps it before joining, because the reader
    // returns only when the pipe ends.
    WaitForExit(0s);
    m_reader.join();
}

void ChildProcess::Collect()
{
    char buffer[4096];
    for (;;)
    {
        const int got = m_pipe.readBytes(buffer, sizeof(buffer));
        std::lock_guard<std::mutex> lock(m_mutex);
        // A read of zero or less ends collection, and the max keeps a negative count from copying
        // anything.
        m_outputEnded = got <= 0;
        // Windows ends console lines with CR LF; keep the LF alone.
        std::remove_copy(buffer, buffer + std::max(got, 0), std::back_inserter(m_output), '\r');
        m_changed.notify_all();
        if (m_outputEnded)
        {
            return;
        }
    }
}

std::string ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t at = std::string::npos;
    // The predicate searches the whole output again on each wake-up. The returned text runs from
    // the very start to the newline after the match, or to the end if none has come yet:
    // "a\nlistening on X\nb" gives "a\nlistening on X".
    m_changed.wait_for(lock, timeout, [&] {
        at = m_output.find(text);
        return at != std::string::npos || m_outputEnded;
    });
    return at == std::string::npos ? std::string() : m_output.substr(0, m_output.find('\n', at));
}

int ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for returns the predicate's value, so false means the output was still open when the
    // timeout ran out.
    if (!m_changed.wait_for(lock, timeout, [this] { return m_outputEnded; }))
    {
        try
        {
            // By id: killing by handle would close the handle on Windows.
            Poco::Process::kill(m_handle->id());
        }
        catch (const Poco::Exception&)
        {
            // It ended meanwhile.
        }
    }
    // Unlocked before wait(), which may block, because the reader needs the mutex to keep draining
    // the pipe.
    lock.unlock();
    // Stop and then the destructor both call this; the saved code is returned without waiting a
    // second time.
    if (!m_reaped)
    {
        m_exitCode = m_handle->wait();
        m_reaped = true;
    }
    return m_exitCode;
}

int ChildProcess::Stop()
{
    Poco::Process::requestTermination(m_handle->id());
    return WaitForExit(20s);
}

std::string ChildProcess::Output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

HostResult RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeout)
{
    ChildProcess child(program, arguments, environment);
    const int status = child.WaitForExit(timeout);
    return {status, child.Output()};
}

StandIn::StandIn(const std::string& dataDir, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments{"--port", "0"};
    if (!dataDir.empty())
    {
        arguments.insert(arguments.end(), {"--data", dataDir});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    process = std::make_unique<ChildProcess>(
        TestSupport::HelperProgram(dataDir.empty() ? "quarl-agent-sim" : "nebi-cloud-sim").utf8_string(), arguments);
    // "listening on SCHEME://127.0.0.1:PORT", then the cloud's "CA certificate: PATH".
    const std::string started = process->WaitForOutput("listening on");
    const std::size_t at = started.rfind("://127.0.0.1:");
    if (at == std::string::npos)
    {
        throw std::runtime_error("the stand-in did not start: " + process->Output());
    }
    port = static_cast<unsigned short>(std::stoul(started.substr(at + 13)));
    if (!dataDir.empty())
    {
        const std::string caLine = process->WaitForOutput("CA certificate");
        // Takes everything after the last ": ", so "CA certificate: /tmp/ca.pem" gives
        // "/tmp/ca.pem".
        caFile = caLine.substr(caLine.rfind(": ") + 2);
    }
}

Host::Host(const std::string& program)
    : m_directory(SandboxPath(program)), m_program(m_directory + "/" + program),
      m_userData(SandboxPath(program + "-userdata")), m_logFile(SandboxPath(program + ".log"))
{
#ifdef _WIN32
    m_program += ".exe";
#endif
    std::filesystem::create_directories(std::filesystem::u8path(m_userData));
    std::filesystem::create_directories(std::filesystem::u8path(m_directory));
    // copy_file with default options fails if the target already exists, so a test builds at most
    // one Host per program name.
    std::filesystem::copy_file(GlobalUtils::ToFileSystemPath(TestSupport::HelperProgram(program)),
                               std::filesystem::u8path(m_program));
}

void Host::Configure(unsigned short agentPort, unsigned short cloudPort)
{
    // Rewritten whole on each call, so the next Run sees the new ports; both ports are written as
    // JSON strings.
    WriteWholeFile(m_directory + "/quarlconfig.json", "{\"quarlport\": \"" + std::to_string(agentPort) +
                                                          "\", \"nebidomain\": \"127.0.0.1\", \"nebiport\": \"" +
                                                          std::to_string(cloudPort) + "\"}");
}

HostResult Host::Run(std::vector<std::string> arguments, const std::vector<std::string>& launcher,
                     std::chrono::milliseconds timeout) const
{
    std::map<std::string, std::string> environment{
        {"DORVAN_USER_DATA_DIR", m_userData}, {"DORVAN_LOG_FILE", m_logFile}, {"LC_ALL", "C.UTF-8"}};
#ifdef _WIN32
    // The copy has no DLLs beside it: Windows looks for them on the PATH.
    const std::string path = Poco::Environment::get("PATH", "");
    environment["PATH"] = TestSupport::ProgramDir().utf8_string() + (path.empty() ? "" : ";" + path);
#endif
    if (launcher.empty())
    {
        return RunToEnd(m_program, arguments, environment, timeout);
    }
    arguments.insert(arguments.begin(), m_program);
    // Built in two inserts at the front: launcher {"xvfb-run","-a"} and arguments {"status"} run
    // xvfb-run with "-a", the host's path, "status".
    arguments.insert(arguments.begin(), launcher.begin() + 1, launcher.end());
    return RunToEnd(launcher.front(), arguments, environment, timeout);
}

std::string SandboxPath(const std::string& name)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string directory = TestSupport::SandboxDir().utf8_string() + "/" +
                                  (test ? std::string(test->test_suite_name()) + "." + test->name() : "shared");
    std::filesystem::create_directories(std::filesystem::u8path(directory));
    return directory + "/" + name;
}

std::string ReadWholeFile(const std::string& path)
{
    return TestSupport::ReadFile(wxString::FromUTF8(path));
}

void WriteWholeFile(const std::string& path, const std::string& content)
{
    TestSupport::WriteFile(wxString::FromUTF8(path), content);
}

std::vector<std::string> FilesEndingIn(const std::string& directory, const std::string& suffix)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(directory)))
    {
        // extension() keeps the dot and covers only the last one, so suffix ".data" matches
        // "x.data". The listing is not recursive and throws if the directory is missing.
        if (entry.path().extension().u8string() == suffix)
        {
            found.push_back(entry.path().u8string());
        }
    }
    return found;
}
} // namespace EndToEnd
