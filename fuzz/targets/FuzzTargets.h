#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The fuzz targets: each takes one input, runs it through one part of the
// program and checks the promises that part makes. A broken promise goes to
// the failure handler, which aborts (libFuzzer's crash) unless a test has
// set another.
namespace skyloom::fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

// A server reply through ResponseProcessor::UpdateData (maintenance orders
// carried out for real) on a scratch program folder.
int ReplyInput(const std::uint8_t* data, std::size_t size);
// A server reply through ReplyReader alone, as text and as bytes, with a
// handler that fails at one of the events.
int ReaderInput(const std::uint8_t* data, std::size_t size);
// A settings file, a section, a key and a value through ReadIni and WriteIni.
int IniInput(const std::uint8_t* data, std::size_t size);
// A date text through ParseDateText (both contexts) and ParseStored.
int DateInput(const std::uint8_t* data, std::size_t size);
// A server statement through TranslateJetSql and RunConfined on a scratch
// tick database.
int JetInput(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the folder of its corpus and regression inputs
    TargetFunction run;
};
// reply, reader, ini, date, jet.
const std::vector<Target>& Targets();

// Once per process, before the first input: the Qt application object.
void Initialize();

// Where broken promises go. The default prints the message and aborts.
using FailureHandler = std::function<void(const std::string& message)>;
void SetFailureHandler(FailureHandler handler);
void Fail(const std::string& message);

}  // namespace skyloom::fuzz
