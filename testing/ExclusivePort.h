#pragma once
// httplib asks for SO_REUSEPORT on its listening sockets by default, so a second fake on a
// port already taken binds it too and takes part of the first one's connections. A fake's
// port is its own: only SO_REUSEADDR (a port in TIME_WAIT is free again at once), and a
// port that another socket listens on fails to bind.

#include <sys/socket.h>

#include <httplib.h>

namespace vedtest {

inline void listenExclusively(httplib::Server& server) {
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

}  // namespace vedtest
