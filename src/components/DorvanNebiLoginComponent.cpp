#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiConnectorThreads.h>
#include <runtime/DorvanNebiLog.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <records/DorvanNebiLoginRecord.h>
#include <records/DorvanNebiLoginToken.h>

#include <CoreServices/GlobalUtils.h>

#include <chrono>

using namespace DorvanNebiConstants;
using namespace DorvanNebi::records;
using namespace DorvanNebi::runtime;

namespace
{
// The start-up query gives the agent, which may still be starting, this many
// chances, one second apart.
constexpr int kStartupAttempts = 4;
constexpr std::chrono::milliseconds kStartupRetryDelay(1000);

// "nebilogin response parsing failed, HTTP response 123 bytes, no JSON (not
// shown)", into record: an answer that does not parse is never shown, since
// credentials in it cannot be told apart.
void LogParseFailure(const LogRecord& record, const char* path, const std::string& body)
{
    record << (path + 1) << " response parsing failed, HTTP response " << LoggableAnswer(body);
}
} // namespace

DorvanNebiLoginComponent::DorvanNebiLoginComponent(boost::asio::thread_pool* pool) : m_pThreadPool(pool)
{
    PostJob(m_pThreadPool, [this] { QueryLoginState(); });
}

DorvanNebiLoginComponent::~DorvanNebiLoginComponent() = default;

LoginState DorvanNebiLoginComponent::GetLoginState()
{
    return m_loginState.load();
}

wxDateTime DorvanNebiLoginComponent::GetSigninTime()
{
    std::lock_guard<std::mutex> lock(m_userDataMutex);
    return m_signinTime;
}

wxString DorvanNebiLoginComponent::GetLoginSession()
{
    std::lock_guard<std::mutex> lock(m_userDataMutex);
    return m_loginSession;
}

const std::pair<wxString, wxString> DorvanNebiLoginComponent::GetUserInfo()
{
    std::lock_guard<std::mutex> lock(m_userDataMutex);
    return m_userInfo;
}

NebiUserRole DorvanNebiLoginComponent::GetUserRole() const
{
    std::lock_guard<std::mutex> lock(m_userDataMutex);
    return m_userRole;
}

void DorvanNebiLoginComponent::RefreshLoginState()
{
    PostJob(m_pThreadPool, [this] { DoRefreshLoginState(); });
}

bool DorvanNebiLoginComponent::RequestLogin()
{
    PostIfAdmitted(LoggedOut, &DorvanNebiLoginComponent::DoRequestLogin);
    return true;
}

bool DorvanNebiLoginComponent::RequestSignUp()
{
    PostIfAdmitted(LoggedOut, &DorvanNebiLoginComponent::DoRequestSignUp);
    return true;
}

bool DorvanNebiLoginComponent::RequestInviteUser()
{
    PostIfAdmitted(LoggedIn, &DorvanNebiLoginComponent::DoRequestInviteUser);
    return true;
}

wxString DorvanNebiLoginComponent::RequestLogOut()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_loginState != LoggedIn)
    {
        return wxString();
    }
    const wxString requestId = GlobalUtils::GetUUID();
    PostJob(m_pThreadPool, [this, requestId = JobText(requestId)] { DoRequestLogOut(requestId); });
    return requestId;
}

const std::pair<std::string, std::string> DorvanNebiLoginComponent::GetLoginToken()
{
    const DorvanNebiLoginToken token = DorvanNebiLoginToken::Fetch();
    return {token.key, token.secret};
}

void DorvanNebiLoginComponent::PostIfAdmitted(LoginState admitted, bool (DorvanNebiLoginComponent::*job)())
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_loginState != admitted)
    {
        return;
    }
    // One page at a time: each holds a worker until the person has finished
    // with it, and a second would hold the other one, and every later job of
    // every component with it.
    if (m_pagePending.exchange(true))
    {
        DORVAN_NEBI_LOG(SeverityInfo, kLogSourceLogin)
            << "an agent page is already open; the request is not sent";
        return;
    }
    PostJob(m_pThreadPool, [this, job] {
        try
        {
            (this->*job)();
        }
        catch (...)
        {
            m_pagePending = false;
            throw; // logged by the pool
        }
        m_pagePending = false;
    });
}

void DorvanNebiLoginComponent::QueryLoginState()
{
    for (int attempt = 1; attempt <= kStartupAttempts; ++attempt)
    {
        const bool answered = DoRefreshLoginState();
        DORVAN_NEBI_LOG(SeverityInfo, kLogSourceLogin) << " Initial login Retry attempt: " << attempt;
        if (answered || !PauseUnlessExiting(kStartupRetryDelay))
        {
            return;
        }
    }
}

bool DorvanNebiLoginComponent::DoRefreshLoginState()
{
    LoginRecord record;
    bool parsed = false;
    std::string body;
    if (!RequestRecord(kAgentLoginPath, record, parsed, body))
    {
        // No answer says nothing about the user: an agent that restarts or
        // is busy leaves the state, and what hangs on it, as it was.
        DORVAN_NEBI_LOG(SeverityWarning, kLogSourceLogin)
            << "the agent did not answer; the login state stays as it was";
        return false;
    }
    if (!parsed)
    {
        LogParseFailure(DORVAN_NEBI_LOG(SeverityError, kLogSourceLogin), kAgentLoginPath, body);
        SetLoginState(LoggedOut);
        return true;
    }
    if (record[kKeyIsLoginSuccess] == kYes)
    {
        OnLogin(record);
        SetLoginState(LoggedIn);
    }
    else
    {
        SetLoginState(LoggedOut);
    }
    return true;
}

bool DorvanNebiLoginComponent::DoRequestLogin()
{
    return DoRequestInteractiveLogin(kAgentLoginUiPath, DORVAN_NEBI_FUNCTION);
}

bool DorvanNebiLoginComponent::DoRequestSignUp()
{
    // A completed sign-up signs the new user in: the answer is a login record.
    return DoRequestInteractiveLogin(kAgentSignUpUiPath, DORVAN_NEBI_FUNCTION);
}

bool DorvanNebiLoginComponent::DoRequestInteractiveLogin(const char* path, const char* function)
{
    LoginRecord record;
    bool parsed = false;
    std::string body;
    const bool answered = RequestRecord(path, record, parsed, body);
    // The page is closed once the agent has answered: a host that reacts to
    // the LoggedIn signal below by opening another page must be admitted.
    m_pagePending = false;
    if (!answered)
    {
        return false;
    }
    if (!parsed)
    {
        LogParseFailure(SetLevelAndGetLogger(SeverityError, kLogSourceLogin, function, __LINE__), path, body);
        return false;
    }
    if (record[kKeyIsLoginSuccess] != kYes)
    {
        return false;
    }
    OnLogin(record);
    SetLoginState(LoggedIn);
    return true;
}

bool DorvanNebiLoginComponent::DoRequestInviteUser()
{
    std::string body;
    return DorvanNebiConnectorUtil::SendHTTPRequest(DorvanNebiConnectorUtil::MakeLocalhostURI(kAgentInviteUserUiPath),
                                                    body);
}

bool DorvanNebiLoginComponent::DoRequestLogOut(const wxString& requestId)
{
    LoginRecord record;
    bool parsed = false;
    std::string body;
    bool confirmed = false;
    if (RequestRecord(kAgentLogoutPath, record, parsed, body))
    {
        if (parsed)
        {
            confirmed = record[kKeyIsLogoutSuccess] == kYes;
        }
        else
        {
            LogParseFailure(DORVAN_NEBI_LOG(SeverityError, kLogSourceLogin), kAgentLogoutPath, body);
        }
    }
    if (confirmed)
    {
        // Queued first, so that the state signal reaches the host before the result.
        SetLoginState(LoggedOut);
    }
    PostToGuiThread([this, requestId, confirmed] { m_sigLogOutResult(requestId, confirmed); });
    return confirmed;
}

bool DorvanNebiLoginComponent::RequestRecord(const char* path, LoginRecord& record, bool& parsed, std::string& body)
{
    if (!DorvanNebiConnectorUtil::SendHTTPRequest(DorvanNebiConnectorUtil::MakeLocalhostURI(path), body))
    {
        return false;
    }
    parsed = DorvanNebiLoginRecord::Parse(body, record);
    return true;
}

void DorvanNebiLoginComponent::OnLogin(LoginRecord& data)
{
    {
        std::lock_guard<std::mutex> lock(m_userDataMutex);
        // A sign-in time that does not parse leaves the earlier one.
        DorvanNebiLoginRecord::ReadSigninTime(data, m_signinTime);
        m_loginSession = data[kKeySessionId];
    }
    const wxString email = data[kKeyEmail];
    const wxString name = data[kKeyUserName];
    SetUserInfo(name, email);
    SetUserRole(data[kKeyUserRole]);
}

void DorvanNebiLoginComponent::SetLoginState(LoginState state)
{
    // The state changes only on the GUI thread, and its signal fires only on
    // a real change.
    PostToGuiThread([this, state] {
        if (m_loginState == state)
        {
            return;
        }
        m_loginState = state;
        m_sigLoginStateChanged(state);
    });
}

void DorvanNebiLoginComponent::SetUserInfo(const wxString& name, const wxString& email)
{
    {
        std::lock_guard<std::mutex> lock(m_userDataMutex);
        m_userInfo = std::make_pair(name, email);
    }
    PostToGuiThread([this, name, email] { m_sigUserInfoChanged(name, email); });
}

void DorvanNebiLoginComponent::SetUserRole(const wxString& role)
{
    {
        std::lock_guard<std::mutex> lock(m_userDataMutex);
        m_userRole = DorvanNebiConnectorTypes::FromString(role);
    }
    // The signal carries the role stored when the GUI thread runs this.
    PostToGuiThread([this] { m_sigUserRoleChanged(GetUserRole()); });
}
