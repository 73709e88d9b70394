/*
 * Gives simulator tests a server running in their own process, form requests to send to it, and
 * helpers that take its replies apart. A test usually builds a configuration, hands it to a
 * RunningSim, posts a feed built from counter entries and then checks the sections split out of
 * the reply body. Expected tick lines are formatted here, so a mistake in the server's formatting
 * cannot hide in both sides of a comparison. Problems are reported as non-fatal test failures, and
 * the helper then returns what it has.
 */
#include "SimTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <cstdio>

namespace skyloom::sim::test {

// Walks the reply one "\r\n" at a time while the open flag tells whether a section is being
// filled. Sections do not nest: a Begin marker, or an End marker of another name, that turns up
// inside an open section is kept as an ordinary line.
std::vector<Section> Sections(const std::string& reply) {
    std::vector<Section> sections;
    bool open = false;
    std::size_t start = 0;
    while (start < reply.size()) {
        const std::size_t end = reply.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "text after the last line break: " << reply.substr(start);
            break;
        }
        const std::string line = reply.substr(start, end - start);
        start = end + 2;
        const bool marker = line.size() > 2 && line.compare(0, 2, "--") == 0;
        if (marker && !open && line.ends_with("Begin")) {
            // The 7 is "--" plus "Begin". "--CounterBegin" has 14 characters, so 7 are taken from
            // position 2, giving "Counter". The shortest line that gets here is "--Begin", so the
            // length cannot drop below zero.
            sections.push_back({line.substr(2, line.size() - 7), {}});
            open = true;
        } else if (marker && open && line == "--" + sections.back().name + "End") {
            open = false;
        } else if (open) {
            sections.back().lines.push_back(line);
        } else {
            ADD_FAILURE() << "line outside any section: " << line;
        }
    }
    if (open) ADD_FAILURE() << "section " << sections.back().name << " not closed";
    return sections;
}

std::vector<Section> SectionsNamed(const std::string& reply, const std::string& name) {
    std::vector<Section> out;
    for (Section& section : Sections(reply))
        if (section.name == name) out.push_back(std::move(section));
    return out;
}

std::string ExpectedTickLine(const Tick& tick) {
    const DateTime t = tick.time();
    char text[128];
    // Cents are split by whole-number division, so 100005 becomes "1000.05" without floating-point
    // rounding; %02d keeps the zero.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d,%d.%02d,%d,%c,%d,%d", t.hour(), t.minute(),
                  t.second(), tick.priceCents / 100, tick.priceCents % 100, tick.volume, tick.type,
                  tick.openInt, tick.no);
    return text;
}

std::string ClientTime(const Tick& tick) {
    return tick.time().dayMonYearTime().toStdString();
}

// Each entry ends with a bar, the last one too. Only blanks are encoded; commas, colons and bars
// go out as they are.
std::string FeedField(const std::vector<std::string>& counterEntries) {
    std::string feed = "MAINTENANCE,2008-Mar-24 09:30:00,0|";
    for (const std::string& entry : counterEntries) feed += entry + '|';
    std::string encoded;
    for (char c : feed) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    return encoded;
}

// The log callback uses mutex_ and log_ through this. Both are declared before server_, so they
// are built before it and destroyed after it; keep that order in the class.
RunningSim::RunningSim(SimConfig config)
    : server_(std::make_unique<SimServer>(std::move(config), [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          log_.push_back(line);
      })) {
    server_->bind(0);
    server_->start();
}

std::string RunningSim::post(const std::string& path, const std::string& body) const {
    httplib::Client client("127.0.0.1", port());
    const httplib::Result result = client.Post(path, body, "application/x-www-form-urlencoded");
    if (!result) {
        ADD_FAILURE() << "POST " << path << " failed: " << httplib::to_string(result.error());
        return {};
    }
    EXPECT_EQ(result->status, 200) << path;
    return result->body;
}

std::string RunningSim::getData(const std::string& feed, const std::string& user,
                                const std::string& maxRecord) const {
    return post("/GetData.asp", "Feed=" + feed + "&UserID=" + user + "&MaxRecord=" + maxRecord);
}

std::vector<std::string> RunningSim::log() const {
    // The copy is made under the lock because the server may still be adding lines.
    std::lock_guard lock(mutex_);
    return log_;
}

TempFile::TempFile(const std::string& text) {
    QFile file(QString::fromStdString(path()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()))
        ADD_FAILURE() << "cannot write " << path();
}

// The folder is removed together with dir_, so the path is usable only while this object lives.
std::string TempFile::path() const {
    return (dir_.path() + "/file.txt").toStdString();
}

SimConfig BaseConfig() {
    SimConfig config;
    // A fixed seed and origin keep the generated ticks the same in each run, whatever the clock
    // says.
    config.seed = 7;
    config.origin = DateTime::fromParts(2008, 3, 24, 9, 0, 0);
    config.historyDays = 1;
    config.rate = 0;
    config.users = {{"demo", "secret"}};
    return config;
}

}  // namespace skyloom::sim::test
