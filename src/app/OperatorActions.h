#pragma once

#include <QString>
#include <Qt>
#include <functional>

#include "base/Host.h"

// The hidden operator actions of the connect picture: a mouse press with
// Shift held asks for the per-request record limit (right button) or runs
// the chart compression (any other button).
namespace skyloom {

// Shift is held and no other modifier key (keypad and group-switch flags
// are not keys the user holds).
[[nodiscard]] bool ShiftAlone(Qt::KeyboardModifiers modifiers);

// The decimal number a text starts with (leading blanks, an optional sign,
// digits with an optional fraction); 0 when the text does not start with one.
[[nodiscard]] double LeadingNumber(const QString& text);

// The MaxRecord prompt: a positive answer (rounded half to even) becomes
// giMaxRecord; anything else changes nothing. Throws 6 for an answer beyond
// 16 bits, leaving giMaxRecord as it was.
void AskMaxRecord(Host& host);

// The two compression questions; runs doCompress unless the first is
// answered No, with rebuild = the second answer.
void AskCompression(Host& host, const std::function<void(bool rebuild)>& doCompress);

// Mouse press on the connect picture. Only Shift without any other modifier
// acts. Failures are reported through the error reporter.
void ConnectPictureMouseDown(Host& host, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                             const std::function<void(bool rebuild)>& doCompress);

}  // namespace skyloom
