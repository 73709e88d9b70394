#pragma once

#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimServer.h"
#include "sim/Tick.h"

namespace skyloom::sim::test {

// One section of a reply: "Counter" for --CounterBegin ... --CounterEnd.
struct Section {
    std::string name;
    std::vector<std::string> lines;  // without the markers
};

// Splits a reply into its sections. Fails the current test when a line does
// not end with "\r\n" or lies outside any section.
std::vector<Section> Sections(const std::string& reply);

// The sections of one name, in reply order.
std::vector<Section> SectionsNamed(const std::string& reply, const std::string& name);

// A tick line as the client expects it, formatted here on its own rather
// than by the server's code.
std::string ExpectedTickLine(const Tick& tick);

// The client's form of a last tick: "dd-Mmm-yyyy hh:nn:ss".
std::string ClientTime(const Tick& tick);

// The feed field of a data request, blanks written as "%20" as the client
// does: entries are "CODE,dd-Mmm-yyyy hh:nn:ss,No" or "CODE,2000-Jan-01,0".
std::string FeedField(const std::vector<std::string>& counterEntries);

// A server on a free loopback port with a log it records.
class RunningSim {
  public:
    explicit RunningSim(SimConfig config);

    int port() const { return server_->port(); }
    // POSTs a form body (already encoded) and returns the reply body; fails
    // the current test on a transport error or a status other than 200.
    std::string post(const std::string& path, const std::string& body) const;
    // "Feed=...&UserID=...&MaxRecord=..."
    std::string getData(const std::string& feed, const std::string& user = "demo",
                        const std::string& maxRecord = "100") const;

    std::vector<std::string> log() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::unique_ptr<SimServer> server_;
};

// A file in a temporary folder holding the given text.
class TempFile {
  public:
    explicit TempFile(const std::string& text);
    std::string path() const;

  private:
    QTemporaryDir dir_;
};

// A configuration with user demo (password "secret"), origin Monday
// 2008-03-24 09:00:00, one day of history and no live ticks.
SimConfig BaseConfig();

}  // namespace skyloom::sim::test
