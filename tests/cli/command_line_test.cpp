#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace qm::test::cli {
namespace {

using qm::cli::AnswerRole;
using qm::cli::CommandLine;
using Kind = qm::cli::Destination::Kind;

CommandLine parsed(const QStringList& arguments) {
    const auto result = CommandLine::parse(arguments);
    if (const auto* error = std::get_if<QString>(&result)) {
        ADD_FAILURE() << error->toStdString();
        return {};
    }
    return std::get<CommandLine>(result);
}

TEST(CommandLineTest, SendWithItsOptionsInAnyOrder) {
    const struct {
        QStringList arguments;
        QString message;
        std::optional<AnswerRole> answer;
        Kind destination;
    } cases[] = {
        {{"send", "message.eml"}, "message.eml", std::nullopt, Kind::StandardOutput},
        {{"send", "-", "--answer", "upload", "--out=sent.eml"}, "-", AnswerRole::Upload, Kind::File},
        {{"send", "--answer=configure", "--smtp", "smtps://ada:s%40cret@mail.example.com:465", "m.eml"},
         "m.eml",
         AnswerRole::Configure,
         Kind::Smtp},
        {{"send", "--sendmail", "--answer", "cancel", "--", "--odd-name.eml"},
         "--odd-name.eml",
         AnswerRole::Cancel,
         Kind::Sendmail},
    };
    for (const auto& c : cases) {
        const CommandLine line = parsed(c.arguments);
        EXPECT_EQ(line.command, CommandLine::Command::Send);
        EXPECT_EQ(line.message, c.message);
        EXPECT_EQ(line.answer, c.answer) << c.message.toStdString();
        EXPECT_EQ(line.destination.kind, c.destination) << c.message.toStdString();
    }
    EXPECT_EQ(parsed(cases[1].arguments).destination.file, "sent.eml");
    EXPECT_EQ(parsed(cases[2].arguments).destination.smtp.host(), "mail.example.com");
    EXPECT_EQ(parsed(cases[2].arguments).destination.smtp.password(), "s@cret");
}

TEST(CommandLineTest, ConfigServicesAndHelp) {
    CommandLine line = parsed({"config", "set", "QuillmoorMinFileSize", "2.5"});
    EXPECT_EQ(line.command, CommandLine::Command::Config);
    EXPECT_EQ(line.configAction, "set");
    EXPECT_EQ(line.key, "QuillmoorMinFileSize");
    EXPECT_EQ(line.value, "2.5");
    EXPECT_EQ(parsed({"config", "list"}).configAction, "list");
    EXPECT_EQ(parsed({"config", "unset", "K"}).configAction, "unset");
    EXPECT_EQ(parsed({"services"}).command, CommandLine::Command::Services);
    EXPECT_EQ(parsed({"--help"}).command, CommandLine::Command::Help);
}

TEST(CommandLineTest, MistakesAreRefusedWithAReason) {
    const std::pair<QStringList, QString> refusals[] = {
        {{"send"}, "MESSAGE"},
        {{"send", "a.eml", "b.eml"}, ""},
        {{"send", "--answer", "maybe", "a.eml"}, "maybe"},
        {{"send", "a.eml", "--answer"}, ""},
        {{"send", "--out", "x", "--sendmail", "a.eml"}, ""},
        {{"send", "--smtp", "http://mail.example.com", "a.eml"}, ""},
        {{"send", "--smtp", "smtp://", "a.eml"}, ""},
        {{"send", "--verbose", "a.eml"}, ""},
        {{"config"}, ""},
        {{"config", "get"}, ""},
        {{"config", "set", "K"}, ""},
        {{"config", "list", "extra"}, ""},
        {{"services", "all"}, ""},
        {{}, ""},
        {{"receive"}, ""},
    };
    for (const auto& [arguments, reason] : refusals) {
        const auto result = CommandLine::parse(arguments);
        ASSERT_TRUE(std::holds_alternative<QString>(result))
            << "accepted: " << arguments.join(u' ').toStdString();
        EXPECT_FALSE(std::get<QString>(result).isEmpty());
        EXPECT_TRUE(std::get<QString>(result).contains(reason)) << std::get<QString>(result).toStdString();
    }
}

} // namespace
} // namespace qm::test::cli
