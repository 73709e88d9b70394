#include "targets/FuzzTargets.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "store/ConfinedStatement.h"

namespace skyloom::fuzz {

namespace {

FailureHandler& Handler() {
    static FailureHandler handler;
    return handler;
}

}  // namespace

const std::vector<Target>& Targets() {
    static const std::vector<Target> targets = {
        {"reply", &ReplyInput}, {"reader", &ReaderInput}, {"ini", &IniInput},
        {"date", &DateInput},   {"jet", &JetInput},
    };
    return targets;
}

void Initialize() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "skyloom-fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives as long as the process
    }
    // A runaway statement is stopped after a fraction of the usual work, so
    // that the fuzzer spends its time on many inputs.
    SetConfinedStepLimitForTesting(2'000'000);
}

void SetFailureHandler(FailureHandler handler) {
    Handler() = std::move(handler);
}

void Fail(const std::string& message) {
    if (Handler()) {
        Handler()(message);
        return;
    }
    std::fprintf(stderr, "broken promise: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace skyloom::fuzz
