#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>

#include "store/mdDb.h"

// Helpers shared by the store tests: built database files copied into a
// scratch folder, one-value queries and the errors of statements and actions.
namespace skyloom::test {

// Copies data/<name> made by the build to <folder>/<as> and returns its path.
inline QString CopyBuiltDatabase(const QTemporaryDir& folder, const QString& name,
                                 const QString& as = QString()) {
    const QString destination = folder.path() + '/' + (as.isEmpty() ? name : as);
    QFile::remove(destination);
    EXPECT_TRUE(QFile::copy(QStringLiteral(SKYLOOM_DATA_DIR "/") + name, destination))
        << "missing built file " << name.toStdString();
    QFile(destination).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return destination;
}

// The first column of the first row, or an invalid QVariant without a row.
inline QVariant Scalar(const Connection& db, const QString& sql) {
    Statement s = db.prepare(sql);
    return s.next() ? s.value(0) : QVariant();
}

// Runs sql and returns the error number it fails with, 0 when it succeeds.
inline int ErrorOf(Connection& db, const QString& sql, const QVariantList& params = {}) {
    try {
        db.execute(sql, params);
    } catch (const AppError& e) {
        return e.number();
    }
    return 0;
}

// The AppError the action throws; AppError(0, "") when it throws none.
inline AppError ThrownBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& e) {
        return e;
    }
    return AppError(0, QString());
}

}  // namespace skyloom::test
