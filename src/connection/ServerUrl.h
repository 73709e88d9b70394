#pragma once

#include <QString>

namespace skyloom {

// The address of a page of the data server (page starts with "/"): the
// scheme, gsServer, then the page. The scheme is "https://" when client
// setting UseHttps is 1 (the server's certificate is then checked against
// the system's certificate store) and "http://" otherwise, the data
// server's usual plain HTTP. The setting is read at each request.
[[nodiscard]] QString ServerUrl(const QString& page);

}  // namespace skyloom
