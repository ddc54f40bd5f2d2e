#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace qm::test::cli {
namespace {

using qm::cli::AnswerRole;
using qm::cli::CommandLine;
using qm::cli::Destination;

CommandLine parsed(const QStringList& arguments) {
    const auto result = CommandLine::parse(arguments);
    if (const auto* error = std::get_if<QString>(&result)) {
        ADD_FAILURE() << error->toStdString();
        return {};
    }
    return std::get<CommandLine>(result);
}

QString refused(const QStringList& arguments) {
    const auto result = CommandLine::parse(arguments);
    if (!std::holds_alternative<QString>(result)) {
        ADD_FAILURE() << "accepted: " << arguments.join(u' ').toStdString();
        return {};
    }
    return std::get<QString>(result);
}

TEST(CommandLineTest, SendWithItsOptionsInAnyOrder) {
    CommandLine line = parsed({QStringLiteral("send"), QStringLiteral("message.eml")});
    EXPECT_EQ(line.command, CommandLine::Command::Send);
    EXPECT_EQ(line.message, QStringLiteral("message.eml"));
    EXPECT_FALSE(line.answer);
    EXPECT_EQ(line.destination.kind, Destination::Kind::StandardOutput);

    line = parsed({QStringLiteral("send"), QStringLiteral("-"), QStringLiteral("--answer"), QStringLiteral("upload"),
                   QStringLiteral("--out=sent.eml")});
    EXPECT_EQ(line.message, QStringLiteral("-"));
    EXPECT_EQ(line.answer, AnswerRole::Upload);
    EXPECT_EQ(line.destination.kind, Destination::Kind::File);
    EXPECT_EQ(line.destination.file, QStringLiteral("sent.eml"));

    line = parsed({QStringLiteral("send"), QStringLiteral("--answer=configure"), QStringLiteral("--smtp"),
                   QStringLiteral("smtps://ada:s%40cret@mail.example.com:465"), QStringLiteral("m.eml")});
    EXPECT_EQ(line.answer, AnswerRole::Configure);
    EXPECT_EQ(line.destination.kind, Destination::Kind::Smtp);
    EXPECT_EQ(line.destination.smtp.host(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(line.destination.smtp.password(), QStringLiteral("s@cret"));

    line = parsed({QStringLiteral("send"), QStringLiteral("--sendmail"), QStringLiteral("--answer"), QStringLiteral("cancel"),
                   QStringLiteral("--"), QStringLiteral("--odd-name.eml")});
    EXPECT_EQ(line.destination.kind, Destination::Kind::Sendmail);
    EXPECT_EQ(line.answer, AnswerRole::Cancel);
    EXPECT_EQ(line.message, QStringLiteral("--odd-name.eml"));
}

TEST(CommandLineTest, SendMistakesAreUsageErrors) {
    EXPECT_TRUE(refused({QStringLiteral("send")}).contains(QStringLiteral("MESSAGE")));
    EXPECT_FALSE(refused({QStringLiteral("send"), QStringLiteral("a.eml"), QStringLiteral("b.eml")}).isEmpty());
    EXPECT_TRUE(refused({QStringLiteral("send"), QStringLiteral("--answer"), QStringLiteral("maybe"), QStringLiteral("a.eml")})
                    .contains(QStringLiteral("maybe")));
    EXPECT_FALSE(refused({QStringLiteral("send"), QStringLiteral("a.eml"), QStringLiteral("--answer")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("send"), QStringLiteral("--out"), QStringLiteral("x"), QStringLiteral("--sendmail"),
                          QStringLiteral("a.eml")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("send"), QStringLiteral("--smtp"), QStringLiteral("http://mail.example.com"),
                          QStringLiteral("a.eml")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("send"), QStringLiteral("--smtp"), QStringLiteral("smtp://"), QStringLiteral("a.eml")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("send"), QStringLiteral("--verbose"), QStringLiteral("a.eml")}).isEmpty());
}

TEST(CommandLineTest, ConfigAndServices) {
    CommandLine line = parsed({QStringLiteral("config"), QStringLiteral("list")});
    EXPECT_EQ(line.command, CommandLine::Command::Config);
    EXPECT_EQ(line.configAction, QStringLiteral("list"));
    line = parsed({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("QuillmoorMinFileSize"), QStringLiteral("2.5")});
    EXPECT_EQ(line.key, QStringLiteral("QuillmoorMinFileSize"));
    EXPECT_EQ(line.value, QStringLiteral("2.5"));
    EXPECT_EQ(parsed({QStringLiteral("config"), QStringLiteral("unset"), QStringLiteral("K")}).configAction, QStringLiteral("unset"));
    EXPECT_EQ(parsed({QStringLiteral("services")}).command, CommandLine::Command::Services);
    EXPECT_EQ(parsed({QStringLiteral("--help")}).command, CommandLine::Command::Help);

    EXPECT_FALSE(refused({QStringLiteral("config")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("config"), QStringLiteral("get")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("K")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("config"), QStringLiteral("list"), QStringLiteral("extra")}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("services"), QStringLiteral("all")}).isEmpty());
    EXPECT_FALSE(refused({}).isEmpty());
    EXPECT_FALSE(refused({QStringLiteral("receive")}).isEmpty());
}

} // namespace
} // namespace qm::test::cli
