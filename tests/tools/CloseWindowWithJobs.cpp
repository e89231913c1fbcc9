// close_window_with_jobs upload|download CA_FILE: a GUI host that closes its
// main window once the job is under way, so that wxEntry destroys the
// application object during it. Returns kOwnStatus, and prints last what the
// connector's log (DORVAN_LOG_FILE) says of its deliveries.

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <boost/signals2/connection.hpp>
#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <iostream>
#include <string>

namespace
{
// OnRun returns this instead of 0, so an event loop that ended normally is told apart from other
// exits.
constexpr int kOwnStatus = 5;
// 16 MiB, written as 'a' bytes, for the upload mode's archive.
constexpr std::size_t kArchiveBytes = 16 * 1024 * 1024;

// Strict chain and host name checks, loadDefaultCAs false so only caFile is trusted, and a failing
// certificate is rejected.
void TrustAuthority(const std::string& caFile)
{
    Poco::Net::initializeSSL();
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", caFile,
                                                             Poco::Net::Context::VERIFY_STRICT, 9, false);
    Poco::Net::SSLManager::instance().initializeClient(nullptr, new Poco::Net::RejectCertificateHandler(false),
                                                       context);
}

wxString WriteArchive()
{
    // Creates a uniquely named temporary file with this prefix; the wxFFile below closes it when
    // the function returns.
    const wxString path = wxFileName::CreateTempFileName("close-window-archive");
    wxFFile file(path, "wb");
    file.Write(std::string(kArchiveBytes, 'a').data(), kArchiveBytes);
    return path;
}

bool LogSays(const char* text)
{
    wxString path;
    wxString log;
    // False when DORVAN_LOG_FILE is unset, the log cannot be read, or the text is absent; reads
    // the whole log on every call.
    return wxGetEnv("DORVAN_LOG_FILE", &path) && wxFFile(path, "rb").ReadAll(&log, wxConvUTF8) && log.Contains(text);
}
} // namespace

// Sanitizer builds: the uninstrumented GUI libraries keep caches until exit
// and synchronise their threads in ways ThreadSanitizer cannot see; their
// reports are suppressed here (literal text, asked for before start-up).
#define GUI_LIBRARY_SUPPRESSIONS(kind) \
    kind ":libwx_gtk3u_core-3.2.so\n" kind ":libgtk-3.so.\n" kind ":libgdk-3.so.\n" kind ":libpango-1.0.so.\n" \
    kind ":libpangocairo-1.0.so.\n" kind ":libpangoft2-1.0.so.\n" kind ":libcairo.so.\n" \
    kind ":libcairo-gobject.so.\n" kind ":libgdk_pixbuf-2.0.so.\n" kind ":libgio-2.0.so.\n" \
    kind ":libgobject-2.0.so.\n" kind ":libglib-2.0.so.\n" kind ":libgmodule-2.0.so.\n" kind ":libfontconfig.so.\n" \
    kind ":libfreetype.so.\n" kind ":libharfbuzz.so.\n" kind ":libatk-1.0.so.\n" kind ":libatk-bridge-2.0.so.\n" \
    kind ":libatspi.so.\n" kind ":libdbus-1.so.\n" kind ":libepoxy.so.\n" kind ":libxkbcommon.so.\n" \
    kind ":libX11.so.\n" kind ":libXi.so.\n" kind ":libXext.so.\n" kind ":libXrender.so.\n" kind ":libXrandr.so.\n" \
    kind ":libXcursor.so.\n" kind ":libXinerama.so.\n" kind ":libXcomposite.so.\n" kind ":libXdamage.so.\n" \
    kind ":libXfixes.so.\n" kind ":libXtst.so.\n" kind ":libxcb.so.\n" kind ":libwayland-client.so.\n" \
    kind ":libwayland-cursor.so.\n" kind ":libGLX.so.\n" kind ":libGLdispatch.so.\n" kind ":libEGL.so.\n"

// LeakSanitizer reads this at start-up: one "leak:" line per GUI library the macro lists.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return GUI_LIBRARY_SUPPRESSIONS("leak");
}

// X11 locks its displays through functions of its own, which ThreadSanitizer
// takes for misused mutexes.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "report_mutex_bugs=0";
}

extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    // Adjacent string literals join, so the three expansions make one text holding
    // called_from_lib, race and mutex entries for each library.
    return GUI_LIBRARY_SUPPRESSIONS("called_from_lib") GUI_LIBRARY_SUPPRESSIONS("race")
        GUI_LIBRARY_SUPPRESSIONS("mutex");
}

class CloseWindowApp : public wxApp
{
public:
    bool OnInit() override
    {
        // Needs exactly a mode and a CA file; returning false ends the application before any
        // event loop runs.
        if (argc != 3 || (argv[1] != "upload" && argv[1] != "download"))
        {
            return false;
        }
        m_mode = argv[1].ToStdString();
        // The only top-level window: closing it lets the main loop end while the job is still
        // running.
        m_frame = new wxFrame(nullptr, wxID_ANY, "Closes during a " + m_mode);
        m_frame->Show();

        DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
        // Installed only after the connector was initialized.
        TrustAuthority(argv[2].ToStdString());
        // The cloud jobs need the user the start-up query brings.
        auto login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
        // CallAfter queues DoStartJob on the event loop instead of starting the job inside the
        // signal's emission.
        m_connection = login->m_sigLoginStateChanged.connect([this](LoginState state) {
            if (state == LoggedIn)
            {
                CallAfter(&CloseWindowApp::DoStartJob);
            }
        });
        return true;
    }

    int OnRun() override
    {
        const int status = wxApp::OnRun();
        // Only 0 is replaced; a non-zero status from the loop passes through unchanged.
        return status == 0 ? kOwnStatus : status;
    }

    ~CloseWindowApp() override
    {
        // Runs after the loop, when the application object is destroyed; prints "yes" only when
        // both phrases are in the log.
        const bool dropped =
            LogSays("results that arrive from now on are dropped") && LogSays("a result for the host was dropped");
        std::cout << "delivery stopped, the cut job's result dropped: " << (dropped ? "yes" : "no") << std::endl;
    }

private:
    void DoStartJob()
    {
        // Stops the login slot so a later LoggedIn starts no second job; the assignments below
        // reuse m_connection, and assigning to a scoped_connection disconnects what it held.
        m_connection.disconnect();
        auto backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
        auto closeOnStart = [this](BackupRestoreComponent::OperationState state) {
            // Acts on the first Started status only: m_frame is nulled after the close, so later
            // statuses do nothing.
            if (state == BackupRestoreComponent::Started && m_frame)
            {
                // Forced, so no close handler can veto it.
                m_frame->Close(true);
                m_frame = nullptr;
            }
        };
        if (m_mode == "upload")
        {
            m_connection = backup->m_sigBackupStatus.connect(
                [closeOnStart](BackupRestoreComponent::BackupStatus status) { closeOnStart(status.state); });
            // Each run writes a fresh temporary archive and uploads it to the private space; the
            // other mode downloads the private backup instead.
            backup->BackupToPrivateSpace(WriteArchive(), true);
        }
        else
        {
            m_connection = backup->m_sigRestoreStatus.connect(
                [closeOnStart](BackupRestoreComponent::RestoreStatus status) { closeOnStart(status.state); });
            backup->RestoreFromPrivateSpace();
        }
    }

    std::string m_mode;
    // Not owned here: wxWidgets destroys the frame after Close, hence the pointer is cleared.
    wxFrame* m_frame = nullptr;
    // Holds first the login slot, then the status slot; being scoped, it disconnects when the
    // application object is destroyed.
    boost::signals2::scoped_connection m_connection;
};

// Defines the program's entry point, which creates CloseWindowApp and runs it through wxEntry.
wxIMPLEMENT_APP(CloseWindowApp);
