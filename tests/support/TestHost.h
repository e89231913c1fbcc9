#pragma once

// The host the tests run in: a wxAppConsole whose standard paths point into
// this process's sandbox (CTest runs each test in a process of its own), and
// its event loop.

#include <wx/string.h>

#include <chrono>
#include <functional>
#include <string>

namespace TestSupport
{
using namespace std::chrono_literals;

// Called by main(): the application object and the sandbox, which goes at the end.
void StartTestHost(int argc, char** argv);
void StopTestHost();

// The sandbox, the directory the host's executable seems to live in (where
// "quarlconfig.json" belongs) and the user data directory.
wxString SandboxDir();
wxString ExecutableDir();
wxString UserDataDir();

// Where the test program and the helper programs built with it lie, and the
// path of the helper program called name there.
wxString ProgramDir();
wxString HelperProgram(const wxString& name);

// Writes "quarlconfig.json", before the connector's first use reads it.
void WriteCloudConfig(const std::string& json);

// Runs the event loop until condition() holds (checked between events), or
// for the whole duration; false when the condition did not hold in time.
bool RunEventLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
void RunEventLoopFor(std::chrono::milliseconds duration);

// Everything logged so far, and how many log lines contain text.
std::string LogText();
std::size_t CountLogLines(const std::string& text);

std::string ReadFile(const wxString& path);
void WriteFile(const wxString& path, const std::string& content);
} // namespace TestSupport
