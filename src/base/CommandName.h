#pragma once

#include <QString>

namespace skyloom {

// The name the program was started under (the base name of argv[0]: the
// package's launcher makes it "skyloomlive"), for the texts a user reads on
// a terminal: usage, "Run '...'" advice and the prefix of error lines.
// "SkyloomLive" until SetCommandName is called.
[[nodiscard]] QString CommandName();

// Takes the base name of argv0; an empty one leaves "SkyloomLive".
void SetCommandName(const QString& argv0);

}  // namespace skyloom
