#include "tests/servers/black_hole.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qn::test {

BlackHole::BlackHole() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) ||
        ::listen(FListener, 0) ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length))
        throw std::runtime_error("black hole: cannot listen on loopback");
    FPort = ntohs(Address.sin_port);
    for (int& Socket : FWaiting) {
        Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    }
}

BlackHole::~BlackHole() {
    for (int Socket : FWaiting)
        if (Socket >= 0) ::close(Socket);
    if (FListener >= 0) ::close(FListener);
}

} // namespace qn::test
