// The names check (scripts/check-names.sh) run on a small tree of its own:
// given names and their derived forms pass, look-alikes and methods outside
// camelCase fail, each named in the report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/RunProgram.h"

namespace skyloom {
namespace {

// QFile::open creates no folders, so the parent folder is made first. ASSERT_TRUE leaves only this
// helper: a failed open marks the test as failed, but the caller carries on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// One source text and the verdict expected for it. `named` is read only when `passes` is false, so
// the passing row can leave it empty.
struct NamesCase {
    const char* what;
    const char* source;
    bool passes;
    const char* named;  // the name the report must give when it fails
};

class NamesCheck : public ::testing::TestWithParam<NamesCase> {};

TEST_P(NamesCheck, JudgesTheTree) {
    const NamesCase& c = GetParam();
    // Checked before the tree is built, so a machine without the tool reports a skip and not a
    // failure.
    if (test::FindTool(QStringLiteral("clang-tidy-14")).isEmpty())
        GTEST_SKIP() << "clang-tidy-14 is not installed";
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path();
    const QString source = QStringLiteral(SKYLOOM_SOURCE_DIR);
    QDir().mkpath(root + "/scripts");
    QDir().mkpath(root + "/docs");
    // The script and its name list come from the real source tree, so the test judges the current
    // ones. QFile::copy needs the target folders to exist, hence the two mkpath calls before it.
    ASSERT_TRUE(QFile::copy(source + "/scripts/check-names.sh", root + "/scripts/check-names.sh"));
    ASSERT_TRUE(QFile::copy(source + "/docs/given-names.txt", root + "/docs/given-names.txt"));
    WriteFile(root + "/src/a.cpp", c.source);
    // arg() replaces all the %1 marks at once, so directory, file and command agree on one
    // absolute root.
    WriteFile(root + "/build/compile_commands.json",
              QStringLiteral(R"([{"directory": "%1", "file": "%1/src/a.cpp",)"
                             R"( "command": "c++ -std=c++20 -c %1/src/a.cpp"}])")
                  .arg(root)
                  .toUtf8());

    // -C makes git work in the scratch tree whatever folder the test was started from.
    auto git = [&](const QStringList& arguments) {
        return test::RunProgram(QStringLiteral("git"), QStringList{"-C", root} + arguments).status;
    };
    ASSERT_EQ(git({"init", "-q"}), 0);
    // Staging is enough for git to count these files as tracked; without a commit no user name has
    // to be configured. The build folder stays untracked.
    ASSERT_EQ(git({"add", "src", "docs", "scripts"}), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Relative to the tree, and the same folder that received compile_commands.json above. The
    // system's variables are kept, so PATH still leads to the tools.
    environment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral("build"));
    const test::RunResult run =
        test::RunProgram(QStringLiteral("bash"), {root + "/scripts/check-names.sh"}, environment);
    // Compares two truths, so a row fails both when a bad name gets through and when a good one is
    // refused.
    EXPECT_EQ(run.status == 0, c.passes) << c.what << "\n" << run.err.toStdString();
    if (!c.passes) {
        // A non-zero status alone could also come from a script that broke down; the name in the
        // report shows it failed for the expected reason.
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
    }
}

// The invented names are written in two pieces, so that the check of this
// tree does not find them here.
const NamesCase kNamesCases[] = {
    {"given names and their derived forms",
     "bool gbLoggedIn; int giMaxRecord;\n"
     "struct frmSkyloomLiveClient {\n"
     "  void UpdateData(); void lblConnect_Click(); void Form_Load(); void tmDownload_Timer();\n"
     "  void startPolling();\n"
     "  int chkSystemTray_ = 0;\n"
     "};\n"
     "const char* kPicture = \"imgError\";\n",
     true, ""},
    {"an invented name with a given prefix",
     "bool gb"
     "QuickNow = false;\n",
     false,
     "gb"
     "QuickNow"},
    {"an invented control in a string",
     "const char* kName = \"lbl"
     "FooCaption\";\n",
     false,
     "lbl"
     "FooCaption"},
    {"an invented control's handler",
     "struct F { void tm"
     "Retry_Timer(); };\n",
     false,
     "tm"
     "Retry_Timer"},
    {"a PascalCase method", "struct Poller { void PollSoon(); };\n", false, "PollSoon"},
    {"a PascalCase static method", "struct Poller { static int RetryLimit(); };\n", false,
     "RetryLimit"},
};

// Makes one test of each row, numbered from 0 to 5, with a temporary tree of its own.
INSTANTIATE_TEST_SUITE_P(Cases, NamesCheck, ::testing::ValuesIn(kNamesCases));

}  // namespace
}  // namespace skyloom
