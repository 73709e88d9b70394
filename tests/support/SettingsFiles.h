#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builders for the settings files a test lays out: ini-style files as the
// program and Skyloom write them, the client's SkyloomLiveClient.ini and
// Skyloom's side of a program folder. A file that must be malformed is
// written as bytes by its test, not through these.
namespace skyloom::test {

// An ini-style file: sections of key=value lines, every line ending with
// CR LF, in the order first given. Setting a key again replaces its value
// where it stands.
class SettingsFile {
  public:
    // Starts with section `first` ("[first]"), or with no section.
    explicit SettingsFile(const QByteArray& first = {});
    // The section later keys go to, added at the end when new.
    SettingsFile& in(const QByteArray& section);
    SettingsFile& set(const QByteArray& key, const QByteArray& value);
    // A line as given (a comment, a line without "="), in the current section.
    SettingsFile& line(const QByteArray& text);

    QByteArray bytes() const;
    // Writes the file, creating its folder.
    void writeTo(const QString& path) const;

  private:
    struct Section {
        QByteArray name;
        QList<QByteArray> lines;  // "key=value" or as given
    };
    QList<Section> sections_;
    qsizetype current_ = 0;
};

// SkyloomLiveClient.ini: its [Setting] section, nothing set unless told.
class ClientSettings {
  public:
    ClientSettings();
    // What a client started against a server at `address` wants: that
    // server (UseServer=3), the data folder, auto-connect, polling without
    // delay (SpeedMode=10) and fast processing.
    static ClientSettings polling(const QString& address, const QString& dataFolder);

    ClientSettings& useServer(const QByteArray& option);
    // UseServer=3 and ServerUserDefine=address.
    ClientSettings& server(const QString& address);
    ClientSettings& dataPath(const QString& folder);  // SkyloomDataPath
    ClientSettings& autoConnect(bool on);
    ClientSettings& speedMode(const QByteArray& mode);
    ClientSettings& fastProcessing(bool on);
    ClientSettings& databasePassword(const QByteArray& password = "Kestrelwood");
    // Any other key of the current section (at first [Setting]), another
    // section, a line as given.
    ClientSettings& set(const QByteArray& key, const QByteArray& value);
    ClientSettings& in(const QByteArray& section);
    ClientSettings& line(const QByteArray& text);

    QByteArray bytes() const { return file_.bytes(); }
    void writeTo(const QString& path) const { file_.writeTo(path); }
    // <folder>/SkyloomLiveClient.ini.
    void writeIn(const QString& folder) const;

  private:
    SettingsFile file_;
};

// Skyloom's side of a folder: SkyloomLive.Ini ([Last]) and Skyloom.ini
// ([User]), which make the folder Skyloom's, and what else is set: the
// password in the per-user store, the simulated server's users file and
// the stock list.
class SkyloomSide {
  public:
    SkyloomSide();
    // User "demo" (PID "demo") with password "s3cret", the users file and
    // the stock list in Data/: what a client needs to log in to the
    // simulated server.
    static SkyloomSide demo();

    SkyloomSide& user(const QByteArray& uid);                                // UID in [User]
    SkyloomSide& pid(const QByteArray& pid);                                 // PID in [User]
    SkyloomSide& drawSpace(const QByteArray& key, const QByteArray& value);  // [DrawSpace]
    SkyloomSide& last(const QByteArray& key, const QByteArray& value);       // [Last]
    // LocationMap in [StartUp] of the per-user store's Quenmar.ini.
    SkyloomSide& password(const QString& password);
    // users.txt in the folder: "<uid>:<password>" for the simulated server.
    SkyloomSide& serverUsers();
    // The built stckinfo.skd in the data folder, a path or one relative to
    // the folder (by default "Data/").
    SkyloomSide& stockList(const QString& dataFolder = QStringLiteral("Data/"));

    // Writes the files into folder, the password under configHome (the
    // XDG_CONFIG_HOME of the program that reads it).
    void writeIn(const QString& folder, const QString& configHome = {}) const;

  private:
    SettingsFile live_{"Last"};
    SettingsFile skyloom_{"User"};
    QByteArray uid_;
    QString password_;
    bool hasPassword_ = false;
    bool serverUsers_ = false;
    QString stockList_;
};

}  // namespace skyloom::test
