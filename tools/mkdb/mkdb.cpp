// skyloom_mkdb OUTPUT SQLFILE...
//
// Build tool: creates the database file OUTPUT afresh and runs the SQL files
// on it in order. The shipped database files are made this way so that only
// their SQL is kept in the repository. On any failure the half-made file is
// removed and the exit status is non-zero, so the build never sees it.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

void RemoveDatabase(const fs::path& output) {
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(fs::path(output.string() + suffix), ignored);
}

bool ReadFile(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

// Runs the SQL files on a fresh OUTPUT; returns an error text, empty on success.
std::string Build(const fs::path& output, int count, char** sqlFiles) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(output.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::string error;
    if (rc != SQLITE_OK) {
        error = output.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    for (int i = 0; error.empty() && i < count; ++i) {
        std::string sql;
        if (!ReadFile(sqlFiles[i], sql)) {
            error = std::string(sqlFiles[i]) + ": cannot read the file";
            break;
        }
        char* message = nullptr;
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            error = std::string(sqlFiles[i]) + ": " + (message ? message : sqlite3_errstr(rc));
        }
        sqlite3_free(message);
    }
    // Closing writes nothing more, but a failure here still means a bad file.
    if (sqlite3_close(db) != SQLITE_OK && error.empty()) {
        error = output.string() + ": cannot close the database";
    }
    return error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: skyloom_mkdb OUTPUT SQLFILE...\n");
        return 2;
    }
    const fs::path output(argv[1]);
    RemoveDatabase(output);
    const std::string error = Build(output, argc - 2, argv + 2);
    if (!error.empty()) {
        std::fprintf(stderr, "skyloom_mkdb: %s\n", error.c_str());
        RemoveDatabase(output);
        return 1;
    }
    return 0;
}
