#include "cli_test_support.h"
#include "support/real_servers.h"

#include "cli/cli_error.h"
#include "cli/sendmail_submitter.h"
#include "cli/smtp_submitter.h"
#include "support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qm::test::cli {
namespace {

using qm::cli::Envelope;
using qm::cli::MessageSource;

const QByteArray kHead = "From: a@example.org\r\nTo: b@example.org\r\nSubject: torso\r\n\r\n";

// Writes the head of a message, then fails, as a writer whose attachment became unreadable would.
MessageSource brokenOff() {
    return [](int fd) -> qm::platform::Result<void> {
        if (::write(fd, kHead.constData(), static_cast<size_t>(kHead.size())) != kHead.size())
            return qm::cli::cliError(qm::cli::WriteFailed, QStringLiteral("short write"));
        return qm::cli::cliError(qm::cli::AttachmentFailed, QStringLiteral("the attachment went away"));
    };
}

MessageSource whole(const QByteArray& bytes) {
    return [bytes](int fd) -> qm::platform::Result<void> {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n <= 0)
                return qm::cli::cliError(qm::cli::WriteFailed, QStringLiteral("short write"));
            done += n;
        }
        return {};
    };
}

TEST(SmtpSubmitterTest, AMessageThatBreaksOffIsNeverDelivered) {
    QTemporaryDir folder;
    SmtpSink sink;
    const QString problem = sink.start(folder.filePath(QStringLiteral("received")));
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const qm::cli::SmtpSubmitter submitter(QUrl(sink.url()));
    const Envelope envelope{QStringLiteral("a@example.org"), {QStringLiteral("b@example.org")}};

    const auto submitted = submitter.submit(envelope, brokenOff());
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error().localizedDescription, QStringLiteral("the attachment went away"))
        << "the cause, not its echo";
    EXPECT_EQ(sink.received(), 0);

    EXPECT_TRUE(submitter.submit(envelope, whole(kHead + "body\r\n")));
    ASSERT_EQ(sink.received(), 1);
    EXPECT_EQ(sink.envelope(1),
              (QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}));
}

TEST(SmtpSubmitterTest, NoServerEndsTheWriterToo) {
    // Larger than a pipe holds: the writer is still blocked when libcurl gives up, and must be let go.
    const QByteArray large = kHead + QByteArray(4 << 20, 'x');
    const auto submitted =
        qm::cli::SmtpSubmitter(QUrl(QStringLiteral("smtp://127.0.0.1:%1").arg(freeLoopbackPort())))
            .submit({QStringLiteral("a@example.org"), {QStringLiteral("b@example.org")}}, whole(large));
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error().code, qm::cli::SubmissionFailed)
        << submitted.error().localizedDescription.toStdString();
}

TEST(SmtpSubmitterTest, OnlySmtpUrlsWithAHostAreTaken) {
    EXPECT_TRUE(qm::cli::SmtpSubmitter::isSupportedUrl(QUrl(QStringLiteral("smtp://mail.example.com"))));
    EXPECT_TRUE(
        qm::cli::SmtpSubmitter::isSupportedUrl(QUrl(QStringLiteral("SMTPS://u:p@mail.example.com:465"))));
    EXPECT_FALSE(qm::cli::SmtpSubmitter::isSupportedUrl(QUrl(QStringLiteral("imap://mail.example.com"))));
    EXPECT_FALSE(qm::cli::SmtpSubmitter::isSupportedUrl(QUrl(QStringLiteral("smtp:///path"))));
    const auto submitted =
        qm::cli::SmtpSubmitter(QUrl(QStringLiteral("smtp://127.0.0.1:1"))).submit({}, whole("x"));
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error().code, qm::cli::MissingAddress);
}

TEST(SendmailSubmitterTest, ABrokenOffMessageKillsSendmailBeforeItSeesTheEnd) {
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("sendmail"));
    // One process from exec on, as a real sendmail is, so the kill reaches the reader itself.
    writeFile(
        program,
        "#!/bin/sh\nexec " QUILLMOOR_DEBIAN_PYTHON
        " -c 'import sys; d = sys.stdin.buffer.read(); open(sys.argv[1], \"wb\").write(d)' \"$0.message\"\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const qm::cli::SendmailSubmitter submitter(program);

    const auto submitted = submitter.submit(brokenOff());
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error().localizedDescription, QStringLiteral("the attachment went away"));
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral(".message")));

    EXPECT_TRUE(submitter.submit(whole(kHead + "body\r\n")));
    EXPECT_EQ(readFile(program + QStringLiteral(".message")), kHead + "body\r\n");
}

} // namespace
} // namespace qm::test::cli

namespace qm::test::cli {
namespace {

TEST(SmtpCredentialsTest, AStoredPasswordFillsAUrlThatNamesOnlyItsUser) {
    platform::MemorySecretStore secrets;
    accounts::CredentialStore credentials(secrets);
    credentials.setPassword(QStringLiteral("p@ss wörd"), QStringLiteral("Quillmoor (SMTP)"),
                            QStringLiteral("ada@mail.example.org"));
    using qm::cli::SmtpSubmitter;
    const QUrl filled = SmtpSubmitter::withStoredPassword(
        QUrl(QStringLiteral("smtps://ada@mail.example.org:465")), &credentials);
    EXPECT_EQ(filled.password(QUrl::FullyDecoded), QStringLiteral("p@ss wörd"));
    // A password in the URL wins; another user or host finds nothing; no store changes nothing.
    EXPECT_EQ(SmtpSubmitter::withStoredPassword(QUrl(QStringLiteral("smtp://ada:given@mail.example.org")),
                                                &credentials)
                  .password(),
              QStringLiteral("given"));
    EXPECT_TRUE(
        SmtpSubmitter::withStoredPassword(QUrl(QStringLiteral("smtp://bob@mail.example.org")), &credentials)
            .password()
            .isEmpty());
    EXPECT_TRUE(
        SmtpSubmitter::withStoredPassword(QUrl(QStringLiteral("smtp://ada@other.example.org")), &credentials)
            .password()
            .isEmpty());
    EXPECT_TRUE(
        SmtpSubmitter::withStoredPassword(QUrl(QStringLiteral("smtp://ada@mail.example.org")), nullptr)
            .password()
            .isEmpty());
}

} // namespace
} // namespace qm::test::cli
