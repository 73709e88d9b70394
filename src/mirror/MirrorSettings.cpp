/*
 * Reads the mirror's connection string from the client's settings file and its password from the
 * per-user store, and turns both into libpq connection parameters. A string that cannot be used is
 * still returned, with the reason in `problem`.
 */
#include "mirror/MirrorSettings.h"

#include <libpq-fe.h>

#include "base/Globals.h"
#include "base/UserSettings.h"
#include "base/mdIni.h"

namespace skyloom {

namespace {

// A URL or key=value string that carries a password keeps it in the
// settings file in the clear: such a setting is refused, not used.
QString ProblemOf(const QString& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (!options) {
        // libpq's message may quote the text; the text may hold a password.
        PQfreemem(error);
        return QStringLiteral(
            "The [Mirror] Url setting is not a PostgreSQL URL or "
            "connection string");
    }
    QString problem;
    // The parsed list holds an entry for each option libpq knows and ends at a null keyword. A
    // password is found here whichever of the two forms the string has; an empty one does not
    // count.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val && *o->val && qstrcmp(o->keyword, "password") == 0)
            problem = QStringLiteral(
                "The [Mirror] Url setting holds a password: keep it in the per-user store "
                "or in .pgpass instead; the mirror stays off");
    }
    PQconninfoFree(options);
    return problem;
}

}  // namespace

QString MirrorPasswordApplication() {
    return QStringLiteral("SkyloomLive");
}

// Nothing is returned when no Url is set; otherwise the caller has to look at `problem` before
// connecting.
std::optional<MirrorSettings> ReadMirrorSettings() {
    if (gsClientIniPath.isEmpty()) return std::nullopt;
    const QString url =
        ReadIni(gsClientIniPath, QStringLiteral("Mirror"), QStringLiteral("Url"), QString(), 2048);
    if (url.isEmpty()) return std::nullopt;
    MirrorSettings s;
    s.url = url;
    s.problem = ProblemOf(url);
    s.password = GetUserSetting(MirrorPasswordApplication(), QStringLiteral("Mirror"),
                                QStringLiteral("Password"));
    return s;
}

// The order matters where libpq expands dbname: the last value wins, so the string can override
// the defaults before it. With these, an idle dead link is noticed after about 10 + 3 * 5 = 25
// seconds.
std::vector<std::pair<QByteArray, QByteArray>> MirrorSettings::connectParameters() const {
    std::vector<std::pair<QByteArray, QByteArray>> p{
        {"connect_timeout", "10"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "20000"},
        {"application_name", "SkyloomLive mirror"},
        {"dbname", url.toUtf8()},
    };
    // Left out when empty, so that libpq can look in .pgpass.
    if (!password.isEmpty()) p.emplace_back("password", password.toUtf8());
    return p;
}

}  // namespace skyloom
