/*
 * Replays stored fuzz inputs as ordinary parameterized tests, one for each entry of
 * fuzz::Targets(). The suite setup turns a broken promise into an exception; the test body then
 * feeds the files of the target's seed and regression folders to run() and records whatever
 * std::exception comes out as a failure. The loop goes on after such a failure, so one bad input
 * does not hide the next.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <stdexcept>

#include "Harness.h"
#include "targets/FuzzTargets.h"

namespace skyloom::reliability {
namespace {

struct BrokenPromise : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing folder gives an empty list, so a target without saved regressions still runs on its
// seeds alone.
QStringList InputsIn(const QString& folder) {
    QStringList files;
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files << dir.filePath(name);
    return files;
}

}  // namespace
}  // namespace skyloom::reliability

namespace skyloom::fuzz {
// Must stay in the namespace of Target: gtest finds it by argument-dependent lookup when it prints
// the parameter.
void PrintTo(const Target& target, std::ostream* os) {
    *os << target.name;
}
}  // namespace skyloom::fuzz

namespace skyloom::reliability {
namespace {

class FuzzInputs : public ::testing::TestWithParam<fuzz::Target> {
  protected:
    static void SetUpTestSuite() {
        fuzz::Initialize();
        fuzz::SetFailureHandler([](const std::string& message) { throw BrokenPromise(message); });
    }
    static void TearDownTestSuite() { fuzz::SetFailureHandler({}); }
};

// Every seed and every input a fuzzer ever broke a promise with runs clean.
TEST_P(FuzzInputs, SeedsAndSavedCrashesKeepEveryPromise) {
    const fuzz::Target target = GetParam();
    const QStringList seeds = InputsIn(QStringLiteral(SKYLOOM_FUZZ_CORPUS_DIR "/") + target.name);
    const QStringList saved =
        InputsIn(QStringLiteral(SKYLOOM_FUZZ_REGRESSIONS_DIR "/") + target.name);
    // Without this check a wrong corpus path would pass with nothing run.
    ASSERT_FALSE(seeds.isEmpty()) << "no seed inputs for " << target.name;
    for (const QString& path : seeds + saved) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        try {
            target.run(reinterpret_cast<const std::uint8_t*>(input.constData()),
                       std::size_t(input.size()));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    Figure(QStringLiteral("target=%1 seeds=%2 regressions=%3")
               .arg(QString::fromLatin1(target.name))
               .arg(seeds.size())
               .arg(saved.size()));
}

// The target's name becomes part of the test name, so gtest needs it unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(fuzz::Targets()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace skyloom::reliability
