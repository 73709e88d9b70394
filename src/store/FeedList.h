#pragma once

#include <QString>

#include "base/Host.h"

namespace skyloom {

// The feed list of a data request: the stamp of the last server-ordered
// maintenance, then every followed counter with the time and number of its
// last stored tick. Creates missing tick databases from the template on the
// way. Never throws: a failure ends the list after the last complete entry
// and adds one "[PoolingDataFromServer]" entry to the error log.
[[nodiscard]] QString PoolingDataFromServer(Host& host);

}  // namespace skyloom
