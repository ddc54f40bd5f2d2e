#include "cli_test_support.h"
#include "support/real_servers.h"

#include "cli/exit_status.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace qm::test::cli {
namespace {

using Behaviour = AutoUploaderClass::Behaviour;

class SmtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString problem = sink.start(cli.path(QStringLiteral("received")));
        // Never a skip: without the server this test has not shown anything.
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    }

    CliRunner cli;
    SmtpSink sink;
};

TEST_F(SmtpTest, TheReceivedMessageHasTheKeptAttachmentsByteForByteAndNoHiddenOnes) {
    auto& service = cli.linkService(Behaviour::Link);
    cli.setThreshold(0.0005, /*perFile=*/true); // data.bin moves to the cloud, report.pdf stays
    EXPECT_EQ(
        cli.run({QStringLiteral("send"), QStringLiteral("--answer"), QStringLiteral("upload"),
                 QStringLiteral("--smtp"), sink.url(), fixturePath(QStringLiteral("html_attachments.eml"))}),
        qm::cli::ExitSent)
        << cli.err().toStdString();
    EXPECT_EQ(service.uploaded, QStringList{QStringLiteral("data.bin")});
    EXPECT_TRUE(cli.err().contains(QStringLiteral("submitted to ") + sink.url()));
    ASSERT_EQ(sink.received(), 1);

    const ParsedMessage message = parseMessageFile(sink.messagePath(1));
    ASSERT_TRUE(message.valid);
    EXPECT_EQ(message.headers.value(QStringLiteral("subject")), QStringLiteral("Quarterly report"));
    EXPECT_FALSE(message.headers.contains(QStringLiteral("bcc")));
    EXPECT_EQ(message.attachmentNames(), QStringList{QStringLiteral("report.pdf")});
    EXPECT_EQ(message.attachments.first().bytes, fixturePdf());
    EXPECT_EQ(message.attachments.first().mimeType, QStringLiteral("application/pdf"));
    EXPECT_TRUE(message.html.contains(QStringLiteral("https://files.example.net/s/data.bin")));
    EXPECT_FALSE(message.html.contains(QStringLiteral("object")));
    EXPECT_FALSE(message.html.contains(QStringLiteral("<!--")));
    EXPECT_TRUE(message.text.contains(QStringLiteral("here is the report and the raw data.")));

    // Bcc travels in the envelope only.
    EXPECT_EQ(sink.envelope(1),
              (QStringList{QStringLiteral("jane@example.org"), QStringLiteral("ada@example.com"),
                           QStringLiteral("bob@example.com"), QStringLiteral("carol@example.com"),
                           QStringLiteral("archive@example.org")}));
}

TEST_F(SmtpTest, ALargerMessageStreamsThroughAndArrivesWhole) {
    const QString input = cli.path(QStringLiteral("large.eml"));
    QByteArray payload(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    writeFile(
        input,
        "From: Sam <sam@example.net>\nTo: ada@example.com\nSubject: large\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\n.leading dot\n..two\n"
        "--x\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=large.bin\n"
        "Content-Transfer-Encoding: base64\n\n" +
            payload.toBase64() + "\n--x--\n");
    EXPECT_EQ(cli.run({QStringLiteral("send"), QStringLiteral("--smtp"), sink.url(), input}),
              qm::cli::ExitSent)
        << cli.err().toStdString();
    ASSERT_EQ(sink.received(), 1);
    const ParsedMessage message = parseMessageFile(sink.messagePath(1));
    ASSERT_EQ(message.attachments.size(), 1);
    EXPECT_EQ(message.attachments.first().bytes, payload);
    EXPECT_EQ(message.text, QStringLiteral(".leading dot\n..two")) << "dot-stuffing is undone by the server";
}

TEST_F(SmtpTest, NoServerOrAPasswordWithoutTlsMeansNotSent) {
    const QString plain = fixturePath("plain_text.eml");
    EXPECT_EQ(
        cli.run({"send", "--smtp", QStringLiteral("smtp://127.0.0.1:%1").arg(freeLoopbackPort()), plain}),
        qm::cli::ExitNotSent);
    EXPECT_TRUE(cli.err().contains("SMTP submission to smtp://127.0.0.1:")) << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains("the message was not sent."));
    // The test server offers no STARTTLS, so a URL with a password must not get through.
    EXPECT_EQ(
        cli.run({"send", "--smtp", QStringLiteral("smtp://ada:secret@127.0.0.1:%1").arg(sink.port()), plain}),
        qm::cli::ExitNotSent);
    EXPECT_FALSE(cli.err().contains("secret"));
    EXPECT_EQ(sink.received(), 0);
}

TEST_F(SmtpTest, AMessageWithoutRecipientsIsRefusedBeforeAnythingHappens) {
    const QString input = cli.path(QStringLiteral("norecipient.eml"));
    writeFile(input, "From: a@example.org\nSubject: nobody\nContent-Type: text/plain\n\nhello\n");
    EXPECT_EQ(cli.run({QStringLiteral("send"), QStringLiteral("--smtp"), sink.url(), input}),
              qm::cli::ExitUsage);
    EXPECT_TRUE(cli.err().contains(QStringLiteral("no recipient")));
    EXPECT_EQ(sink.received(), 0);
}

TEST(SmtpRefusalTest, ARefusedSenderShowsTheServersWordsAndTakesTheUploadsBack) {
    CliRunner cli;
    SmtpSink sink;
    const QString problem = sink.start(cli.path("received"), {"--refuse-sender", "jane@example.org"});
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    auto& service = cli.linkService(Behaviour::Link);
    cli.setThreshold(0.0001);
    EXPECT_EQ(
        cli.run({"send", "--answer", "upload", "--smtp", sink.url(), fixturePath("html_attachments.eml")}),
        qm::cli::ExitNotSent);
    EXPECT_TRUE(cli.err().contains("Sender jane@example.org is not allowed to relay through this server"))
        << cli.err().toStdString();
    EXPECT_EQ(service.removed.size(), 2);
    EXPECT_EQ(sink.received(), 0);
}

// Submission over TLS to servers that require a log-in: TLS from the first byte (smtps) and STARTTLS.
class SmtpTlsTest : public ::testing::Test {
protected:
    void start(const QString& tlsOption) {
        certificate = makeSelfSignedCertificate(cli.path(QStringLiteral("tls")));
        ASSERT_FALSE(certificate.certificatePath.isEmpty());
        const QString problem =
            sink.start(cli.path(QStringLiteral("received")),
                       {tlsOption, certificate.certificatePath, certificate.keyPath,
                        QStringLiteral("--login"), QStringLiteral("ada"), QStringLiteral("s3cret pass")});
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    // The variable that comes first, so that one the machine may set does not decide.
    void trustTheServer() { qputenv("CURL_CA_BUNDLE", certificate.certificatePath.toLocal8Bit()); }
    ~SmtpTlsTest() override {
        savedAuthorities.isNull() ? qunsetenv("CURL_CA_BUNDLE") : qputenv("CURL_CA_BUNDLE", savedAuthorities);
    }

    int send(const QString& url) {
        return cli.run(
            {QStringLiteral("send"), QStringLiteral("--smtp"), url, fixturePath("plain_text.eml")});
    }

    CliRunner cli;
    SmtpSink sink;
    Certificate certificate;
    const QByteArray savedAuthorities = qgetenv("CURL_CA_BUNDLE");
};

TEST_F(SmtpTlsTest, SmtpsWithTheStoredPasswordDeliversOnlyToATrustedServer) {
    start(QStringLiteral("--tls"));
    const QString withUser = QStringLiteral("smtps://ada@127.0.0.1:%1").arg(sink.port());
    ASSERT_TRUE(cli.credentials.setPassword(QStringLiteral("s3cret pass"), QStringLiteral("Quillmoor (SMTP)"),
                                            QStringLiteral("ada@127.0.0.1")));

    // A certificate nobody vouches for ends the run before the password is sent.
    EXPECT_EQ(send(withUser), qm::cli::ExitNotSent);
    EXPECT_TRUE(cli.err().contains(QStringLiteral("SMTP submission to smtps://127.0.0.1:")))
        << cli.err().toStdString();
    EXPECT_EQ(sink.received(), 0);

    trustTheServer();
    EXPECT_EQ(send(withUser), qm::cli::ExitSent) << cli.err().toStdString();
    ASSERT_EQ(sink.received(), 1);
    EXPECT_TRUE(parseMessageFile(sink.messagePath(1)).valid);
}

TEST_F(SmtpTlsTest, APlainUrlWithAPasswordGoesThroughStartTls) {
    start(QStringLiteral("--starttls"));
    trustTheServer();
    EXPECT_EQ(send(QStringLiteral("smtp://ada:s3cret%20pass@127.0.0.1:%1").arg(sink.port())),
              qm::cli::ExitSent)
        << cli.err().toStdString();
    EXPECT_EQ(sink.received(), 1);
    EXPECT_FALSE(cli.err().contains(QStringLiteral("s3cret")));
}

} // namespace
} // namespace qm::test::cli
