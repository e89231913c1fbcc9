// The cloud REST clients against HTTPS stand-ins: requests, answers, broken exchanges.

#include "LoopbackServer.h"
#include "ReceivedForm.h"
#include "SignalRecorder.h"
#include "TestHost.h"
#include "TestTls.h"

#include <DorvanNebiConnector/DorvanNebiHTTPSDeleteRestClient.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSGetClientForDownload.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSGetRestClient.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSPostRestClient.h>

#include <CoreServices/GlobalUtils.h>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <regex>
#include <set>

using namespace TestSupport;

namespace
{
using Headers = std::map<std::string, std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

Poco::URI CloudUri(unsigned short port, const std::string& pathAndQuery, const std::string& host = "localhost",
                   const std::string& scheme = "https")
{
    return Poco::URI(scheme + "://" + host + ":" + std::to_string(port) + pathAndQuery);
}

// Deterministic binary content. For example, i=7 gives 7*131 + 7/7 = 918, and 918 & 0xFF = 150.
// The first byte is zero, so any text-style handling that stops at NUL or rewrites bytes would
// change it.
std::string TestContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return content;
}

// Sends bytes on the bare connection, then a TLS close_notify when clean, else a dropped TCP connection.
LoopbackServer::RawHandler AnswerRaw(const std::string& bytes, bool clean = true)
{
    return [bytes, clean](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
        // Detaching takes the connection away from the HTTP server, so only the handler's raw
        // bytes go out and the server adds no response of its own.
        Poco::Net::StreamSocket socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket();
        try
        {
            // sendBytes may send fewer bytes than asked for, so the loop advances by what was
            // actually sent until all bytes are out.
            for (std::size_t sent = 0; sent < bytes.size();)
            {
                sent += static_cast<std::size_t>(
                    socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent)));
            }
            clean ? socket.shutdown() : Poco::Net::SecureStreamSocket(socket).abort();
        }
        catch (const Poco::Exception&)
        {
            // The client went away first.
        }
        // The socket is closed on both paths, including after the client has already gone away.
        socket.close();
    };
}

// The download client's target directory. The download test checks that archives land here and
// that nothing else is left behind.
wxString DownloadDir()
{
    return GlobalUtils::GetUserDataSubDir("Backup");
}

class CloudClient : public ::testing::Test
{
protected:
    CloudClient() : m_cloud(ServerTlsContext()) { TrustTestAuthority(); }

    Poco::URI Uri(const std::string& pathAndQuery) const { return CloudUri(m_cloud.Port(), pathAndQuery); }

    // Downloads target; the client is kept for its fields.
    bool Download(const std::string& target)
    {
        // Each call replaces the previous client, so m_download always refers to the latest
        // download.
        m_download = std::make_shared<DorvanNebiHTTPSGetClientForDownload>(Uri(target), Headers());
        return m_download->SendRequest();
    }

    LoopbackServer m_cloud;
    std::shared_ptr<DorvanNebiHTTPSGetClientForDownload> m_download;
};
} // namespace

// The caller's fields go out once each, in byte order; an empty target is "/"; TLS stays on.
TEST_F(CloudClient, GetSendsTheTargetAndTheCallersFieldsAndKeepsTheAnswer)
{
    m_cloud.Route("/api/items", Reply::Json("{\"response\":[1,2]}"));
    // Both routes return the same body, so every case below can check one answer.
    m_cloud.Route("/", Reply::Json("{\"response\":[1,2]}"));
    // Each case holds the URI, the caller's headers, the expected request target and the expected
    // caller fields. std::map orders names by byte, so "Authorization" < "X-Trace" < "apikey". An
    // empty path must arrive as "/". An http URI with an address host must still be answered by
    // this TLS-only server.
    const std::tuple<Poco::URI, Headers, std::string, std::vector<std::string>> cases[] = {
        {Uri("/api/items?page=2"), {{"apikey", "K"}, {"Authorization", "Bearer S"}, {"X-Trace", "7"}},
         "/api/items?page=2", {"Authorization: Bearer S", "X-Trace: 7", "apikey: K"}},
        {Uri(""), {}, "/", {}},
        {CloudUri(m_cloud.Port(), "/api/items", "127.0.0.1", "http"), {}, "/api/items", {}},
    };
    for (const auto& [uri, headers, target, fields] : cases)
    {
        auto client = std::make_shared<DorvanNebiHTTPSGetRestClient>(uri, headers);
        ASSERT_TRUE(client->SendRequest()) << target;
        EXPECT_EQ(client->m_response.getStatus(), 200);
        EXPECT_EQ(client->m_responseBody, "{\"response\":[1,2]}");
        // The last recorded request is the one this case just sent.
        const RecordedRequest request = m_cloud.Requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, target);
        std::vector<std::string> callers;
        for (const auto& [name, value] : request.headers)
        {
            // Host and Connection are skipped so that only the fields the caller passed are
            // compared.
            if (name != "Host" && name != "Connection")
            {
                callers.push_back(name + ": " + value);
            }
        }
        EXPECT_EQ(callers, fields) << target;
    }
}

// Any status is an answer, unlogged; a 204 is whole with its header while the connection stays open.
TEST_F(CloudClient, AnyStatusIsAnAnswerAndFailedExchangesReturnFalseWithTheirReason)
{
    m_cloud.Route("/api/items", Reply::Status(500, "oops"));
    // The server sends only the 204 status line and its blank line, then keeps the connection
    // open. SendRequest must finish on the header alone rather than wait for the close.
    m_cloud.Route("/api/items/8/", Reply::Generating("HTTP/1.1 204 No Content\r\n\r\n", [](std::string& piece) {
        piece.clear();
        return true;
    }, 5s));
    auto get = std::make_shared<DorvanNebiHTTPSGetRestClient>(Uri("/api/items"), Headers());
    ASSERT_TRUE(get->SendRequest());
    EXPECT_EQ(get->m_response.getStatus(), 500);
    EXPECT_EQ(get->m_responseBody, "oops");
    auto noContent = std::make_shared<DorvanNebiHTTPSDeleteRestClient>(Uri("/api/items/8/"), Headers());
    ASSERT_TRUE(noContent->SendRequest());
    EXPECT_EQ(noContent->m_response.getStatus(), 204);
    // Neither the 500 nor the 204 produced any "HTTP_" log line, since a status of any kind counts
    // as an answer.
    EXPECT_EQ(CountLogLines("HTTP_"), 0u);

    // Each failure: false, its reason, one log line, and nothing sent to an untrusted server.
    LoopbackServer gone;
    // A port is taken from a server that is then stopped, so nothing listens there when the client
    // connects.
    const unsigned short closed = gone.Port();
    gone.Stop();
    LoopbackServer selfSigned(ServerTlsContext(ServerCertificate::SelfSigned));
    LoopbackServer otherHost(ServerTlsContext(ServerCertificate::OtherHost));
    m_cloud.Route("/garbage", Reply::Failing(Reply::Fault::NotHttp, "junk"));
    m_cloud.Route("/silent", Reply::Failing(Reply::Fault::CloseWithoutAnswer));
    m_cloud.Route("/x", Reply::Json("{}"));
    using Kind = DorvanNebiFailure::Kind;
    const std::tuple<Poco::URI, Headers, Kind> cases[] = {
        {CloudUri(closed, "/gone"), {}, Kind::CloudUnreachable},
        {Uri("/garbage"), {}, Kind::IncompleteAnswer},
        {Uri("/silent"), {}, Kind::IncompleteAnswer},
        {CloudUri(selfSigned.Port(), "/secret"), {{"apikey", "K"}}, Kind::CertificateRejected},
        {CloudUri(otherHost.Port(), "/secret"), {{"apikey", "K"}}, Kind::CertificateRejected},
        {Uri("/x"), {{"Authorization", "Bearer S\r\nX-Injected: 1"}}, Kind::InvalidArgument},
        {Uri("/x"), {{"apikey", std::string("K\0L", 3)}}, Kind::InvalidArgument},
        {Uri("/x"), {{"api key", "K"}}, Kind::InvalidArgument},
    };
    for (const auto& [uri, headers, kind] : cases)
    {
        // The count is taken before each case because paths repeat ("/secret" twice, "/x" three
        // times), so each case must add exactly one line.
        const std::size_t logLines = CountLogLines("HTTP_GET " + uri.getPath() + " failed, message ");
        auto client = std::make_shared<DorvanNebiHTTPSGetRestClient>(uri, headers);
        EXPECT_FALSE(client->SendRequest()) << uri.toString();
        EXPECT_TRUE(client->m_responseBody.empty());
        EXPECT_EQ(FailureKindName(client->m_failure.kind), FailureKindName(kind)) << uri.toString();
        EXPECT_EQ(CountLogLines("HTTP_GET " + uri.getPath() + " failed, message "), logLines + 1) << uri.toString();
    }
    // DELETE failures are logged under their own HTTP_DELETE prefix.
    auto remove = std::make_shared<DorvanNebiHTTPSDeleteRestClient>(CloudUri(closed, "/gone/1/"), Headers());
    EXPECT_FALSE(remove->SendRequest());
    EXPECT_EQ(CountLogLines("HTTP_DELETE /gone/1/ failed, message "), 1u);
    EXPECT_TRUE(selfSigned.Requests().empty() && otherHost.Requests().empty());
    EXPECT_EQ(m_cloud.RequestCount("/x"), 0u);
}

TEST_F(CloudClient, PostStreamsTheFieldsInNameOrderThenTheFileInAChunkedBody)
{
    m_cloud.Route("/resource", Reply::Json("{\"resourceid\":\"r1\"}"));
    // A space in the file name checks that the name arrives unchanged in the part.
    const wxString file = SandboxDir() + "/settings archive.zip";
    const std::string content = TestContent(300000);
    WriteFile(file, content);
    const DorvanNebiHTTPSPostRestClient::FormFields fields{
        {"type", "t"}, {"accessibility", "private"}, {"description", "caf\xC3\xA9"}, {"appname", "dorvan"}};
    auto client = std::make_shared<DorvanNebiHTTPSPostRestClient>(Uri("/resource"), Headers{{"apikey", "K"}}, fields,
                                                                  file);
    ASSERT_TRUE(client->SendRequest());
    EXPECT_EQ(client->m_response.getStatus(), 200);
    EXPECT_EQ(client->m_responseBody, "{\"resourceid\":\"r1\"}");

    const RecordedRequest request = m_cloud.Requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.chunked);
    EXPECT_FALSE(request.hasContentLength);
    EXPECT_EQ(request.HeaderValues("apikey"), std::vector<std::string>{"K"});
    EXPECT_EQ(request.HeaderValues("Content-Type").at(0).rfind("multipart/form-data; boundary=", 0), 0u);
    const ReceivedForm form = ParseForm(request);
    EXPECT_EQ(form.fields,
              (Fields{{"accessibility", "private"}, {"appname", "dorvan"}, {"description", "caf\xC3\xA9"}, {"type", "t"}}));
    ASSERT_EQ(form.files.size(), 1u);
    EXPECT_EQ(form.files[0].name, "file");
    EXPECT_EQ(form.files[0].fileName, "settings archive.zip");
    // Compared with == rather than EXPECT_EQ, so a mismatch does not print two 300000-byte
    // strings.
    EXPECT_TRUE(form.files[0].content == content) << "the file arrived altered";
    // The fields come before the file in the body itself.
    EXPECT_LT(request.body.find("name=\"type\""), request.body.find("name=\"file\""));

    // Without a file, the fields alone.
    auto fieldsOnly = std::make_shared<DorvanNebiHTTPSPostRestClient>(
        Uri("/resource"), Headers(), DorvanNebiHTTPSPostRestClient::FormFields{{"a", "1"}}, wxString());
    ASSERT_TRUE(fieldsOnly->SendRequest());
    const ReceivedForm alone = ParseForm(m_cloud.Requests().at(1));
    EXPECT_EQ(alone.fields, (Fields{{"a", "1"}}));
    EXPECT_TRUE(alone.files.empty());

    // A file that cannot be read whole never gives a complete form.
    std::vector<wxString> unreadable{SandboxDir() + "/missing.zip", SandboxDir()};
#ifdef __linux__
    // Opens, but every read fails (EIO): the part would silently go out empty.
    unreadable.push_back("/proc/self/mem");
#endif
    for (const wxString& path : unreadable)
    {
        auto client = std::make_shared<DorvanNebiHTTPSPostRestClient>(
            Uri("/resource"), Headers(), DorvanNebiHTTPSPostRestClient::FormFields{{"type", "t"}}, path);
        EXPECT_FALSE(client->SendRequest()) << path;
        EXPECT_EQ(FailureKindName(client->m_failure.kind), "LocalFile") << path;
    }
    // Each unreadable path adds exactly one log line.
    EXPECT_EQ(CountLogLines("HTTP_POST /resource failed, message "), unreadable.size());
    // Whatever reached the server is no complete form: no closing delimiter.
    const std::vector<RecordedRequest> requests = m_cloud.Requests();
    // Requests 0 and 1 are the two complete forms. Whatever arrived after them came from the
    // failed posts, and a path that never opened may have sent nothing.
    for (auto broken = requests.begin() + 2; broken < requests.end(); ++broken)
    {
        const std::string contentType = broken->HeaderValues("Content-Type").at(0);
        // The boundary starts 9 characters after "boundary=". A finished multipart body ends with
        // the boundary followed by "--", so its absence means the form was never closed.
        const std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
        EXPECT_EQ(broken->body.find(boundary + "--"), std::string::npos);
    }
}

// A whole body goes into a new archive file; a refused download fails quietly, a broken one
// with a log line; neither leaves any file.
TEST_F(CloudClient, DownloadsTheWholeBodyIntoANewArchiveFileOrFailAndLeaveNoFile)
{
    const std::string header = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = header + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string part(5000, 'x');
    m_cloud.Route("/missing", Reply::Json("{\"error\":\"not found\"}", 404));
    m_cloud.Route("/moved", Reply::Status(204));
    m_cloud.Route("/silent", Reply::Failing(Reply::Fault::CloseWithoutAnswer));
    // Hex 1388 is 5000, the size of part, so "/no-last-chunk" lacks only the final zero chunk. Hex
    // 2710 is 10000, which promises more than is sent. "/overlong-chunk" declares 2 bytes but
    // sends 3. The "/huge-size" chunk size does not fit in 64 bits. "/no-close-notify" drops TCP
    // instead of closing TLS, so the end of the body cannot be trusted.
    const std::tuple<const char*, std::string, bool> raw[] = {
        {"/short", header + "Content-Length: 10000\r\n\r\n" + part, true},
        {"/no-last-chunk", chunked + "1388\r\n" + part + "\r\n", true},
        {"/inside-a-chunk", chunked + "2710\r\n" + part, true},
        {"/bad-size", chunked + "zz\r\nabc\r\n0\r\n\r\n", true},
        {"/overlong-chunk", chunked + "2\r\nabc\r\n0\r\n\r\n", true},
        {"/huge-size", chunked + "1FFFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n", true},
        {"/no-close-notify", header + "Connection: close\r\n\r\n" + part, false},
        {"/gzip", header + "Transfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + part, true},
        {"/bad-length", header + "Content-Length: 12abc\r\n\r\n" + part, true},
        {"/two-lengths", header + "Content-Length: 5000\r\nContent-Length: 4000\r\n\r\n" + part, true},
    };
    // The 404 and the 204 are refusals that fail without a log line. The silent close and every
    // raw case must log exactly once.
    std::vector<std::pair<std::string, std::size_t>> cases{{"/missing", 0}, {"/moved", 0}, {"/silent", 1}};
    for (const auto& [target, answer, clean] : raw)
    {
        m_cloud.RouteRaw(target, AnswerRaw(answer, clean));
        cases.emplace_back(target, 1);
    }
    for (const auto& [target, logLines] : cases)
    {
        EXPECT_FALSE(Download(target)) << target;
        EXPECT_TRUE(m_download->m_downloadedFilePath.empty()) << target;
        EXPECT_EQ(CountLogLines("HTTP_DOWNLOAD " + target + " failed, message "), logLines) << target;
    }
    EXPECT_TRUE(FilesIn(DownloadDir()).empty());

    const std::string content = TestContent(200000);
    m_cloud.Route("/fixed", Reply::Status(200, content));
    // The chunk size is the content length in hex, followed by the terminating zero chunk.
    m_cloud.RouteRaw("/chunked", AnswerRaw(chunked + Poco::NumberFormatter::formatHex(content.size()) + "\r\n" +
                                           content + "\r\n0\r\n\r\n"));
    m_cloud.RouteRaw("/closed", AnswerRaw(header + "Connection: close\r\n\r\n" + content));
    // Several chunks, an extension, a size in upper case, a trailer field.
    m_cloud.RouteRaw("/pieces", AnswerRaw(chunked + "5;name=value\r\nhello\r\n1 \r\n,\r\nA\r\n world, an\r\n"
                                          "3\r\nd a\r\n0\r\nX-Checksum: 1\r\n\r\n"));
    m_cloud.Route("/empty", Reply::Status(200));

    std::set<wxString> paths;
    const std::pair<const char*, std::string> wholes[] = {
        {"/fixed", content}, {"/chunked", content}, {"/closed", content}, {"/pieces", "hello, world, and a"}, {"/empty", ""}};
    for (const auto& [target, expected] : wholes)
    {
        ASSERT_TRUE(Download(target)) << target;
        const wxFileName path(m_download->m_downloadedFilePath);
        // The file name must be eight lowercase hex digits followed by .zip.
        EXPECT_TRUE(std::regex_match(path.GetFullName().utf8_string(), std::regex("[0-9a-f]{8}\\.zip")));
        EXPECT_EQ(path.GetPath(), wxFileName(DownloadDir(), wxEmptyString).GetPath());
        EXPECT_TRUE(ReadFile(path.GetFullPath()) == expected) << target;
        paths.insert(path.GetFullPath());
    }
    // The number of distinct paths must equal the number of downloads, so each download got its
    // own new file.
    EXPECT_EQ(paths.size(), std::size(wholes)) << "two downloads went into one file";
    EXPECT_EQ(FilesIn(DownloadDir()).size(), std::size(wholes)) << "something besides the archives was left";
    // Only the failed raw cases and "/silent" were logged, so no successful download added a line.
    EXPECT_EQ(CountLogLines("HTTP_DOWNLOAD"), std::size(raw) + 1) << "a download that worked was logged";
}
