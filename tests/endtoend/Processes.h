#pragma once

// The end-to-end programs as real processes in the test's sandbox.

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EndToEnd
{
using namespace std::chrono_literals;

// A program whose stdout and stderr are collected; killed when the object goes.
class ChildProcess
{
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();

    // The output up to the end of the line holding text; empty if it did not come.
    std::string WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 20s);
    // The exit code; a process still running after timeout is killed as hung.
    int WaitForExit(std::chrono::milliseconds timeout = 90s);
    // Stops it as Ctrl+C would; its exit code.
    int Stop();
    std::string Output() const;

private:
    void Collect();

    Poco::Pipe m_pipe;
    std::unique_ptr<Poco::ProcessHandle> m_handle;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_outputEnded = false;
    int m_exitCode = -1;
    bool m_reaped = false;
};

struct HostResult
{
    int status = -1;
    std::string output;
};

HostResult RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {},
                    std::chrono::milliseconds timeout = 90s);

// A stand-in on a free port: the agent (plain HTTP), or the cloud (HTTPS,
// keeping its data in dataDir) when dataDir is given.
struct StandIn
{
    explicit StandIn(const std::string& dataDir = {}, const std::vector<std::string>& options = {});
    std::unique_ptr<ChildProcess> process;
    unsigned short port = 0;
    std::string caFile; // the cloud's authority
};

// A copy of a host program beside its own "quarlconfig.json", with its own
// user data directory and log file.
class Host
{
public:
    explicit Host(const std::string& program = "dorvan-nebi-host");
    void Configure(unsigned short agentPort, unsigned short cloudPort);
    // Runs the host once; with a launcher (e.g. xvfb-run -a), through it.
    HostResult Run(std::vector<std::string> arguments, const std::vector<std::string>& launcher = {},
                   std::chrono::milliseconds timeout = 90s) const;
    const std::string& UserDataDir() const { return m_userData; }

private:
    std::string m_directory;
    std::string m_program;
    std::string m_userData;
    std::string m_logFile;
};

std::string SandboxPath(const std::string& name);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
std::vector<std::string> FilesEndingIn(const std::string& directory, const std::string& suffix);
} // namespace EndToEnd
