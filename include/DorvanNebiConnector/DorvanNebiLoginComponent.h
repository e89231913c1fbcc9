#pragma once

/// @file
/// The login component: the user signed in with the local agent.

#include <DorvanNebiConnector/DorvanNebiConnectorComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>

#include <boost/signals2/signal.hpp>
#include <wx/datetime.h>
#include <wx/string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace boost::asio
{
class thread_pool;
}

/// Whether a user is signed in. The numbers cross the interface.
enum LoginState
{
    LoggedIn = 2, ///< a user is signed in with the local agent
    LoggedOut = 4 ///< nobody is signed in, or the agent cannot be reached
};

/// The login state and the signed-in user's data, as the local agent reports
/// them, and the agent's interactive flows (login, sign-up, invite user,
/// logout).
///
/// Call the operations from the GUI thread; each returns at once and the
/// exchange with the agent runs on a worker. Every signal is raised on the
/// GUI thread. Whenever the agent reports a signed-in user (the start-up
/// query, RefreshLoginState(), a completed login or sign-up) the signals
/// follow in this order: m_sigUserInfoChanged, m_sigUserRoleChanged, then
/// m_sigLoginStateChanged if the state changed. An agent that cannot be
/// reached, or reports nobody signed in, raises nothing while the state is
/// LoggedOut; while it is LoggedIn it changes the state to LoggedOut.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiLoginComponent : public DorvanNebiConnectorComponent
{
public:
    /// Raised when the login state changes, with the new state.
    boost::signals2::signal<void(LoginState)> m_sigLoginStateChanged;
    /// Raised with the user name and e-mail address whenever the agent reports
    /// a signed-in user (also when they did not change).
    boost::signals2::signal<void(wxString, wxString)> m_sigUserInfoChanged;
    /// Raised with the user's role whenever the agent reports a signed-in user.
    boost::signals2::signal<void(NebiUserRole)> m_sigUserRoleChanged;
    /// The result of RequestLogOut(): its request id and whether the agent
    /// confirmed the logout. After a confirmed logout the backup component
    /// clears its time of the last private backup and the state changes to
    /// LoggedOut before this signal.
    boost::signals2::signal<void(wxString, bool)> m_sigLogOutResult;

    /// Made by the connector; a host takes the connector's instance from
    /// DorvanNebiConnector::GetLoginComponent(). Stores the pool and queues
    /// the start-up query: up to four attempts, one second apart, to learn
    /// from the agent whether a user is signed in.
    /// @param pool the connector's worker pool.
    explicit DorvanNebiLoginComponent(boost::asio::thread_pool* pool);
    ~DorvanNebiLoginComponent() override; ///< Nothing to release.

    DorvanNebiLoginComponent(const DorvanNebiLoginComponent&) = delete;            ///< not copyable
    DorvanNebiLoginComponent& operator=(const DorvanNebiLoginComponent&) = delete; ///< not copyable

    /// Call on the GUI thread.
    /// @return the state as last applied on the GUI thread.
    LoginState GetLoginState();
    /// Callable from any thread.
    /// @return when the last signed-in user signed in; kept after a logout
    ///         until the next login; invalid before any.
    wxDateTime GetSigninTime();
    /// Callable from any thread.
    /// @return the agent's session of the last signed-in user (kept after a
    ///         logout until the next login).
    wxString GetLoginSession();
    /// Callable from any thread.
    /// @return the last signed-in user's name (first) and e-mail address
    ///         (second); kept after a logout until the next login.
    const std::pair<wxString, wxString> GetUserInfo();
    /// Callable from any thread.
    /// @return the last signed-in user's role.
    NebiUserRole GetUserRole() const;

    /// Asks the agent again whether a user is signed in. Call on the GUI
    /// thread. The signals of a report follow as described for the class; no
    /// request id: the signals carry none. When the agent does not answer
    /// (not reachable, time-out), the state stays as it was.
    void RefreshLoginState();

    /// Opens the agent's login page, only while logged out and while none of
    /// the login, sign-up and invite-user pages is still open (otherwise
    /// nothing happens). Call on the GUI thread. The agent answers once the
    /// person has signed in (which may take long); then the signals of a
    /// signed-in user follow. A failed or cancelled login raises nothing.
    /// @return true.
    bool RequestLogin();
    /// Opens the agent's sign-up page, on the same terms as RequestLogin().
    /// @return true.
    bool RequestSignUp();
    /// Opens the agent's page for inviting another user, only while logged
    /// in. Call on the GUI thread. No signal follows.
    /// @return true.
    bool RequestInviteUser();
    /// Asks the agent to log the user out, only while logged in. Call on the
    /// GUI thread. Then, after a confirmed logout:
    /// BackupRestoreComponent::m_sigLastPrivateBackupTimestampChanged (invalid
    /// time), m_sigLoginStateChanged (LoggedOut), m_sigLogOutResult (id,
    /// true); otherwise m_sigLogOutResult (id, false) alone.
    /// @return the request id that m_sigLogOutResult will carry, or an empty
    ///         text (and nothing follows) when not logged in.
    wxString RequestLogOut();

    /// Asks the agent, synchronously on the calling thread, for the signed-in
    /// user's cloud credentials. Blocks until the agent answers: call it on a
    /// worker thread, never the GUI thread. Never logged.
    /// @return the API key (first) and API secret (second); empty texts when
    ///         the agent cannot be reached or sends none.
    const std::pair<std::string, std::string> GetLoginToken();

private:
    using LoginRecord = std::map<wxString, wxString>; // as DorvanNebiLoginRecord::Members

    void QueryLoginState();
    bool DoRefreshLoginState();
    bool DoRequestLogin();
    bool DoRequestSignUp();
    bool DoRequestInviteUser();
    bool DoRequestLogOut(const wxString& requestId);

    // Shared by the login and sign-up jobs, which differ only in the page.
    bool DoRequestInteractiveLogin(const char* path, const char* function);
    // Asks the agent for path and parses its answer as a login data record.
    // False when the exchange failed; parsed tells whether the body parsed.
    bool RequestRecord(const char* path, LoginRecord& record, bool& parsed, std::string& body);
    void OnLogin(LoginRecord& data);
    void PostIfAdmitted(LoginState admitted, bool (DorvanNebiLoginComponent::*job)());

    void SetLoginState(LoginState state);
    void SetUserInfo(const wxString& name, const wxString& email);
    void SetUserRole(const wxString& role);

    std::mutex m_mutex;
    std::atomic<LoginState> m_loginState{LoggedOut}; // written only on the GUI thread
    std::atomic<bool> m_pagePending{false};          // an interactive page's job is queued or running
    std::pair<wxString, wxString> m_userInfo;
    wxDateTime m_signinTime;
    wxString m_loginSession;
    NebiUserRole m_userRole = UserRoleUnknown;
    boost::asio::thread_pool* m_pThreadPool;
    // Guards the user's data above (not the login state, which only the GUI
    // thread touches): held for the copy in and the copy out, never across an
    // exchange with the agent.
    mutable std::mutex m_userDataMutex;
};
