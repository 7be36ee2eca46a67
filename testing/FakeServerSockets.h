#pragma once
// How a fake's httplib server treats its sockets.
//
// - httplib asks for SO_REUSEPORT on its listening sockets by default, so a second fake on a
//   port already taken binds it too and takes part of the first one's connections. A fake's
//   port is its own: only SO_REUSEADDR (a port in TIME_WAIT is free again at once), and a
//   port that another socket listens on fails to bind.
// - One request a connection, so that a stop never waits for an idle kept-alive connection.
// - A client that is slow to send its request or to take the reply (a sanitized program on a
//   loaded machine) is waited for as long as a test waits for anything sure to come, instead
//   of httplib's few seconds, after which it would drop the connection as if the client hung.
//   A stop must not wait that long for a client that connected and never sends: the fake's
//   stop ends the reading side of its connections (stopReadingConnectionsServedOn).

#include <sys/socket.h>

#include <ctime>

#include <httplib.h>

#include "testing/Patience.h"

namespace vedtest {

// The socket of this process that serves the loopback connection from 127.0.0.1:`peerPort` to
// 127.0.0.1:`localPort`, or -1. httplib hands neither its handlers nor its owner the sockets it
// accepts, so they are found by their two endpoints among the process's descriptors.
int servedConnection(int localPort, int peerPort);

// Shuts the reading side of every connection this process serves on 127.0.0.1:`port`. Call it
// once the server no longer accepts: a handler waiting for a request that does not come (a
// client that connected and sent nothing, or half a request) then reads its end at once instead
// of after the patience above, and a stop ends promptly; a reply being written still goes out.
void stopReadingConnectionsServedOn(int port);

inline void setUpFakeServerSockets(httplib::Server& server) {
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(1);
    const auto patience = static_cast<time_t>(kHangSeconds);
    server.set_keep_alive_timeout(patience);
    server.set_read_timeout(patience);
    server.set_write_timeout(patience);
}

}  // namespace vedtest
