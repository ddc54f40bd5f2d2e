#include <httplib.h>

#include "loopback_server.h"
#include "net/http_client.h"
#include "platform/error.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace qm::net;
using qm::platform::InvalidArgument;
using qm::test::waitUntil;

namespace {

struct Seen {
    std::string method, path, target, contentType, body, authorization, acceptLanguage, userAgent;
    httplib::Params params;
    std::string multipartField;
};

// Records the last request it got; "/fail" answers 500, everything else 200.
class EchoServer {
public:
    EchoServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/api/slow") std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::lock_guard lock(mutex_);
            last_ = {req.method, req.path, req.target, req.get_header_value("Content-Type"), req.body,
                     req.get_header_value("Authorization"), req.get_header_value("Accept-Language"),
                     req.get_header_value("User-Agent"), req.params, {}};
            if (req.is_multipart_form_data()) last_.multipartField = req.get_file_value("a").content;
            res.status = req.path == "/api/fail" ? 500 : 200;
            res.set_content("done", "text/plain");
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Delete(".*", handler);
        server_.Patch(".*", handler);
        loop_.emplace(server_);
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(loop_->port()).arg(path));
    }
    Seen last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    httplib::Server server_;
    std::optional<qm::test::LoopbackServer> loop_;
    std::mutex mutex_;
    Seen last_;
};

struct Outcome {
    int successes = 0, failures = 0;
    long status = 0;
    QVariant object;
};

// Runs one operation to its end and reports what the server saw.
Seen send(HTTPClient& client, EchoServer& server, HTTPRequest request, Outcome* outcome = nullptr) {
    Outcome local;
    Outcome& out = outcome ? *outcome : local;
    auto op = client.HTTPRequestOperationWithRequest(
        std::move(request), [&](HTTPRequestOperation&, const QVariant& object) { out.object = object, ++out.successes; },
        [&](HTTPRequestOperation& o, const qm::platform::Error&) {
            out.status = o.response() ? o.response()->statusCode : 0;
            ++out.failures;
        });
    client.enqueueHTTPRequestOperation(op);
    EXPECT_TRUE(waitUntil([&] { return out.successes + out.failures > 0; }));
    return server.last();
}

class Tagged : public HTTPRequestOperation {
public:
    static std::shared_ptr<Tagged> create(HTTPRequest r) { return std::shared_ptr<Tagged>(new Tagged(std::move(r))); }
    static bool canProcessRequest(const HTTPRequest& r) { return r.url.path().endsWith(QLatin1String(".tag")); }

protected:
    using HTTPRequestOperation::HTTPRequestOperation;
};

class Everything : public HTTPRequestOperation {
public:
    static std::shared_ptr<Everything> create(HTTPRequest r) {
        return std::shared_ptr<Everything>(new Everything(std::move(r)));
    }

protected:
    using HTTPRequestOperation::HTTPRequestOperation;
};

} // namespace

TEST(HTTPClientCreate, BaseURLGainsTrailingSlashOnlyWithAPath) {
    EXPECT_EQ(HTTPClient(QUrl("http://example.com/api")).baseURL().toString(), "http://example.com/api/");
    EXPECT_EQ(HTTPClient(QUrl("http://example.com/api/")).baseURL().toString(), "http://example.com/api/");
    EXPECT_EQ(HTTPClient(QUrl("http://example.com")).baseURL().toString(), "http://example.com");
    HTTPClient client(QUrl("http://example.com/api"));
    EXPECT_EQ(client.requestWithMethod("GET", "items").url.toString(), "http://example.com/api/items");
    EXPECT_EQ(client.requestWithMethod("GET", "/root").url.toString(), "http://example.com/root");
}

TEST(HTTPClientCreate, RefusalsCarryTheReasonText) {
    try {
        HTTPClient client{QUrl()};
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: url");
    }
    HTTPClient client(QUrl("http://example.com/"));
    try {
        client.requestWithMethod(QByteArray(), "x");
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: method");
    }
    for (const char* method : {"GET", "HEAD"}) {
        try {
            client.multipartFormRequestWithMethod(method, "x", {}, nullptr);
            FAIL();
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: method != \"GET\" && method != \"HEAD\"");
        }
    }
}

TEST(HTTPClientHeaders, AcceptLanguageStopsAfterSixEntries) {
    const QStringList seven{"en", "fr", "de", "it", "es", "nl", "sv"};
    EXPECT_EQ(HTTPClient::acceptLanguageHeader(seven),
              "en;q=1, fr;q=0.9, de;q=0.8, it;q=0.7, es;q=0.6, nl;q=0.5");
    EXPECT_EQ(HTTPClient::acceptLanguageHeader({"en-GB", "en"}), "en-GB;q=1, en;q=0.9");
    HTTPClient client(QUrl("http://example.com/"));
    EXPECT_TRUE(client.defaultValueForHeader("Accept-Language").startsWith(
        QLocale::system().uiLanguages().value(0).toUtf8() + ";q=1"));
    EXPECT_TRUE(QRegularExpression("^[^/]+/[^ ]* \\(.+\\)$")
                    .match(QString::fromUtf8(client.defaultValueForHeader("User-Agent")))
                    .hasMatch());
}

TEST(HTTPClientHeaders, AuthorizationHeadersAndClearing) {
    HTTPClient client(QUrl("http://example.com/"));
    client.setAuthorizationHeaderWithUsername("Aladdin", "open sesame");
    EXPECT_EQ(client.defaultValueForHeader("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    client.setAuthorizationHeaderWithToken("abc");
    EXPECT_EQ(client.defaultValueForHeader("Authorization"), "Token token=\"abc\"");
    client.clearAuthorizationHeader();
    EXPECT_TRUE(client.defaultValueForHeader("Authorization").isNull());
    client.setDefaultHeader("X-Thing", "1");
    client.setDefaultHeader("X-Thing", QByteArray());
    EXPECT_TRUE(client.defaultValueForHeader("X-Thing").isNull());
}

TEST(HTTPClientRequest, QueryRulesForGetHeadDelete) {
    HTTPClient client(QUrl("http://example.com/api/"));
    EXPECT_EQ(client.requestWithMethod("GET", "list", QVariantMap{}).url.toString(), "http://example.com/api/list?");
    EXPECT_EQ(client.requestWithMethod("GET", "find?", QVariantMap{{"q", "a b"}}).url.toString(QUrl::FullyEncoded),
              "http://example.com/api/find?&q=a%20b");
    EXPECT_EQ(client.requestWithMethod("DELETE", "x?y=1", QVariantMap{{"z", 2}}).url.toString(),
              "http://example.com/api/x?y=1&z=2");
    const HTTPRequest head = client.requestWithMethod("HEAD", "x", QVariantMap{{"z", 2}});
    EXPECT_FALSE(head.hasBody());
    EXPECT_TRUE(head.header("Content-Type").isNull());
}

TEST(HTTPClientRequest, NoBodyWithoutParameters) {
    HTTPClient client(QUrl("http://example.com/"));
    const HTTPRequest post = client.requestWithMethod("POST", "x");
    EXPECT_FALSE(post.hasBody());
    EXPECT_TRUE(post.header("Content-Type").isNull());
    EXPECT_EQ(post.header("Accept-Language"), client.defaultValueForHeader("Accept-Language"));
}

TEST(HTTPClientServer, ParameterEncodingsReachTheServer) {
    EchoServer server;
    HTTPClient client(server.url("/api"));
    const QVariantMap params{{"a", "1"}, {"b", "x y"}};

    Seen seen = send(client, server, client.requestWithMethod("POST", "form", params));
    EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(seen.body, "a=1&b=x%20y");

    client.setParameterEncoding(HTTPClient::JSONParameterEncoding);
    seen = send(client, server, client.requestWithMethod("PUT", "json", QVariantMap{{"a", "1"}}));
    EXPECT_EQ(seen.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(seen.body, "{\"a\":\"1\"}");

    client.setParameterEncoding(HTTPClient::PropertyListParameterEncoding);
    seen = send(client, server, client.requestWithMethod("PATCH", "plist", QVariantMap{{"a", "1"}}));
    EXPECT_EQ(seen.contentType, "application/x-plist; charset=utf-8");
    EXPECT_NE(seen.body.find("<key>a</key>"), std::string::npos);
    EXPECT_NE(seen.body.find("<string>1</string>"), std::string::npos);

    seen = send(client, server, client.requestWithMethod("GET", "get", params));
    EXPECT_EQ(seen.path, "/api/get");
    EXPECT_EQ(seen.params.find("b")->second, "x y");
    EXPECT_TRUE(seen.body.empty());

    seen = send(client, server, client.multipartFormRequestWithMethod("POST", "upload", QVariantMap{{"a", "7"}}, nullptr));
    EXPECT_EQ(seen.contentType.rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(seen.multipartField, "7");
}

TEST(HTTPClientServer, BasicHeaderAndDefaultHeadersAreSent) {
    EchoServer server;
    HTTPClient client(server.url("/api/"));
    client.setAuthorizationHeaderWithUsername("user", "pass");
    const Seen seen = send(client, server, client.requestWithMethod("GET", "me"));
    EXPECT_EQ(seen.authorization, "Basic dXNlcjpwYXNz");
    EXPECT_EQ(QByteArray::fromStdString(seen.acceptLanguage), client.defaultValueForHeader("Accept-Language"));
    EXPECT_FALSE(seen.userAgent.empty());
}

TEST(HTTPClientOperations, FirstRegisteredClassThatClaimsTheRequestMakesIt) {
    HTTPClient client(QUrl("http://example.com/"));
    auto make = [&](const QString& path) {
        return client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", path), nullptr, nullptr);
    };
    EXPECT_EQ(typeid(*make("a.tag")), typeid(HTTPRequestOperation));
    EXPECT_FALSE(client.registerHTTPOperationClass<QObject>());
    EXPECT_TRUE(client.registerHTTPOperationClass<Everything>());
    EXPECT_TRUE(client.registerHTTPOperationClass<Tagged>());
    EXPECT_EQ(client.registeredHTTPOperationClassNames().size(), 2);
    EXPECT_EQ(typeid(*make("a.tag")), typeid(Tagged));
    EXPECT_EQ(typeid(*make("a.txt")), typeid(Everything));
    EXPECT_TRUE(client.registerHTTPOperationClass<Everything>());  // back to the front
    EXPECT_EQ(client.registeredHTTPOperationClassNames().size(), 2);
    EXPECT_EQ(typeid(*make("a.tag")), typeid(Everything));
    client.unregisterHTTPOperationClass<Everything>();
    client.unregisterHTTPOperationClass<Tagged>();
    EXPECT_EQ(typeid(*make("a.tag")), typeid(HTTPRequestOperation));
}

TEST(HTTPClientVerbs, EachVerbRunsEndToEnd) {
    EchoServer server;
    HTTPClient client(server.url("/api"));
    const std::pair<QByteArray, void (HTTPClient::*)(const QString&, const QVariant&, HTTPClient::Success,
                                                     HTTPClient::Failure)>
        verbs[] = {{"GET", &HTTPClient::getPath},
                   {"POST", &HTTPClient::postPath},
                   {"PUT", &HTTPClient::putPath},
                   {"DELETE", &HTTPClient::deletePath},
                   {"PATCH", &HTTPClient::patchPath}};
    for (const auto& [method, verb] : verbs) {
        int successes = 0;
        QVariant object;
        (client.*verb)("thing", QVariantMap{{"k", "v"}},
                       [&](HTTPRequestOperation&, const QVariant& o) { object = o, ++successes; }, nullptr);
        ASSERT_TRUE(waitUntil([&] { return successes == 1; })) << method.constData();
        EXPECT_EQ(server.last().method, method.toStdString());
        EXPECT_EQ(server.last().path, "/api/thing");
        EXPECT_EQ(object.toByteArray(), "done");
    }

    int failures = 0;
    long status = 0;
    client.getPath("fail", {}, nullptr, [&](HTTPRequestOperation& op, const qm::platform::Error&) {
        status = op.response()->statusCode;
        ++failures;
    });
    ASSERT_TRUE(waitUntil([&] { return failures == 1; }));
    EXPECT_EQ(status, 500);
}

TEST(HTTPClientVerbs, CancelAllMatchesMethodAndPath) {
    EchoServer server;
    HTTPClient client(server.url("/api/"));
    int failures = 0, code = 0;
    client.getPath("slow", {}, nullptr, [&](HTTPRequestOperation&, const qm::platform::Error& e) {
        code = e.code;
        ++failures;
    });
    client.cancelAllHTTPOperationsWithMethod("POST", "slow");
    EXPECT_EQ(client.operations().size(), 1);
    client.cancelAllHTTPOperationsWithMethod("GET", "slow");
    ASSERT_TRUE(waitUntil([&] { return failures == 1; }));
    EXPECT_EQ(code, kURLErrorCancelled);
}
