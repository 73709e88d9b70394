#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace skyloom {

// Where the mirror writes: section [Mirror] of the client settings file,
// key Url (a libpq URL or connection string, e.g.
// postgresql://desk@db.example/market). The password never comes from that
// file: it is the per-user store's SkyloomLive [Mirror] Password, or libpq
// finds it in the user's .pgpass.
struct MirrorSettings {
    QString url;       // as written in the settings file (holds no password)
    QString password;  // from the per-user store; empty lets libpq read .pgpass
    QString problem;   // why the setting cannot be used; empty when it can

    // libpq's keyword and value pairs: the program's defaults (connect and
    // keep-alive times, the application name), then the URL, then the password.
    [[nodiscard]] std::vector<std::pair<QByteArray, QByteArray>> connectParameters() const;
};

// None when the mirror is off (no Url, or an empty one).
[[nodiscard]] std::optional<MirrorSettings> ReadMirrorSettings();

// The per-user store's application, section and key of the password.
[[nodiscard]] QString MirrorPasswordApplication();

}  // namespace skyloom
