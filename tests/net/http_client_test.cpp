#include "net/http_client.h"
#include "net/json_request_operation.h"
#include "platform/error.h"
#include "platform/property_list.h"
#include "support/operation_outcome.h"
#include "support/test_server.h"
#include "json/value.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qm::net;
using namespace std::chrono_literals;
using qm::platform::InvalidArgument;
using qm::test::Fault;
using qm::test::LoggedRequest;
using qm::test::Outcome;
using qm::test::waitUntil;

namespace {

// Answers "done" on every path under /api; /api/fail answers 500 and /api/slow after half a second.
struct EchoServer : qm::test::TestServer {
    EchoServer() {
        routeAll("/api/.*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("done", "text/plain");
        });
        setFault(Fault::status(500).onPath("/api/fail"));
        setFault(Fault::stall(500ms).onPath("/api/slow"));
    }
};

// Runs one operation made by the client to its end and tells what the server saw.
LoggedRequest send(HTTPClient& client, qm::test::TestServer& server, HTTPRequest request,
                   std::shared_ptr<Outcome> out = std::make_shared<Outcome>()) {
    client.enqueueHTTPRequestOperation(client.HTTPRequestOperationWithRequest(
        std::move(request), qm::test::successBlock(out), qm::test::failureBlock(out)));
    EXPECT_TRUE(out->wait());
    return server.log().last();
}

class Tagged : public HTTPRequestOperation {
public:
    static std::shared_ptr<Tagged> create(HTTPRequest r) {
        return std::shared_ptr<Tagged>(new Tagged(std::move(r)));
    }
    static bool canProcessRequest(const HTTPRequest& r) {
        return r.url.path().endsWith(QLatin1String(".tag"));
    }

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
            EXPECT_EQ(e.reason(),
                      "Invalid parameter not satisfying: method != \"GET\" && method != \"HEAD\"");
        }
    }
}

TEST(HTTPClientHeaders, AcceptLanguageStopsAfterSixEntries) {
    const QStringList seven{"en", "fr", "de", "it", "es", "nl", "sv"};
    EXPECT_EQ(HTTPClient::acceptLanguageHeader(seven),
              "en;q=1, fr;q=0.9, de;q=0.8, it;q=0.7, es;q=0.6, nl;q=0.5");
    EXPECT_EQ(HTTPClient::acceptLanguageHeader({"en-GB", "en"}), "en-GB;q=1, en;q=0.9");
    HTTPClient client(QUrl("http://example.com/"));
    EXPECT_TRUE(client.defaultValueForHeader("Accept-Language")
                    .startsWith(QLocale::system().uiLanguages().value(0).toUtf8() + ";q=1"));
    EXPECT_TRUE(client.defaultValueForHeader("User-Agent").isNull()); // no identity given
}

TEST(HTTPClientHeaders, UserAgentCarriesTheBundleVersion) {
    const qm::platform::Bundle bundle(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/Quillmoor.bundle"));
    ASSERT_FALSE(bundle.shortVersion().isEmpty());
    EchoServer server;
    HTTPClient client(server.url("/api"), ClientIdentity::fromBundle(bundle));
    const QString agent = QString::fromStdString(
        send(client, server, client.requestWithMethod("GET", "me")).header("User-Agent"));
    EXPECT_TRUE(agent.startsWith(bundle.identifier() + "/" + bundle.shortVersion() + " ("))
        << agent.toStdString();

    // The executable's name when the bundle has one, the build version without a short one.
    QTemporaryDir dir;
    qm::test::writeFile(
        dir.filePath("Contents/Info.plist"),
        qm::platform::plist::toXml(QVariantMap{{"CFBundleExecutable", "quill"}, {"CFBundleVersion", "7"}}));
    EXPECT_TRUE(HTTPClient::userAgentHeader(ClientIdentity::fromBundle(qm::platform::Bundle(dir.path())))
                    .startsWith("quill/7 ("));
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
    EXPECT_EQ(client.requestWithMethod("GET", "list", QVariantMap{}).url.toString(),
              "http://example.com/api/list?");
    EXPECT_EQ(
        client.requestWithMethod("GET", "find?", QVariantMap{{"q", "a b"}}).url.toString(QUrl::FullyEncoded),
        "http://example.com/api/find?&q=a%20b");
    EXPECT_EQ(client.requestWithMethod("DELETE", "x?y=1", QVariantMap{{"z", 2}}).url.toString(),
              "http://example.com/api/x?y=1&z=2");
    const HTTPRequest head = client.requestWithMethod("HEAD", "x", QVariantMap{{"z", 2}});
    EXPECT_FALSE(head.hasBody());
    EXPECT_TRUE(head.header("Content-Type").isNull());
}

TEST(HTTPClientRequest, BodylessPostAndPutSendNoBodyAndNoContentType) {
    EchoServer server;
    HTTPClient client(server.url("/api"));
    for (const char* method : {"POST", "PUT"}) {
        const LoggedRequest seen = send(client, server, client.requestWithMethod(method, "x"));
        EXPECT_EQ(seen.method, method);
        EXPECT_FALSE(seen.hasHeader("Content-Type")) << method << ": " << seen.header("Content-Type");
        EXPECT_TRUE(seen.body.empty());
        EXPECT_EQ(QByteArray::fromStdString(seen.header("Accept-Language")),
                  client.defaultValueForHeader("Accept-Language"));
    }
}

TEST(HTTPClientServer, ParameterEncodingsReachTheServer) {
    EchoServer server;
    HTTPClient client(server.url("/api"));
    const QVariantMap params{{"a", "1"}, {"b", "x y"}};

    LoggedRequest seen = send(client, server, client.requestWithMethod("POST", "form", params));
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(seen.body, "a=1&b=x%20y");

    client.setParameterEncoding(HTTPClient::JSONParameterEncoding);
    seen = send(client, server, client.requestWithMethod("PUT", "json", QVariantMap{{"a", "1"}}));
    EXPECT_EQ(seen.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(seen.body, "{\"a\":\"1\"}");

    client.setParameterEncoding(HTTPClient::PropertyListParameterEncoding);
    seen = send(client, server, client.requestWithMethod("PATCH", "plist", QVariantMap{{"a", "1"}}));
    EXPECT_EQ(seen.header("Content-Type"), "application/x-plist; charset=utf-8");
    EXPECT_NE(seen.body.find("<key>a</key>"), std::string::npos);
    EXPECT_NE(seen.body.find("<string>1</string>"), std::string::npos);

    seen = send(client, server, client.requestWithMethod("GET", "get", params));
    EXPECT_EQ(seen.path, "/api/get");
    EXPECT_EQ(seen.param("b"), "x y");
    EXPECT_TRUE(seen.body.empty());

    seen = send(client, server,
                client.multipartFormRequestWithMethod("POST", "upload", QVariantMap{{"a", "7"}}, nullptr));
    EXPECT_TRUE(seen.header("Content-Type").starts_with("multipart/form-data; boundary="));
    EXPECT_EQ(seen.files.find("a")->second.content, "7");
}

TEST(HTTPClientServer, BasicHeaderIsSent) {
    EchoServer server;
    HTTPClient client(server.url("/api/"));
    client.setAuthorizationHeaderWithUsername("user", "pass");
    EXPECT_EQ(send(client, server, client.requestWithMethod("GET", "me")).header("Authorization"),
              "Basic dXNlcjpwYXNz");
}

// The path the uploaders take: the registered class makes the operation, and its decoding decides.
TEST(HTTPClientDecoding, RegisteredJSONClassDecodesAndFailsOnInvalidJSON) {
    qm::test::TestServer server;
    server.routeAll("/api/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"a": [1, 2]})", "application/json");
    });
    server.setFault(Fault::malformedBody().onPath("/api/broken"));
    HTTPClient client(server.url("/api"));
    client.registerHTTPOperationClass<JSONRequestOperation>();
    client.setDefaultHeader("Accept", "application/json");

    auto good = std::make_shared<Outcome>();
    client.getPath("items", {}, qm::test::successBlock(good), qm::test::failureBlock(good));
    ASSERT_TRUE(good->wait());
    ASSERT_EQ(good->successes, 1);
    EXPECT_EQ(good->object.toMap().value("a").toList().size(), 2);

    auto broken = std::make_shared<Outcome>();
    client.postPath("broken", QVariantMap{{"k", "v"}}, qm::test::successBlock(broken),
                    qm::test::failureBlock(broken));
    ASSERT_TRUE(broken->wait());
    ASSERT_EQ(broken->failures, 1);
    EXPECT_EQ(broken->error->domain, qm::json::kErrorDomain);
}

TEST(HTTPClientOperations, FirstRegisteredClassThatClaimsTheRequestMakesIt) {
    HTTPClient client(QUrl("http://example.com/"));
    auto make = [&](const QString& path) {
        return client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", path), nullptr,
                                                      nullptr);
    };
    EXPECT_EQ(typeid(*make("a.tag")), typeid(HTTPRequestOperation));
    EXPECT_FALSE(client.registerHTTPOperationClass<QObject>());
    EXPECT_TRUE(client.registerHTTPOperationClass<Everything>());
    EXPECT_TRUE(client.registerHTTPOperationClass<Tagged>());
    EXPECT_EQ(client.registeredHTTPOperationClassNames().size(), 2);
    EXPECT_EQ(typeid(*make("a.tag")), typeid(Tagged));
    EXPECT_EQ(typeid(*make("a.txt")), typeid(Everything));
    EXPECT_TRUE(client.registerHTTPOperationClass<Everything>()); // back to the front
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
        (client.*verb)(
            "thing", QVariantMap{{"k", "v"}},
            [&](HTTPRequestOperation&, const QVariant& o) { object = o, ++successes; }, nullptr);
        ASSERT_TRUE(waitUntil([&] { return successes == 1; })) << method.constData();
        EXPECT_EQ(server.log().last().method, method.toStdString());
        EXPECT_EQ(server.log().last().path, "/api/thing");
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
