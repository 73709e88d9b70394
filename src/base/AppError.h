#pragma once

#include <QString>
#include <exception>
#include <string>

namespace skyloom {

// Error numbers. Every failure carries one of them so that the error
// reporter can sort it into its category and callers can tell failures apart.
namespace ErrNo {
inline constexpr int InvalidArgument = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int MissingField = 9;
inline constexpr int TypeMismatch = 13;
inline constexpr int Internal = 51;
inline constexpr int FileNotFound = 53;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathAccess = 75;
inline constexpr int ProviderFailure = -2147467259;  // BUSY, LOCKED, CORRUPT, NOTADB, IOERR
inline constexpr int NoSuchTable = -2147217865;
inline constexpr int StatementRejected = -2147217900;
inline constexpr int ConstraintRefused = -2147217873;
inline constexpr int NotAuthorized = -2147217911;
inline constexpr int SqliteBase = 3000;     // + primary result code
inline constexpr int TransferBase = 35750;  // + libcurl code
}  // namespace ErrNo

// A failure: number and description. Thrown as an exception and caught at the
// one failure path of each handler.
class AppError : public std::exception {
  public:
    AppError(int number, QString description);

    [[nodiscard]] int number() const noexcept { return number_; }
    [[nodiscard]] const QString& description() const noexcept { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

    // The database file whose call failed, when the failure came from one.
    [[nodiscard]] const QString& file() const noexcept { return file_; }
    void setFile(QString file) { file_ = std::move(file); }

    // The error being handled inside a catch block, whatever its type.
    [[nodiscard]] static AppError fromCurrentException();

  private:
    int number_;
    QString description_;
    std::string what_;
    QString file_;
};

}  // namespace skyloom
