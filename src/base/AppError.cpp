/*
 * Builds the program's error value and converts the exception being handled into one, so a catch
 * (...) block can treat an unknown failure like any other.
 */
#include "base/AppError.h"

#include <new>

namespace skyloom {

AppError::AppError(int number, QString description)
    : number_(number),
      description_(std::move(description)),
      what_(QString::number(number_).toStdString() + ": " + description_.toStdString()) {}

AppError AppError::fromCurrentException() {
    try {
        // Rethrown here just to sort it by type; outside a catch block this would end the program.
        throw;
    } catch (const AppError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return AppError(ErrNo::OutOfMemory, QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        return AppError(ErrNo::Internal, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Anything else carries no text to show; it is still an error.
        return AppError(ErrNo::Internal, QStringLiteral("Internal error"));
    }
}

}  // namespace skyloom
