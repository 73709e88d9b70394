/*
 * Checks how a command line becomes an Options value and which environments count as having a
 * window system. Argument lists are built by one helper and passed to ParseOptions, which either
 * fills the Options or returns false with an error text. The tables pair each input with its full
 * expected result, so a new option or rule is covered by adding a row. The remaining tests compare
 * the version text with what the linked libraries report, and call WindowSystemAvailable with an
 * environment built by the test, so the machine's own display settings play no part.
 */
#include "app/CommandLine.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/QtPrinters.h"

using namespace skyloom;

namespace {

QStringList Args(std::initializer_list<const char*> list) {
    // The program name goes first, as in a real argument list; ParseOptions must not take it for
    // an argument, or even the empty case would be refused as a stray word.
    QStringList a{QStringLiteral("SkyloomLive")};
    for (const char* s : list) a << QString::fromUtf8(s);
    return a;
}

}  // namespace

TEST(CommandLine, AcceptsTheProgramsOptionsAndQtsOwn) {
    struct Case {
        std::initializer_list<const char*> args;
        Mode mode;
        const char* folder;
        bool platform;
    };
    // Qt's options have to be stepped over together with their values: "fusion" after -style is
    // accepted here, while a lone "stray" is refused in the next test. With --program-folder given
    // as /a and then /b, the folder is /b. Only -platform sets platformGiven; -style leaves it
    // false.
    const Case cases[] = {
        {{}, Mode::Window, "", false},
        {{"-platform", "offscreen"}, Mode::Window, "", true},
        {{"-style", "fusion", "-reverse", "--program-folder", "/p"}, Mode::Window, "/p", false},
        {{"--headless", "--program-folder=/a", "--program-folder", "/b"},
         Mode::Headless,
         "/b",
         false},
        {{"--headless", "--headless"}, Mode::Headless, "", false},
        {{"--verify", "--fix"}, Mode::Verify, "", false},
        {{"--status", "--json", "-platform", "xcb"}, Mode::Status, "", true},
        {{"--render", "c.skd", "--png=o.png"}, Mode::Render, "", false},
    };
    for (const Case& c : cases) {
        const QStringList arguments = Args(c.args);
        SCOPED_TRACE(arguments.join(' ').toStdString());
        // A fresh Options for each row, so a mode or folder from the row before cannot make this
        // one pass.
        Options o;
        QString error;
        // A refused row ends the whole test here, since the fields checked below would mean
        // nothing; the trace above names the row.
        ASSERT_TRUE(ParseOptions(arguments, o, error)) << error.toStdString();
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.programFolder, QString::fromUtf8(c.folder));
        EXPECT_EQ(o.platformGiven, c.platform);
    }

    Options o;
    QString error;
    // Both spellings in one command line: --last and --height take the next argument, --width=800
    // carries its value after the equals sign.
    ASSERT_TRUE(ParseOptions(Args({"--render", "a/FKLI15M.skd", "--png", "o.png", "--last", "120",
                                   "--width=800", "--height", "600"}),
                             o, error));
    EXPECT_EQ(o.chartFile, "a/FKLI15M.skd");
    EXPECT_EQ(o.pngFile, "o.png");
    EXPECT_EQ(o.last, 120);
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 600);

    // A repeated option with a value: the last one counts, as for --program-folder.
    Options repeated;
    // Repeating --render is no clash of modes. The second file and --last 7 win, and the 900 given
    // between the two --last options stays.
    ASSERT_TRUE(ParseOptions(Args({"--render", "a.skd", "--render", "b.skd", "--png", "o.png",
                                   "--last", "5", "--width", "900", "--last", "7"}),
                             repeated, error));
    EXPECT_EQ(repeated.chartFile, "b.skd");
    EXPECT_EQ(repeated.last, 7);
    EXPECT_EQ(repeated.width, 900);

    // Help and version are accepted with no mode option beside them.
    for (const char* help : {"--help", "-h"}) {
        Options h;
        ASSERT_TRUE(ParseOptions(Args({help}), h, error));
        EXPECT_TRUE(h.help);
    }
    for (const char* version : {"--version", "-v"}) {
        Options v;
        ASSERT_TRUE(ParseOptions(Args({version}), v, error));
        EXPECT_TRUE(v.version);
    }
}

TEST(CommandLine, RefusesWithTheReason) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* error;
    };
    // An option must match as a whole: --fixed=1 is unknown although it begins with --fix. The
    // numbers are refused for being out of range (10 is below 64, 0 is below 1) or for not being
    // numbers ("tall").
    const Case cases[] = {
        {{"--bogus"}, "unknown argument '--bogus'"},
        {{"-x"}, "unknown argument '-x'"},
        {{"--verify", "--fixed=1"}, "unknown argument '--fixed=1'"},
        {{"stray"}, "unknown argument 'stray'"},
        {{"--program-folder"}, "--program-folder wants a value"},
        {{"--program-folder", ""}, "--program-folder wants a folder, not an empty text"},
        {{"--status", "--program-folder="}, "--program-folder wants a folder, not an empty text"},
        {{"-platform"}, "-platform wants a value"},
        {{"--headless", "--verify"}, "--headless and --verify cannot be combined"},
        {{"--status", "--render", "a", "--png", "b"}, "--status and --render cannot be combined"},
        {{"--fix"}, "--fix goes with --verify"},
        {{"--verify", "--json"}, "--json goes with --status"},
        {{"--status", "--last", "5"}, "--png, --last, --width and --height go with --render"},
        {{"--render", "a.skd"}, "--render wants a chart file and --png OUT"},
        {{"--render", "a", "--png", "b", "--width", "10"},
         "--width wants a whole number from 64 to 16384, not '10'"},
        {{"--render", "a", "--png", "b", "--last", "0"},
         "--last wants a whole number from 1 to 1000000000, not '0'"},
        {{"--render", "a", "--png", "b", "--height", "tall"},
         "--height wants a whole number from 64 to 16384, not 'tall'"},
    };
    for (const Case& c : cases) {
        const QStringList arguments = Args(c.args);
        SCOPED_TRACE(arguments.join(' ').toStdString());
        Options o;
        QString error;
        EXPECT_FALSE(ParseOptions(arguments, o, error));
        // The whole message is compared, so rewording an error in the parser means changing its
        // row here too.
        EXPECT_EQ(error, QString::fromUtf8(c.error));
    }
}

TEST(CommandLine, VersionNamesTheLibrariesLoaded) {
    const QString text = VersionReport();
    EXPECT_TRUE(text.startsWith("SkyloomLive 1.5.12\n")) << text.toStdString();
    // The line breaks on both sides make the version stand on a line of its own. qVersion() gives
    // the Qt loaded at run time, which can differ from the one compiled against.
    EXPECT_TRUE(text.contains(QStringLiteral("\nQt %1\n").arg(qVersion()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nSQLite %1\n").arg(sqlite3_libversion())));
    EXPECT_TRUE(text.contains(
        QStringLiteral("\nlibcurl %1\n").arg(curl_version_info(CURLVERSION_NOW)->version)));
    EXPECT_TRUE(UsageText().contains("--version"));
}

TEST(CommandLine, WindowSystemNeedsADisplayOrANamedPlatform) {
    struct Case {
        const char* variable;  // set to "x", or nullptr
        bool platformOption;
        bool available;
    };
    // One variable at a time, so each row shows that its variable alone is enough. XAUTHORITY is
    // the counterexample: it accompanies a display but does not name one. The -platform option
    // suffices with none of them set.
    const Case cases[] = {
        {nullptr, false, false},
        {"DISPLAY", false, true},
        {"WAYLAND_DISPLAY", false, true},
        {"QT_QPA_PLATFORM", false, true},
        {nullptr, true, true},
        {"XAUTHORITY", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(none)");
        QProcessEnvironment env;
        // An unrelated variable keeps the environment from being empty, so a mere test for
        // emptiness would not pass the first row.
        env.insert("HOME", "/home/u");
        if (c.variable) env.insert(c.variable, "x");
        Options o;
        o.platformGiven = c.platformOption;
        EXPECT_EQ(WindowSystemAvailable(o, env), c.available);
    }
    // An empty DISPLAY is no display.
    QProcessEnvironment env;
    env.insert("DISPLAY", "");
    EXPECT_FALSE(WindowSystemAvailable(Options{}, env));
}
