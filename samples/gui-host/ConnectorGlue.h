#pragma once

// Everything the sample asks of the connector, in one place: the TLS set-up
// for the cloud, start and stop, the operations, and the components' signals
// turned into calls of the frame's handlers. A host copies this file and
// gives it its own handlers.

#include <DorvanNebiConnector/DorvanNebiResource.h>

#include <boost/signals2/connection.hpp>
#include <wx/string.h>

#include <functional>
#include <vector>

class ConnectorGlue
{
public:
    /// What the frame is told; every call comes on the GUI thread.
    struct Handlers
    {
        /// The user, the role, the login state or the last private backup changed.
        std::function<void()> stateChanged;
        /// The request ended; outcome says how, in a few words.
        std::function<void(const wxString& requestId, bool ok, const wxString& outcome)> finished;
        /// The list of backups that the request asked for.
        std::function<void(const wxString& requestId, const std::vector<DorvanNebiResource>&)> listed;
    };

    /// Makes every HTTPS connection of the process verify the server's chain
    /// and host name (on loopback too) against caFile (PEM), or the system's
    /// authorities when caFile is empty, and refuse what fails. False, with
    /// the reason in error, when caFile cannot be used.
    static bool SetUpTls(const wxString& caFile, wxString& error);

    /// Sends the connector's records (information and above) to wxLog, and
    /// HTTPS requests through the system's proxy (https_proxy and no_proxy,
    /// or the user's settings on Windows), if it names one.
    static void UseHostLogAndProxy();

    /// Starts the connector and connects the handlers. Call on the GUI
    /// thread with its event loop running.
    void Start(Handlers handlers);
    /// Disconnects the handlers, stops the connector and its records going
    /// to wxLog.
    void Stop();

    bool IsSignedIn() const;
    wxString User() const; // "Name <e-mail>"
    wxString Role() const;
    wxString LastPrivateBackup() const; // or "none"

    /// The agent's pages (only while nobody is signed in); a sign-in shows
    /// as stateChanged. False when the request was not admitted.
    bool SignIn();
    bool SignUp();
    /// Each returns the request id that finished (and listed) will carry,
    /// or an empty string when the request was not admitted.
    wxString SignOut();
    wxString BackUp(const wxString& file, const wxString& publicName, const wxString& description);
    wxString List();
    wxString Restore(const DorvanNebiResource& resource);
    wxString Delete(const DorvanNebiResource& resource);

private:
    void ConnectLogin();
    void ConnectBackup();

    Handlers m_handlers;
    std::vector<boost::signals2::scoped_connection> m_connections;
};
