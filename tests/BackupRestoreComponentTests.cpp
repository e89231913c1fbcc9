// The backup and restore component, with agent and cloud stand-ins.

#include "AgentFixture.h"
#include "ReceivedForm.h"
#include "TestTls.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/SystemProxy.h>
#include <DorvanServices/GenericConfig.h>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <regex>
#include <set>
#include <thread>

using namespace TestSupport;

namespace
{
using Texts = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Seeds the connector's settings file before start-up, creating its folder first. The tests pass
// both valid times and texts that are no time.
void WriteStoredBackupTime(const std::string& text)
{
    wxFileName::Mkdir(UserDataDir() + "/dorvannebiconnector", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    WriteFile(UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json",
              "{\"dorvannebilastprivatebackuptime\": \"" + text + "\"}");
}

// The stored time of the last private backup, or "(none)" without the key.
std::string StoredBackupTime()
{
    std::smatch match;
    // The value is read back from the file by pattern, so the checks see what was written to disk.
    // An empty value comes back as an empty string, which differs from "(none)".
    const std::string text = ReadFile(UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json");
    return std::regex_search(text, match, std::regex("\"dorvannebilastprivatebackuptime\"\\s*:\\s*\"([^\"]*)\"")) ?
               match[1].str() :
               "(none)";
}

wxString DownloadDir()
{
    // The folder that restores download into, and where start-up looks for stale partial files.
    return GlobalUtils::GetUserDataSubDir("Backup");
}

std::string ListBody(const std::string& elements)
{
    // Wraps the elements in the answer shape of the list request. count is always 2; the list
    // cases show that it is not matched against the elements.
    return "{\"response\":" + elements + ",\"count\":2}";
}

// Copies bytes from one socket to the other until either side ends.
void Relay(Poco::Net::StreamSocket from, Poco::Net::StreamSocket to)
{
    char buffer[16384];
    try
    {
        // receiveBytes returns 0 once the peer has shut its sending side, which ends the loop.
        for (int n; (n = from.receiveBytes(buffer, sizeof buffer)) > 0;)
        {
            to.sendBytes(buffer, n);
        }
        // Passes the end on. Shutting only the sending side lets the other direction carry on
        // until it ends as well.
        to.shutdownSend();
    }
    catch (const Poco::Exception&)
    {
        // Either side broke off: so does the relay.
    }
}

// A proxy's answer to CONNECT: refused, or established and then relayed both ways.
void Tunnel(unsigned short port, bool refuse, Poco::Net::HTTPServerRequest& request,
            Poco::Net::HTTPServerResponse& response)
{
    if (refuse)
    {
        response.setStatus(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
        response.setContentLength(0);
        response.send();
        return;
    }
    // The socket is taken off the HTTP server, so that the raw bytes after CONNECT, the client's
    // TLS handshake first, can be relayed as they are.
    Poco::Net::StreamSocket client = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket();
    try
    {
        Poco::Net::StreamSocket target(Poco::Net::SocketAddress("127.0.0.1", port));
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        client.sendBytes(established.data(), static_cast<int>(established.size()));
        // One direction runs on a second thread and the other on this one. join waits for both, so
        // the sockets outlive either relay.
        std::thread back([&] { Relay(target, client); });
        Relay(client, target);
        back.join();
    }
    catch (const Poco::Exception&)
    {
        // The target cannot be reached: the client sees the connection end.
    }
}

class Backups : public AgentFixture
{
protected:
    // The cloud server uses the test TLS context, and trusting the test authority lets the
    // connector's client accept its certificate.
    Backups() : m_cloud(ServerTlsContext())
    {
        TrustTestAuthority();
        RouteHealthy(m_cloud, StandIn::Cloud);
    }

    void Start(const std::string& record = SignedInRecord(), const std::string& extraConfig = std::string())
    {
        m_agent.Route(Paths::kLogin, Reply::Json(record));
        // Extra configuration text is appended to the cloud members, which is how a case injects a
        // bad base path.
        StartConnector(CloudMembers(m_cloud) + extraConfig);
        m_backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
        // Waiting for the start-up query and then clearing the signals leaves m_signals with only
        // what the test's own calls produce.
        WaitForStartupQuery();
        m_signals.Clear();
    }

    // Every signal until the request's end, forgotten then.
    Texts Run(const wxString& requestId)
    {
        // Waits for this request's end, but returns every signal collected so far, not only those
        // of requestId.
        EXPECT_TRUE(m_signals.WaitForEnd(requestId));
        const Texts texts = m_signals.Texts();
        m_signals.Clear();
        return texts;
    }

    // The records of a list, each as "id|name|description|access".
    Texts Listed()
    {
        Run(m_backup->GetListOfBackup());
        Texts records;
        for (const DorvanNebiResource& resource : m_signals.list)
        {
            // Any access other than DorvanNebiResource::Public is shown as private.
            records.push_back(resource.GetResourceId() + "|" + resource.GetResourceName().utf8_string() + "|" +
                              resource.GetResourceDescription().utf8_string() + "|" +
                              (resource.GetAccess() == DorvanNebiResource::Public ? "public" : "private"));
        }
        return records;
    }

    wxString Archive(const std::string& content = "PK\x03\x04 settings")
    {
        // A random four-character suffix keeps archives apart, since some uploads delete their
        // file.
        const wxString path = SandboxDir() + "/settings-" + GlobalUtils::GetUUID().Left(4) + ".zip";
        WriteFile(path, content);
        return path;
    }

    LoopbackServer m_cloud;
    std::shared_ptr<BackupRestoreComponent> m_backup;
};
} // namespace

TEST_F(Backups, UploadsSendTheFormAndOnlyAnAcceptedPrivateOneRecordsItsTime)
{
    Start();
    // The length of 16 keeps the embedded NUL and the bytes after it in the content; built from
    // the literal alone, the string would stop at the NUL.
    const std::string content("PK\x03\x04\0\x01\xFF settings", 16);
    const wxString archive = Archive(content);
    // The file is gone before the host hears of the end.
    bool existedAtTheEnd = true;
    // scoped_connection disconnects the slot when the test ends, so the lambda's references to
    // locals never outlive them.
    boost::signals2::scoped_connection atTheEnd =
        m_backup->m_sigBackupStatus.connect([&](BackupRestoreComponent::BackupStatus status) {
            // Only the Finished status samples the file; every other state keeps the earlier
            // value.
            existedAtTheEnd = status.state == BackupRestoreComponent::Finished ? wxFileName::FileExists(archive) :
                                                                                  existedAtTheEnd;
        });
    // true asks for the archive to be removed once the upload has ended.
    const wxString requestId = m_backup->BackupToPrivateSpace(archive, true);
    EXPECT_EQ(Run(requestId), (Texts{"backup Started NoError", "timestamp set", "backup Finished NoError"}));
    EXPECT_FALSE(existedAtTheEnd);

    const RecordedRequest request = m_cloud.Requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.HeaderValues("Authorization"), Texts{"Bearer SECRET-5678"});
    EXPECT_EQ(request.HeaderValues("apikey"), Texts{"KEY-1234"});
    const ReceivedForm upload = ParseForm(request);
    // Fields arrive in ascending name order, as the upload form writes them from a std::map. The
    // description is sent even when it is empty.
    EXPECT_EQ(upload.fields, (Fields{{"accessibility", "private"},
                                     {"appname", "dorvan"},
                                     {"description", ""},
                                     {"keywords", "dorvan"},
                                     {"resourcename", "dorvannebiuserpersonalsetting"},
                                     {"type", "dorvannebiusersettingresource"}}));
    ASSERT_EQ(upload.files.size(), 1u);
    EXPECT_EQ(upload.files[0].name, "file");
    EXPECT_EQ(upload.files[0].fileName, wxFileName(archive).GetFullName().utf8_string());
    EXPECT_TRUE(upload.files[0].content == content);

    const wxDateTime time = m_signals.timestamp;
    // The recorded time must be recent: at most 10 seconds before now.
    EXPECT_LE((wxDateTime::Now() - time).GetSeconds().ToLong(), 10);
    const wxString kept = Archive();
    // Public, with a name and description beyond ASCII, sent as UTF-8.
    const Texts succeeded{"backup Started NoError", "backup Finished NoError"};
    // A public backup emits no timestamp signal, so the expected texts lack it.
    EXPECT_EQ(Run(m_backup->BackupToPublicSpace(kept, wxString::FromUTF8("R\xC3\xA9glages \xE2\x9C\x93"), "", false)),
              succeeded);
    // Any other access text goes out unchanged, and only "private" counts as private.
    EXPECT_EQ(Run(m_backup->Backup(kept, "Private", "mine", wxString::FromUTF8("caf\xC3\xA9"), false)), succeeded);
    // Anything but 200 failed; the file goes all the same when asked.
    m_cloud.Route(Paths::kUpload, Reply::Json("{}", 201));
    // 201 is a success code in HTTP, but here only 200 counts as accepted; the archive is still
    // removed because true was passed.
    const wxString removed = Archive();
    EXPECT_EQ(Run(m_backup->BackupToPrivateSpace(removed, true)),
              (Texts{"backup Started NoError", "request_failed RefusedByCloud 201", "backup Finished Failed"}));

    // Only an accepted private backup changes the time.
    EXPECT_EQ(m_backup->GetLastPrivateBackupTimestamp(), time);
    // The stored text is the ISO form with a T, the same form that WriteStoredBackupTime seeds.
    EXPECT_EQ(StoredBackupTime(), time.FormatISOCombined('T').utf8_string());
    const std::vector<RecordedRequest> requests = m_cloud.Requests();
    // Four uploads, one for each backup call in this test, the refused one included.
    ASSERT_EQ(requests.size(), 4u);
    const Fields publicFields = ParseForm(requests[1]).fields;
    // The fixed indices follow from name order: accessibility 0, appname 1, description 2,
    // keywords 3, resourcename 4, type 5.
    EXPECT_EQ(publicFields.at(0), Fields::value_type("accessibility", "public"));
    EXPECT_EQ(publicFields.at(2), Fields::value_type("description", ""));
    EXPECT_EQ(publicFields.at(4), Fields::value_type("resourcename", "R\xC3\xA9glages \xE2\x9C\x93"));
    const Fields otherFields = ParseForm(requests[2]).fields;
    EXPECT_EQ(otherFields.at(0), Fields::value_type("accessibility", "Private"));
    EXPECT_EQ(otherFields.at(2), Fields::value_type("description", "caf\xC3\xA9"));
    EXPECT_TRUE(wxFileName::FileExists(kept));
    EXPECT_FALSE(wxFileName::FileExists(removed));
    // Exactly one log line names the refused upload by its UTF-8 path and its status.
    EXPECT_EQ(CountLogLines("upload of " + removed.utf8_string() + " refused, status 201"), 1u);
}


// Start-up removes our own partial downloads once a day old; fresh ones and other names stay.
TEST_F(Backups, StartUpRemovesOnlyOurOwnStalePartialDownloadsAndBadArgumentsStartNothing)
{
    // Two days old, beyond the one-day age that start-up removes.
    const wxDateTime twoDaysAgo = wxDateTime::Now() - wxTimeSpan::Days(2);
    // Only eight lower-case hex digits plus .zip.part count as ours: notours1 is no hex, and the
    // .zip and .zip.part.keep names have another ending. The fresh fe5a0b1c file stays because of
    // its age.
    const std::tuple<const char*, bool, bool> files[] = {// name, old, stays
        {"0a1b2c3d.zip.part", true, false}, {"9e8f7a6b.zip.part", true, false}, {"fe5a0b1c.zip.part", false, true},
        {"notours1.zip.part", true, true},  {"0a1b2c3d.zip", true, true},       {"0a1b2c3d.zip.part.keep", true, true}};
    for (const auto& [name, old, stays] : files)
    {
        const wxString path = DownloadDir() + "/" + name;
        WriteFile(path, "partial");
        // Fresh files skip SetTimes. A failed SetTimes would void the test, hence ASSERT.
        ASSERT_TRUE(!old || wxFileName(path).SetTimes(&twoDaysAgo, &twoDaysAgo, nullptr));
    }
    Start();
    // The log line counts the removed files against the candidates: the two stale files of ours.
    EXPECT_TRUE(RunEventLoopUntil([] { return CountLogLines("2 of 2 incomplete downloads removed") == 1; }));
    for (const auto& [name, old, stays] : files)
    {
        EXPECT_EQ(wxFileName::FileExists(DownloadDir() + "/" + name), stays) << name;
    }
    EXPECT_EQ(CountLogLines("removed the incomplete download"), 2u);

    // Missing or unusable arguments start nothing.
    const wxString archive = Archive();
    DorvanNebiResource withoutId;
    withoutId.SetAccess(DorvanNebiResource::Public);
    DorvanNebiResource dotDot;
    dotDot.SetResourceId("..");
    // Each call lacks or spoils one argument: an empty path, name, access, space or id, a resource
    // without an id, or ".." as an id. An empty request id means nothing was started.
    const wxString ids[] = {m_backup->BackupToPrivateSpace("", true),
                            m_backup->BackupToPublicSpace(archive, "", "description", true),
                            m_backup->Backup(archive, "", "name", "description", true),
                            m_backup->RestoreFromPublicSpace(""), m_backup->Restore(withoutId),
                            m_backup->Restore("", "r-1"), m_backup->Delete(withoutId), m_backup->Delete("", "r-1"),
                            m_backup->Delete(dotDot)};
    for (const wxString& id : ids)
    {
        EXPECT_TRUE(id.empty()) << id;
    }
    // Ids that would reach another path than their own resource's.
    for (const char* id : {".", "..", "a/b", "../resources/x"})
    {
        EXPECT_TRUE(m_backup->RestoreFromPublicSpace(id).empty()) << id;
        EXPECT_TRUE(m_backup->Delete("public", id).empty()) << id;
    }
    // Waiting 300 ms gives any request started anyway time to reach the cloud server before the
    // checks.
    RunEventLoopFor(300ms);
    EXPECT_TRUE(m_cloud.Requests().empty());
    EXPECT_TRUE(m_signals.Texts().empty());
    EXPECT_TRUE(wxFileName::FileExists(archive));
}

// A restored archive gets its final, new name only once it is complete.
TEST_F(Backups, RestoresDownloadIntoAPartialFileAndDeletesReachTheirResource)
{
    const std::string& content = HealthyArchive();
    m_cloud.Route(Paths::kPrivateBackup,
                  Reply::Generating("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n",
                                    [&content, offset = std::size_t(0)](std::string& piece) mutable {
                                        // The archive goes out in pieces of 500 bytes every 50 ms,
                                        // so the download lasts long enough for its partial file
                                        // to be seen; an empty piece ends the body.
                                        piece = content.substr(offset, 500);
                                        offset += piece.size();
                                        return !piece.empty();
                                    },
                                    50ms));
    // The answer for "cut" breaks off before its body's end, which must be reported as
    // IncompleteAnswer and leave no file behind.
    m_cloud.Route(Paths::Resource("cut"), Reply::Failing(Reply::Fault::CutBodyShort, std::string(50000, 'x'), 20000));
    m_cloud.Route(Paths::Resource("r-2"), Reply::Status(204));
    Start();
    const wxString requestId = m_backup->RestoreFromPrivateSpace();
    Texts whileComing;
    // Polls the folder until the partial file shows, while the download is still under way.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !(whileComing = FilesIn(DownloadDir())).empty(); }));
    ASSERT_EQ(whileComing.size(), 1u);
    // The partial name is eight lower-case hex digits plus .zip.part, the pattern that start-up
    // clears.
    EXPECT_TRUE(std::regex_match(whileComing[0], std::regex("[0-9a-f]{8}\\.zip\\.part"))) << whileComing[0];

    EXPECT_EQ(Run(requestId), (Texts{"restore Started NoError", "restore Finished NoError"}));
    const wxFileName path(m_signals.restoredFile);
    // Once complete, the file keeps the same stem and drops .part.
    EXPECT_TRUE(std::regex_match(path.GetFullName().utf8_string(), std::regex("[0-9a-f]{8}\\.zip")));
    EXPECT_TRUE(ReadFile(path.GetFullPath()) == content);
    const RecordedRequest request = m_cloud.Requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.HeaderValues("Authorization"), Texts{"Bearer SECRET-5678"});
    EXPECT_EQ(request.HeaderValues("apikey"), Texts{"KEY-1234"});

    // Restores of any space, with ids as one segment; failures leave no file.
    DorvanNebiResource record;
    record.SetResourceId("42");
    record.SetAccess(DorvanNebiResource::Public);
    // Reserved characters and a letter beyond ASCII stay inside the one segment.
    const std::pair<wxString, std::string> cases[] = {
        {m_backup->Restore(record), "RefusedByCloud 404"},
        {m_backup->Restore("private", "42"), "RefusedByCloud 404"},
        {m_backup->RestoreFromPublicSpace(wxString::FromUTF8("50% off?\xC3\xA9#")), "RefusedByCloud 404"},
        {m_backup->RestoreFromPublicSpace("cut"), "IncompleteAnswer"},
    };
    for (const auto& [id, why] : cases)
    {
        EXPECT_TRUE(m_signals.WaitForEnd(id));
        EXPECT_EQ(m_signals.Texts(id),
                  (Texts{"restore Started NoError", "request_failed " + why, "restore Finished Failed"}));
    }
    // A multiset, because 42 is requested twice and the order of the requests is not relied on.
    std::multiset<std::string> targets;
    for (const RecordedRequest& request : m_cloud.Requests())
    {
        targets.insert(request.target);
    }
    EXPECT_EQ(targets, (std::multiset<std::string>{Paths::kPrivateBackup, Paths::Resource("42"),
                                                   Paths::Resource("42"), Paths::Resource("50%25%20off%3F%C3%A9%23"),
                                                   Paths::Resource("cut")}));
    // Only the first restore's file remains: the failed restores left neither a partial nor a
    // final file.
    EXPECT_EQ(FilesIn(DownloadDir()), Texts{path.GetFullName().utf8_string()});
    // The logged target ends with a slash, the form of a resource path.
    EXPECT_EQ(CountLogLines("HTTP_DOWNLOAD /api/clientapp/v1/resource/cut/ failed"), 1u);

    // Deleting succeeds only with 200.
    m_signals.Clear();
    record.SetResourceId("r-1");
    EXPECT_EQ(Run(m_backup->Delete(record)), Texts{"delete r-1 true"});
    // 204 is refused like any status other than 200.
    EXPECT_EQ(Run(m_backup->Delete("public", "r-2")), (Texts{"request_failed RefusedByCloud 204", "delete r-2 false"}));
    EXPECT_EQ(Run(m_backup->Delete("private", "r-3")), (Texts{"request_failed RefusedByCloud 404", "delete r-3 false"}));
    // Index 5: the five restore requests come first, then the three deletes in call order. Each
    // delete goes to the fixed resource path, not a path with the id.
    const RecordedRequest removal = m_cloud.Requests().at(5);
    EXPECT_EQ(removal.method, "DELETE");
    EXPECT_EQ(removal.target, Paths::kResource);
    EXPECT_EQ(removal.HeaderValues("Authorization"), Texts{"Bearer SECRET-5678"});
    // Five restores plus three deletes.
    EXPECT_EQ(m_cloud.Requests().size(), 8u);
}

TEST_F(Backups, ListDeliversEveryRecordInOrderOrNoneFromAnUnusableAnswer)
{
    m_cloud.Route(Paths::kList, Reply::Json(ListBody(R"([{"resourceid":"r-1","resourcename":"Mine","description":"",
                                                           "accessibility":"public"},
                                                          {"resourceid":42,"resourcename":"R\u00e9glages",
                                                           "description":"d\u00e9j\u00e0","extra":true}])")));
    Start();
    EXPECT_EQ(Listed(), (Texts{"r-1|Mine||public", "42|R\xC3\xA9glages|d\xC3\xA9j\xC3\xA0|private"}));
    const RecordedRequest request = m_cloud.Requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, Paths::kList);
    EXPECT_EQ(request.HeaderValues("apikey"), Texts{"KEY-1234"});

    // Members in name order; only exactly "public" is public; true as an id is its text.
    m_cloud.Route(Paths::kList, Reply::Json(ListBody(R"({"b":{"resourceid":"B","resourcename":"b","description":"",
                                                               "accessibility":"public"},
                                                          "a":{"resourceid":true,"resourcename":"a","description":"",
                                                               "accessibility":"Public"}})")));
    // An object of records is read in member-name order, a before b, and "Public" with a capital
    // letter is not public.
    EXPECT_EQ(Listed(), (Texts{"true|a||private", "B|b||public"}));

    // Any unusable answer delivers an empty list.
    const std::string r = "{\"resourceid\":\"r\",\"resourcename\":\"n\",\"description\":\"\"}";
    // An empty array, a missing response and a null response give an empty list with no failure. A
    // top-level array, truncated JSON, a record without a name, a name or id of the wrong type, or
    // a bare string fail as UnreadableAnswer.
    const std::pair<Reply, const char*> answers[] = {
        {Reply::Json(ListBody("[]")), nullptr}, // nothing stored: no failure
        {Reply::Json("{\"count\":0}"), nullptr},
        {Reply::Json("{\"response\":null}"), nullptr},
        {Reply::Json("[" + r + "]"), "UnreadableAnswer"},
        {Reply::Json("{\"response\":[" + r + ","), "UnreadableAnswer"},
        {Reply::Json("this is no JSON"), "UnreadableAnswer"},
        {Reply::Json(ListBody("[" + r + ",{\"resourceid\":\"s\",\"description\":\"\"}]")), "UnreadableAnswer"},
        {Reply::Json(ListBody("[{\"resourceid\":\"r\",\"resourcename\":7,\"description\":\"\"}]")), "UnreadableAnswer"},
        {Reply::Json(ListBody("[{\"resourceid\":[1],\"resourcename\":\"n\",\"description\":\"\"}]")), "UnreadableAnswer"},
        {Reply::Json(ListBody("[\"r\"]")), "UnreadableAnswer"},
        {Reply::Json(ListBody("[" + r + "]"), 401), "RefusedByCloud 401"},
        {Reply::Failing(Reply::Fault::CloseWithoutAnswer), "IncompleteAnswer"},
        {Reply::Failing(Reply::Fault::CutBodyShort, ListBody("[" + r + "]"), 30), "IncompleteAnswer"},
    };
    for (const auto& [answer, why] : answers)
    {
        m_cloud.Route(Paths::kList, answer);
        // A case with a reason expects its failure signal before the empty list; one without
        // expects the empty list alone.
        const Texts expected = why ? Texts{std::string("request_failed ") + why, "list 0"} : Texts{"list 0"};
        EXPECT_EQ(Run(m_backup->GetListOfBackup()), expected) << answer.body;
    }
    // Ten log lines, one for each of the ten failing cases; the three cases without failure log
    // nothing.
    EXPECT_EQ(CountLogLines("list of backups "), 10u);
}

// A credential that would break the header, a base path that is no URI path: each request still ends.
class BrokenStart : public Backups, public testing::WithParamInterface<std::pair<std::string, std::string>>
{
};

TEST_P(BrokenStart, EveryOperationEndsInItsFailureSignals)
{
    // Each parameter pair gives the login record and extra configuration text that break every
    // request before it goes out.
    Start(GetParam().first, GetParam().second);
    EXPECT_EQ(Run(m_backup->BackupToPrivateSpace(Archive(), false)),
              (Texts{"backup Started NoError", "request_failed InvalidArgument", "backup Finished Failed"}));
    EXPECT_EQ(Run(m_backup->RestoreFromPrivateSpace()),
              (Texts{"restore Started NoError", "request_failed InvalidArgument", "restore Finished Failed"}));
    EXPECT_EQ(Run(m_backup->GetListOfBackup()), (Texts{"request_failed InvalidArgument", "list 0"}));
    EXPECT_EQ(Run(m_backup->Delete("public", "r-1")), (Texts{"request_failed InvalidArgument", "delete r-1 false"}));
    // Every operation fails before sending, so the cloud server records nothing.
    EXPECT_TRUE(m_cloud.Requests().empty()) << "a request went out";
}

INSTANTIATE_TEST_SUITE_P(
    Backups, BrokenStart,
    testing::Values(std::make_pair(SignedInRecord("Ada", "ada@example.com", "admin", "KEY", "S\\r\\nX-Injected: yes"),
                                   std::string()),
                    std::make_pair(SignedInRecord(), std::string(", \"nebiclientappapiversion\": \"/api%zz\""))));

TEST_F(Backups, StoredTimeIsClearedByALogoutWhileInitialized)
{
    // Seeded before start, so signing in must read the stored time without emitting a timestamp
    // signal.
    WriteStoredBackupTime("2023-05-04T10:11:12");
    Start();
    EXPECT_EQ(m_signals.Count("timestamp"), 0u) << "signing in changed the time";
    EXPECT_EQ(m_backup->GetLastPrivateBackupTimestamp(), wxDateTime(4, wxDateTime::May, 2023, 10, 11, 12));
    auto login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
    // Signed out, then in again: only the change to signed out clears the time.
    auto cycle = [&] {
        m_signals.Clear();
        for (const bool signedIn : {false, true})
        {
            m_agent.Route(Paths::kLogin, Reply::Json(signedIn ? SignedInRecord() : SignedOutRecord()));
            login->RefreshLoginState();
            EXPECT_TRUE(m_signals.WaitFor(signedIn ? "login_state LoggedIn" : "login_state LoggedOut"));
        }
        RunEventLoopFor(100ms);
        return m_signals.Count("timestamp cleared");
    };
    EXPECT_EQ(cycle(), 1u);
    EXPECT_FALSE(m_backup->GetLastPrivateBackupTimestamp().IsValid());
    EXPECT_EQ(StoredBackupTime(), "");
    // A second initialization adds a second reaction to login changes, so a single sign-out now
    // clears twice.
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    EXPECT_EQ(cycle(), 2u);
    // Uninitialize ends the later connection only.
    DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
    EXPECT_EQ(cycle(), 1u);
}

// Signed out: stored text that is no time reads as none; requests still go out.
TEST_F(Backups, SignedOutStoredTextThatIsNoTimeReadsAsNoneAndRequestsGoOut)
{
    // A 401 while signed out is reported as NotSignedIn, not RefusedByCloud.
    m_cloud.Route(Paths::kList, Reply::Json("{\"error\":\"unauthorized\"}", 401));
    WriteStoredBackupTime("yesterday");
    Start(SignedOutRecord());
    EXPECT_EQ(Run(m_backup->GetListOfBackup()), (Texts{"request_failed NotSignedIn 401", "list 0"}));
    const RecordedRequest request = m_cloud.Requests().at(0);
    ASSERT_EQ(request.HeaderValues("Authorization").size(), 1u);
    // Signed out, the field still goes out with the scheme and no credential; trim allows for the
    // space left after it.
    EXPECT_EQ(Poco::trim(request.HeaderValues("Authorization")[0]), "Bearer");
    EXPECT_EQ(request.HeaderValues("apikey"), Texts{""});
    EXPECT_FALSE(m_backup->GetLastPrivateBackupTimestamp().IsValid());
    // Stored text that is no time reads as invalid but stays in the file unchanged.
    EXPECT_EQ(StoredBackupTime(), "yesterday");

    auto config = DorvanNebiConnector::GetInstance()->GetConfig();
    // An empty text, an impossible date, a space instead of T, an hour of 25 and trailing text all
    // read as no time.
    for (const char* text : {"", "2023-02-30T10:11:12", "2023-05-04 10:11:12", "2023-05-04T25:00:00",
                             "2023-05-04T10:11:12 and more"})
    {
        config->SetValue<wxString>("dorvannebilastprivatebackuptime", text);
        EXPECT_FALSE(m_backup->GetLastPrivateBackupTimestamp().IsValid()) << text;
    }
    config->SetValue<wxString>("dorvannebilastprivatebackuptime", "2024-01-02T03:04:05");
    EXPECT_EQ(m_backup->GetLastPrivateBackupTimestamp(), wxDateTime(2, wxDateTime::Jan, 2024, 3, 4, 5));
    // Cached from now on.
    config->SetValue<wxString>("dorvannebilastprivatebackuptime", "2025-01-01T00:00:00");
    EXPECT_EQ(m_backup->GetLastPrivateBackupTimestamp(), wxDateTime(2, wxDateTime::Jan, 2024, 3, 4, 5));
}

// The cloud goes through the system's proxy (with its address's credentials) unless exempted.
TEST_F(Backups, CloudRequestsGoThroughTheSystemProxyUnlessExempted)
{
    LoopbackServer proxy;
    Start();
    // The proxy listens on loopback; each case prefixes this address with a scheme and,
    // optionally, credentials.
    const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
    // POCO reads "CONNECT localhost:port" as a scheme and a path: the port.
    const std::string tunnel = std::to_string(m_cloud.Port());
    // Proxy, exemptions, refusal, the authorization in every CONNECT (nullptr: no CONNECT).
    const std::tuple<const char*, const char*, bool, const char*> cases[] = {
        // "ada" and "p@ss:word", percent-encoded in the address.
        {"http://ada:p%40ss%3Aword@", "example.com, .other.org 10.0.0.0/8 127.0.0.1", false, "Basic YWRhOnBAc3M6d29yZA=="},
        {"", "other.org,LOCALHOST:443", false, nullptr},
        {"", "", true, ""},
    };
    for (const auto& [proxyPrefix, noProxy, refuse, authorization] : cases)
    {
        SCOPED_TRACE(std::string(proxyPrefix) + " / " + noProxy);
        // CONNECTs are routed by the port text, the form in which POCO reads their target.
        proxy.RouteRaw(tunnel, [this, refuse = refuse](auto& request, auto& response) {
            Tunnel(m_cloud.Port(), refuse, request, response);
        });
        // Counting from here, so the CONNECTs of earlier cases are not counted again.
        const std::size_t before = proxy.Requests().size();
        const std::string proxyAddress = proxyPrefix + address;
#ifdef _WIN32
        ASSERT_TRUE(SystemProxy::UseProxy(proxyAddress, noProxy));
#else
        // Upper-case names when the lower-case ones are not set.
        wxUnsetEnv("https_proxy");
        // The lower-case variable is unset so that the upper-case one takes effect.
        wxSetEnv("HTTPS_PROXY", wxString::FromUTF8(proxyAddress));
        wxSetEnv("no_proxy", noProxy);
        ASSERT_TRUE(SystemProxy::UseSystemProxy());
#endif
        const std::string failed = "request_failed CloudUnreachable";
        // An exempted cloud is reached directly and succeeds without a CONNECT; a refused tunnel
        // fails every request as CloudUnreachable.
        EXPECT_EQ(Run(m_backup->BackupToPrivateSpace(Archive(), false)),
                  (refuse ? Texts{"backup Started NoError", failed, "backup Finished Failed"} :
                              Texts{"backup Started NoError", "timestamp set", "backup Finished NoError"}));
        EXPECT_EQ(Run(m_backup->GetListOfBackup()), (refuse ? Texts{failed, "list 0"} : Texts{"list 1"}));
        EXPECT_EQ(Run(m_backup->RestoreFromPrivateSpace()),
                  (refuse ? Texts{"restore Started NoError", failed, "restore Finished Failed"} :
                              Texts{"restore Started NoError", "restore Finished NoError"}));
        const std::vector<RecordedRequest> requests = proxy.Requests();
        // Three CONNECTs when proxied, one per request, since each request opens its own session.
        EXPECT_EQ(requests.size() - before, authorization ? 3u : 0u);
        for (std::size_t i = before; i < requests.size(); ++i)
        {
            EXPECT_EQ(requests[i].method + " " + requests[i].target, "CONNECT localhost:" + tunnel);
            // An empty expected authorization means a CONNECT that carries no Proxy-Authorization
            // field.
            EXPECT_EQ(requests[i].HeaderValues("Proxy-Authorization"), *authorization ? Texts{authorization} : Texts{});
        }
    }
    // Neither the decoded nor the percent-encoded password may appear in the log.
    EXPECT_EQ(LogText().find("p@ss"), std::string::npos);
    EXPECT_EQ(LogText().find("p%40ss"), std::string::npos);
}
