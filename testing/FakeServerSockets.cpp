#include "testing/FakeServerSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>

#include <cstdlib>
#include <functional>

namespace vedtest {
namespace {

bool isLoopback(const sockaddr_in& address) {
    return address.sin_family == AF_INET && ntohl(address.sin_addr.s_addr) == INADDR_LOOPBACK;
}

// Calls `visit` with each connected socket of this process whose local end is 127.0.0.1:`localPort`
// and whose peer is on loopback, with the peer's port, until it answers false. The listening
// socket has no peer and is never visited.
void forEachServedConnection(int localPort, const std::function<bool(int fd, int peerPort)>& visit) {
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) return;
    while (dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(directory)) continue;
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        if (!isLoopback(local) || ntohs(local.sin_port) != localPort) continue;
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || !isLoopback(peer)) continue;
        if (!visit(int(fd), ntohs(peer.sin_port))) break;
    }
    closedir(directory);
}

}  // namespace

int servedConnection(int localPort, int peerPort) {
    int found = -1;
    forEachServedConnection(localPort, [&](int fd, int port) {
        if (port == peerPort) found = fd;
        return found < 0;
    });
    return found;
}

void stopReadingConnectionsServedOn(int port) {
    forEachServedConnection(port, [](int fd, int) {
        ::shutdown(fd, SHUT_RD);
        return true;
    });
}

}  // namespace vedtest
