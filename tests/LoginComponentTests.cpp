// The login component against a local agent stand-in.

#include "AgentFixture.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace TestSupport;

namespace
{
using Texts = std::vector<std::string>;
const Texts kAdaSignsIn{"user_info Ada Lovelace <ada@example.com>", "user_role Admin", "login_state LoggedIn"};

class Login : public AgentFixture
{
protected:
    void Start(const Reply& record = Reply::Json(SignedOutRecord()))
    {
        m_agent.Route(Paths::kLogin, record);
        StartConnector();
        m_login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
    }

    // Refreshes with the agent answering answer; waits for the login state it should give.
    void RefreshTo(const Reply& answer, LoginState expected)
    {
        m_agent.Route(Paths::kLogin, answer);
        m_login->RefreshLoginState();
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_login->GetLoginState() == expected; })) << answer.body;
    }

    std::shared_ptr<DorvanNebiLoginComponent> m_login;
};
} // namespace

// Also: credentials never reach the log.
TEST_F(Login, StartupFindsSignedInUserAndAnnouncesInfoRoleThenState)
{
    const std::string key = "KEY-visible-nowhere";
    const std::string secret = "SECRET-visible-nowhere";
    Start(Reply::Json(SignedInRecord("Zoë Ørsted-Ünal 山田", "zoë@exämple.com", "operator", key, secret)));
    ASSERT_TRUE(m_signals.WaitForEvents(3));
    WaitForStartupQuery();

    EXPECT_EQ(m_signals.Texts(),
              (Texts{"user_info Zoë Ørsted-Ünal 山田 <zoë@exämple.com>", "user_role Operator", "login_state LoggedIn"}));
    EXPECT_EQ(m_login->GetLoginState(), LoggedIn);
    EXPECT_EQ(m_login->GetUserInfo(),
              std::make_pair(wxString::FromUTF8("Zoë Ørsted-Ünal 山田"), wxString::FromUTF8("zoë@exämple.com")));
    EXPECT_EQ(m_login->GetUserRole(), UserRoleOperator);
    EXPECT_EQ(m_login->GetLoginSession(), "session-42");
    EXPECT_EQ(m_login->GetSigninTime().FormatISOCombined('T'), "2026-03-04T05:06:07");
    EXPECT_EQ(CountLogLines(" Initial login Retry attempt: "), 1u);
    m_login->GetLoginToken();

    // Answers that still carry credentials, under names in any case, whole or broken.
    RefreshTo(Reply::Json("{\"APIKEY\": \"" + key + "\", \"session_Token\": \"" + secret + "\"}"), LoggedOut);
    m_agent.Route(Paths::kLoginPage, Reply::Json("{\"apiSceret\":{\"nested\":\"" + secret + "\"}, \"x\": [1,"));
    m_login->RequestLogin();
    ASSERT_TRUE(RunEventLoopUntil([] { return CountLogLines("nebiloginui response parsing failed") == 1; }));

    const std::string log = LogText();
    EXPECT_NE(log.find("HTTPRequest /api/v1/nebilogin success, response "), std::string::npos);
    EXPECT_NE(log.find("\"apiSceret\":\"***\""), std::string::npos);
    for (const std::string& hidden : {key, secret, std::string("KEY-"), std::string("session-42")})
    {
        EXPECT_EQ(log.find(hidden), std::string::npos) << hidden;
    }
}

TEST_F(Login, StartupRetriesAfterAPauseUntilTheAgentAnswers)
{
    std::atomic<int> calls{0};
    m_agent.Route(Paths::kLogin, [&calls](const RecordedRequest&) {
        return ++calls <= 2 ? Reply::Failing(Reply::Fault::CloseWithoutAnswer) : Reply::Json(SignedInRecord());
    });
    StartConnector();
    // The attempt's log line follows the delivery of its result.
    ASSERT_TRUE(RunEventLoopUntil([] { return CountLogLines("Retry attempt: 3") == 1; }, 20s));
    ASSERT_TRUE(m_signals.WaitFor("login_state LoggedIn"));

    EXPECT_EQ(CountLogLines(" Initial login Retry attempt: "), 3u);
    EXPECT_EQ(m_signals.Texts(), kAdaSignsIn);
    // A pause of a second between attempts, as the server saw them arrive.
    const std::vector<RecordedRequest> requests = m_agent.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GE(requests[2].arrived - requests[0].arrived, 1900ms);
}

TEST(LoginWithoutAgent, StartupGivesUpAfterFourAttempts)
{
    LoopbackServer gone;
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(gone.Port()) + "\"}");
    gone.Stop();
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    SignalRecorder signals;
    signals.Listen(*DorvanNebiConnector::GetInstance());
    auto login = DorvanNebiConnector::GetInstance()->GetLoginComponent();

    ASSERT_TRUE(RunEventLoopUntil([] { return CountLogLines(" Initial login Retry attempt: 4") == 1; }, 20s));
    RunEventLoopFor(1200ms); // the last pause, and then nothing more
    EXPECT_EQ(CountLogLines(" Initial login Retry attempt: "), 4u);
    EXPECT_EQ(CountLogLines("HTTPRequest /api/v1/nebilogin exception, message "), 4u);
    EXPECT_TRUE(signals.Texts().empty());
    EXPECT_EQ(login->GetLoginState(), LoggedOut);
    // The token needs the agent too: two empty strings, no signal.
    EXPECT_EQ(login->GetLoginToken(), std::make_pair(std::string(), std::string()));
}

TEST_F(Login, RefreshAndLogoutChangeStateOnlyOnARealChangeAndKeepUserData)
{
    Start(Reply::Json(SignedInRecord()));
    ASSERT_TRUE(m_signals.WaitFor("login_state LoggedIn"));
    WaitForStartupQuery();
    m_signals.Clear();
    // The same user again: info and role again, no state change.
    m_login->RefreshLoginState();
    ASSERT_TRUE(m_signals.WaitForEvents(2));
    RunEventLoopFor(200ms);
    EXPECT_EQ(m_signals.Texts(), (Texts{kAdaSignsIn[0], kAdaSignsIn[1]}));

    // "YES" is not "yes": nobody is signed in any more; the data stay.
    m_signals.Clear();
    RefreshTo(Reply::Json("{\"isLoginSuccess\":\"YES\",\"name\":\"Somebody Else\"}"), LoggedOut);
    EXPECT_EQ(m_signals.Texts(), (Texts{"timestamp cleared", "login_state LoggedOut"}));
    EXPECT_EQ(m_login->GetUserInfo().first, "Ada Lovelace");
    EXPECT_EQ(m_login->GetUserRole(), UserRoleAdmin);
    EXPECT_EQ(m_login->GetLoginSession(), "session-42");

    // Confirming the logged-out state is silent.
    m_login->RefreshLoginState();
    ASSERT_TRUE(m_agent.WaitForRequests(Paths::kLogin, 3));
    RunEventLoopFor(300ms);
    EXPECT_EQ(m_signals.Texts().size(), 2u);

    // Answers that are no login record sign the user out.
    const Reply answers[] = {
        Reply::Status(500, SignedInRecord()),                              // not 200: the body is not read
        Reply::Json(""),                                                   // empty
        Reply::Json("<html>agent error</html>"),                           // not JSON
        Reply::Json("[\"isLoginSuccess\", \"yes\"]"),                      // JSON, but no object
        Reply::Json("{\"isLoginSuccess\":\"yes\",\"name\":\"\xff\xfe\"}"), // not UTF-8
    };
    for (const Reply& answer : answers)
    {
        RefreshTo(Reply::Json(SignedInRecord()), LoggedIn);
        RefreshTo(answer, LoggedOut);
    }
    EXPECT_EQ(m_login->GetUserInfo().first, "Ada Lovelace");
    EXPECT_GE(CountLogLines("nebilogin response parsing failed, HTTP response "), 4u);

    // Only a confirmed logout signs out, announcing the state before the result; the data stay.
    const std::pair<Reply, Texts> cases[] = {
        {Reply::Json("{\"isLogoutSuccess\":\"no\"}"), {"logout false"}},
        {Reply::Json("{}"), {"logout false"}},
        {Reply::Json("not json"), {"logout false"}},
        {Reply::Status(404), {"logout false"}},
        {Reply::Failing(Reply::Fault::CloseWithoutAnswer), {"logout false"}},
        {Reply::Json("{\"isLogoutSuccess\":\"yes\"}"), {"timestamp cleared", "login_state LoggedOut", "logout true"}},
    };
    RefreshTo(Reply::Json(SignedInRecord()), LoggedIn);
    std::set<wxString> ids;
    for (const auto& [answer, expected] : cases)
    {
        m_signals.Clear();
        m_agent.Route(Paths::kLogout, answer);
        const wxString id = m_login->RequestLogOut();
        ids.insert(id);
        ASSERT_TRUE(m_signals.WaitForEnd(id));
        EXPECT_EQ(m_signals.Texts(), expected) << answer.body;
        EXPECT_EQ(m_signals.Events().back().requestId, id);
    }
    EXPECT_EQ(ids.size(), std::size(cases));
    EXPECT_EQ(m_login->GetLoginState(), LoggedOut);
    EXPECT_EQ(m_login->GetUserInfo().second, "ada@example.com");
    EXPECT_EQ(m_login->GetUserRole(), UserRoleAdmin);
    EXPECT_EQ(CountLogLines("nebilogout response parsing failed, HTTP response "), 2u); // "not json", 404's empty body
}

// Also: a start-up with nobody signed in is silent, and the token is asked of the agent on every call.
TEST_F(Login, InteractiveFlowsAreAdmittedOnlyInTheirState)
{
    m_agent.Route(Paths::kInvitePage, Reply::Status(500, "not json"));
    m_agent.Route(Paths::kLoginPage, Reply::Json(SignedOutRecord()));
    m_agent.Route(Paths::kSignUpPage, Reply::Json(SignedInRecord("New User", "new@example.com", "Admin")));
    Start(Reply::Json("{\"isLoginSuccess\":\"no\",\"apiKey\":\"K1\"}"));
    WaitForStartupQuery();
    EXPECT_FALSE(m_login->GetSigninTime().IsValid());
    // Logged out, and no secret sent: the key alone.
    EXPECT_EQ(m_login->GetLoginToken(), std::make_pair(std::string("K1"), std::string()));
    m_agent.Route(Paths::kLogin, Reply::Json(SignedInRecord("A", "a@b.c", "admin", "K2-ключ", "S2-секрет")));
    EXPECT_EQ(m_login->GetLoginToken(), std::make_pair(std::string("K2-ключ"), std::string("S2-секрет")));
    EXPECT_EQ(m_agent.RequestCount(Paths::kLogin), 3u);
    // A token fetch changes neither the state nor the user data.
    RunEventLoopFor(200ms);
    EXPECT_TRUE(m_signals.Texts().empty());
    EXPECT_EQ(m_login->GetLoginState(), LoggedOut);
    EXPECT_EQ(CountLogLines(" Initial login Retry attempt: "), 1u);
    m_agent.Route(Paths::kLogin, Reply::Json(SignedOutRecord()));

    // Logged out: no invitation is sent and there is nothing to log out.
    EXPECT_TRUE(m_login->RequestInviteUser());
    EXPECT_EQ(m_login->RequestLogOut(), "");
    // A declined login changes nothing.
    EXPECT_TRUE(m_login->RequestLogin());
    ASSERT_TRUE(m_agent.WaitForRequests(Paths::kLoginPage, 1));
    RunEventLoopFor(200ms);
    EXPECT_TRUE(m_signals.Texts().empty());
    // A completed sign-up signs the new user in, like a login.
    EXPECT_TRUE(m_login->RequestSignUp());
    ASSERT_TRUE(m_signals.WaitFor("login_state LoggedIn"));
    EXPECT_EQ(m_signals.Texts(),
              (Texts{"user_info New User <new@example.com>", "user_role Unknown", "login_state LoggedIn"}));

    // Logged in: only the invitation goes out, silent whatever the answer.
    m_signals.Clear();
    EXPECT_TRUE(m_login->RequestLogin());
    EXPECT_TRUE(m_login->RequestSignUp());
    EXPECT_TRUE(m_login->RequestInviteUser());
    ASSERT_TRUE(m_agent.WaitForRequests(Paths::kInvitePage, 1));
    RunEventLoopFor(300ms);
    EXPECT_EQ(m_agent.RequestCount(Paths::kLoginPage), 1u);
    EXPECT_EQ(m_agent.RequestCount(Paths::kSignUpPage), 1u);
    EXPECT_EQ(m_agent.RequestCount(Paths::kInvitePage), 1u);
    EXPECT_TRUE(m_signals.Texts().empty());
}
